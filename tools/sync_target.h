// Where a synchronised organizer's shared copy lives: a folder on a WebDAV
// server, or a plain folder that a file-sync tool keeps in step. The copy
// is one file; every replacement of it is whole (uploaded under a temporary
// name and moved over it) and conditional on the copy the merge read, so
// that of two machines pushing at once one wins and the other merges again.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace kestro {

// The user's side of a synchronisation: its progress, a Cancel, a login.
class TSyncPorts {
 public:
  virtual ~TSyncPorts() = default;
  // `what` is under way, `done` of `total` bytes (0 of 0: no count). False
  // when the user cancelled.
  virtual bool Progress(const std::string& what, int64_t done, int64_t total) {
    (void)what, (void)done, (void)total;
    return true;
  }
  // The server wants a login for `host` that ~/.netrc did not give; false
  // when the user gives none.
  virtual bool AskLogin(const std::string& host, std::string& user, std::string& password) {
    (void)host, (void)user, (void)password;
    return false;
  }
};

// The name of the shared copy in the remote folder.
inline constexpr const char* kSyncFileName = "Kestro.kvb.gz";

class TSyncTarget {
 public:
  virtual ~TSyncTarget() = default;

  struct TFetch {
    bool exists = false;
    bool changed = true;  // false: the copy still has `knownTag`; nothing was read
    std::string tag;      // the copy's version (an ETag)
    int64_t bytes = 0;    // read over the wire
  };
  // The shared copy into `file` unless it still has `knownTag` ("" for
  // none known).
  virtual TFetch Fetch(const std::string& knownTag, const std::string& file) = 0;

  struct TPut {
    bool done = false;  // false: the copy is no longer `expected` (nothing changed)
    bool busy = false;  // not done: another machine holds the copy's lock
    std::string tag;    // the new copy's version
    int64_t bytes = 0;
  };
  // Replaces the shared copy with `file` if it is still at version
  // `expected` (nullopt: only if there is no copy yet).
  virtual TPut Put(const std::string& file, const std::optional<std::string>& expected) = 0;
};

std::unique_ptr<TSyncTarget> MakeFolderSyncTarget(const std::string& folder, TSyncPorts& ports);
std::unique_ptr<TSyncTarget> MakeWebDavSyncTarget(const std::string& folderUrl, TSyncPorts& ports);

// "http(s)://host/folder/" for WebDAV, "file:///folder" or a path for a
// plain folder. Throws for a remote of another kind.
std::unique_ptr<TSyncTarget> MakeSyncTarget(const std::string& remote, TSyncPorts& ports);

// `remote` in the form it is remembered by: a URL with one trailing "/",
// a folder as an absolute path.
std::string NormalisedRemote(const std::string& remote);

}  // namespace kestro
