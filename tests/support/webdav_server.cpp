/*
 * Runs rclone as a child process and offers a proxy that can spoil a chosen connection on the way
 * to it. The server's constructor returns only once a trial connection succeeds, so callers can
 * send requests at once. In the proxy, an acceptor thread numbers the connections, settles the
 * fault of each as it arrives and starts a thread that forwards bytes or acts out the fault. The
 * forwarding threads look at the stop flag between polls, and the destructor joins them.
 */
#include "tests/support/webdav_server.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kestro::test {
namespace {

// Binding to port 0 makes the system choose a port; the socket is then closed so that rclone can
// bind the same number.
uint16_t FreePort() {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(s);
  return ntohs(a.sin_port);
}

// Returns a connected socket that the caller must close, or -1 when nothing accepts on the port.
int Connect(uint16_t port) {
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(s);
    return -1;
  }
  return s;
}

}  // namespace

bool TWebDavServer::Available() { return std::system("command -v rclone >/dev/null 2>&1") == 0; }

TWebDavServer::TWebDavServer(const std::string& folder, const std::string& user,
                             const std::string& password) {
  std::filesystem::create_directories(folder);
  port_ = FreePort();
  const std::string addr = "127.0.0.1:" + std::to_string(port_);
  pid_ = ::fork();
  if (pid_ == 0) {
    // No configuration of the user's is read, nothing is logged but errors.
    ::setenv("RCLONE_CONFIG", "/dev/null", 1);
    if (!user.empty())
      ::execlp("rclone", "rclone", "serve", "webdav", folder.c_str(), "--addr", addr.c_str(),
               "--log-level", "ERROR", "--user", user.c_str(), "--pass", password.c_str(),
               static_cast<char*>(nullptr));
    ::execlp("rclone", "rclone", "serve", "webdav", folder.c_str(), "--addr", addr.c_str(),
             "--log-level", "ERROR", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // Tries to connect about every 20 ms for up to 20 seconds, as rclone needs time before it
  // listens.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    const int s = Connect(port_);
    if (s >= 0) {
      ::close(s);
      return;
    }
    // The child has already ended, for instance with 127 because rclone could not be run, so
    // waiting longer is pointless.
    if (::waitpid(pid_, nullptr, WNOHANG) == pid_) break;
    ::usleep(20000);
  }
  throw std::runtime_error("rclone serve webdav did not start on " + addr);
}

TWebDavServer::~TWebDavServer() {
  // A pid of -1 must not reach kill, which would signal every process it may.
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
}

std::string TWebDavServer::Url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

TFaultProxy::TFaultProxy(uint16_t target) : target_(target) {
  listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::listen(listen_, 64);
  socklen_t len = sizeof a;
  ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
  port_ = ntohs(a.sin_port);
  acceptor_ = std::thread([this] { Accept(); });
}

TFaultProxy::~TFaultProxy() {
  // Set before the shutdown, so that the acceptor, woken with an error, finds the flag and
  // returns.
  stopping_ = true;
  ::shutdown(listen_, SHUT_RDWR);
  acceptor_.join();
  ::close(listen_);
  std::lock_guard<std::mutex> lock(mutex_);
  // Holding the mutex while joining cannot deadlock: the acceptor has ended and the connection
  // threads never take it.
  for (std::thread& t : threads_) t.join();
}

std::string TFaultProxy::Url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void TFaultProxy::FailConnection(int n, TFault fault) {
  // Stored before the number, so an acceptor that matches the new number also sees the new fault.
  // After 3 connections, `n` = 1 sets 4, which the next one gets. A later call replaces one still
  // pending.
  fault_ = fault;
  failAt_ = connections_ + n;
}

void TFaultProxy::Accept() {
  for (;;) {
    const int client = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) {
      if (stopping_) return;
      if (errno == EINTR) continue;
      return;
    }
    // Counts from 1, so the initial `failAt_` of 0 matches no connection.
    const int n = ++connections_;
    const TFault fault = n == failAt_ ? fault_.load() : TFault::None;
    std::lock_guard<std::mutex> lock(mutex_);
    threads_.emplace_back([this, client, fault] { Serve(client, fault); });
  }
}

// Owns `client` and closes it on every path. The fault belongs to the connection, not to a single
// request on it.
void TFaultProxy::Serve(int client, TFault fault) {
  auto sendAll = [](int fd, const char* data, ssize_t n) {
    while (n > 0) {
      const ssize_t w = ::send(fd, data, size_t(n), MSG_NOSIGNAL);
      if (w <= 0) return false;
      data += w;
      n -= w;
    }
    return true;
  };
  if (fault == TFault::CutBeforeRequest) {
    char b[4096];
    (void)::recv(client, b, sizeof b, 0);
    ::close(client);
    return;
  }
  if (fault == TFault::ServerError) {
    // Reads the request (and its body, as far as it comes quickly) first.
    char b[65536];
    pollfd p{client, POLLIN, 0};
    // Stops when the client has been silent for 200 ms or has closed its side.
    while (::poll(&p, 1, 200) > 0 && ::recv(client, b, sizeof b, 0) > 0) {
    }
    const char reply[] =
        "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    // The size without the terminating zero, which is no part of the reply.
    sendAll(client, reply, sizeof reply - 1);
    ::close(client);
    return;
  }
  const int server = Connect(target_);
  if (server < 0) {
    ::close(client);
    return;
  }
  pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
  bool answered = false;
  while (!stopping_) {
    // The 100 ms limit lets an idle connection notice `stopping_`.
    if (::poll(fds, 2, 100) <= 0) continue;
    char b[65536];
    if (fds[0].revents != 0) {
      const ssize_t n = ::recv(client, b, sizeof b, 0);
      // An end or error on either side ends the loop, and both sockets are then closed together.
      if (n <= 0 || !sendAll(server, b, n)) break;
    }
    if (fds[1].revents != 0) {
      const ssize_t n = ::recv(server, b, sizeof b, 0);
      // The server has done the request: its answer is dropped.
      if (fault == TFault::CutAfterRequest) {
        answered = true;
        break;
      }
      if (n <= 0 || !sendAll(client, b, n)) break;
    }
  }
  (void)answered;
  ::close(server);
  ::close(client);
}

}  // namespace kestro::test
