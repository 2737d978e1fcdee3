// A small HTTP/1.1 server on a loopback port for the tests and benchmarks
// of the network tools: keep-alive, one thread per connection, a handler
// that answers each request by method and path.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace kestro {

class THttpTestServer {
 public:
  struct TReply {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    bool hang = false;  // never answer (until the server stops)
  };
  using THandler = std::function<TReply(const std::string& method, const std::string& path)>;

  // Listens on 127.0.0.1 at a port the system picks.
  explicit THttpTestServer(THandler handler);
  ~THttpTestServer();
  THttpTestServer(const THttpTestServer&) = delete;
  THttpTestServer& operator=(const THttpTestServer&) = delete;

  uint16_t Port() const { return port_; }
  // "http://127.0.0.1:PORT" + path.
  std::string Url(const std::string& path) const;
  // The requests answered (or held) so far.
  int64_t Requests() const { return requests_; }

 private:
  void Accept();
  void Serve(int fd);
  // Waits until `fd` can be read or the server stops; false when stopping.
  bool WaitReadable(int fd);

  THandler handler_;
  int listen_ = -1;
  int stopPipe_[2] = {-1, -1};
  uint16_t port_ = 0;
  std::atomic<int64_t> requests_{0};
  std::mutex mutex_;
  std::vector<int> connections_;
  std::vector<std::thread> threads_;
  std::thread acceptor_;
};

}  // namespace kestro
