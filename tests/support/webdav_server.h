// A real WebDAV server for the tests: `rclone serve webdav` over a folder,
// on a loopback port, stopped with the object. Between it and the client
// a proxy can cut one connection or answer it with an error, to stand for
// a server that fails at a chosen request.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sys/types.h>

namespace kestro::test {

class TWebDavServer {
 public:
  // Serves `folder` (made when missing). Skips the test when rclone is not
  // installed: GTEST_SKIP in the caller tells by Available().
  // With `user`, every request needs that login (password `password`).
  explicit TWebDavServer(const std::string& folder, const std::string& user = {},
                         const std::string& password = {});
  ~TWebDavServer();
  TWebDavServer(const TWebDavServer&) = delete;
  TWebDavServer& operator=(const TWebDavServer&) = delete;

  static bool Available();
  uint16_t Port() const { return port_; }
  std::string Url(const std::string& path = "/") const;

 private:
  pid_t pid_ = -1;
  uint16_t port_ = 0;
};

// Forwards connections to a loopback port; one connection in each the
// client makes (libcurl makes one per request here) can be failed.
class TFaultProxy {
 public:
  enum class TFault {
    None,
    CutBeforeRequest,  // the request never reaches the server
    CutAfterRequest,   // the server does it; the answer never comes back
    ServerError,       // answered "500 Internal Server Error"
  };
  explicit TFaultProxy(uint16_t target);
  ~TFaultProxy();
  TFaultProxy(const TFaultProxy&) = delete;
  TFaultProxy& operator=(const TFaultProxy&) = delete;

  std::string Url(const std::string& path = "/") const;
  // Fails the `n`-th connection from now (1: the next one) with `fault`.
  void FailConnection(int n, TFault fault);
  int Connections() const { return connections_; }

 private:
  void Accept();
  void Serve(int client, TFault fault);

  uint16_t target_, port_ = 0;
  int listen_ = -1;
  std::atomic<bool> stopping_{false};
  std::atomic<int> connections_{0};
  std::atomic<int> failAt_{0};
  std::atomic<TFault> fault_{TFault::None};
  std::mutex mutex_;
  std::vector<std::thread> threads_;
  std::thread acceptor_;
};

}  // namespace kestro::test
