// Replacing a whole file so that neither it nor its neighbours come to
// harm. Every write-out of a whole file (a copy of a database, an export,
// a database coded under a new password) goes through TFileReplacement:
//
//  - a symbolic link is followed to its final target, which is replaced;
//    the link stays a link;
//  - a target that may not be written (no write permission bit, or no
//    access for this user) or is no regular file is refused before
//    anything is written;
//  - the new bytes go to a temporary file with a fresh name in the
//    target's folder, created exclusively: no file this did not create is
//    ever truncated or removed;
//  - the target's permission bits (and its group, where the process may
//    set it) are carried to the replacement;
//  - the temporary is synced, renamed over the target, and the folder
//    synced; each step is checked, and until the rename the target is
//    untouched.
//
// All of it goes through TOsFiles. Not thread-safe; one replacement is
// used by one caller.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include <sys/types.h>

namespace kestro {

class TFileReplacement {
 public:
  // Resolves `target`, checks it may be written and creates the temporary.
  // Throws Exception ("Cannot create file "<target>". <reason>" and the
  // like) when it cannot; nothing is made then.
  explicit TFileReplacement(const std::string& target);
  // Removes the temporary unless it was renamed into place.
  ~TFileReplacement();
  TFileReplacement(const TFileReplacement&) = delete;
  TFileReplacement& operator=(const TFileReplacement&) = delete;

  // The file that is replaced: `target` with its symbolic links followed.
  const std::string& FinalTarget() const { return final_; }
  const std::string& TemporaryPath() const { return temp_; }
  // For a writer that opens the temporary by name (and may truncate it: it
  // is theirs): closes this side's descriptor; Commit opens it again.
  const std::string& HandOver();

  // Appends to the temporary; throws "Cannot write file ..." on failure.
  void Write(std::string_view bytes);
  // Syncs the temporary, gives it the target's mode, renames it over the
  // target and syncs the folder. Throws on any failure; when the failure
  // came before the rename, the target holds what it held.
  void Commit();
  // Whether the new bytes stand under the target's name (a failure of the
  // folder's sync after the rename leaves them there).
  bool Renamed() const { return renamed_; }

 private:
  [[noreturn]] void Fail(const char* what, int error) const;

  std::string target_, final_, temp_;
  int fd_ = -1;
  int64_t size_ = 0;
  bool targetExists_ = false;
  mode_t mode_ = 0;
  gid_t group_ = 0;
  bool renamed_ = false;
};

// `fill` is called with a function that appends bytes to the new file.
void WriteFileAtomically(
    const std::string& target,
    const std::function<void(const std::function<void(std::string_view)>&)>& fill);
void WriteFileAtomically(const std::string& target, std::string_view data);

// `path` with its symbolic links followed (the last one's target may not
// exist); throws Exception on a loop of links.
std::string FollowSymbolicLinks(const std::string& path);

}  // namespace kestro
