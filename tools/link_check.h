// Link health: checks the addresses of resources. Web addresses go out
// through libcurl's multi interface (a bounded number of connections, a few
// per host, a timeout per request, HEAD with GET where a server refuses or
// mishandles HEAD, redirects followed one by one so that a permanent move
// is told from a temporary one); folders and files are looked up on the
// disk; other schemes are not checked.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kestro {

class TFMain;

enum class TLinkStatus {
  Fine,
  Moved,   // a permanent redirect: `newAddress` is where it went
  Gone,    // 404 or 410, or a folder or file that is not there
  Failed,  // another client or server error (`code`), or a refused connection
  Timeout,
  NameNotFound,
  TlsError,
  NotChecked,  // mailto: and other schemes
};

// "fine", "moved", "gone", "error", "timeout", "name not found", "TLS error",
// "not checked".
std::string_view LinkStatusName(TLinkStatus status);

struct TLinkTarget {
  int32_t id = 0;
  std::string title, address;
  int32_t type = 0;  // TypeRes
};

struct TLinkResult {
  TLinkTarget target;
  TLinkStatus status = TLinkStatus::NotChecked;
  int32_t code = 0;          // the last HTTP status (0 where none came)
  std::string newAddress;    // Moved: the address after the permanent redirects
  std::string finalAddress;  // where the redirects ended
  std::string detail;        // what went wrong, in words
  // Gone, an error, a timeout, a name or TLS failure: worth the user's look.
  bool Failed() const;
};

struct TLinkCheckOptions {
  int connections = 16;  // at once, over all hosts
  int perHost = 4;
  std::chrono::milliseconds timeout{15000};  // per request
  int maxRedirects = 10;
  // Connections meant for one host and port made to another, as libcurl's
  // CURLOPT_CONNECT_TO takes them ("HOST:PORT:CONNECT-HOST:CONNECT-PORT";
  // an empty HOST or PORT stands for any): a staging server, a demo.
  std::vector<std::string> connectTo;
};

class TLinkChecker {
 public:
  explicit TLinkChecker(TLinkCheckOptions options = {});
  ~TLinkChecker();
  TLinkChecker(const TLinkChecker&) = delete;
  TLinkChecker& operator=(const TLinkChecker&) = delete;

  // Checks `targets`, calling `done` on this thread as each result comes
  // (with the number finished so far). Returns the results in the targets'
  // order; after Stop() only those finished by then.
  std::vector<TLinkResult> Run(const std::vector<TLinkTarget>& targets,
                               const std::function<void(const TLinkResult&, size_t)>& done = {});
  // From any thread: Run returns at once, its transfers dropped.
  void Stop();
  bool Stopped() const { return stop_; }

 private:
  struct TImpl;
  TLinkCheckOptions options_;
  std::atomic<bool> stop_{false};
  std::unique_ptr<TImpl> impl_;
};

// Which resources a check takes.
enum class TLinkScope { Category, Subtree, Marked, All };

// The resources of `scope` in the open database (`category` for the first
// two), each once, by IdRes.
std::vector<TLinkTarget> LinkTargets(TFMain& main, TLinkScope scope, int32_t category);

// Marks the resources whose check failed (other marks stay as they are);
// returns how many rows were newly marked.
int32_t MarkFailedLinks(TFMain& main, const std::vector<TLinkResult>& results);

// Puts the new address of each Moved result into its resource, as one step
// on the disk. A new address that does not fit is left out and told in
// `notes`. Returns how many resources changed.
int32_t ApplyMoves(TFMain& main, const std::vector<TLinkResult>& results,
                   std::vector<std::string>* notes = nullptr);

}  // namespace kestro
