/*
 * Accepts connections on one thread and hands each to a thread of its own, which reads request
 * heads, asks the handler and writes the replies. Waits for input also watch the stop pipe; its
 * byte is never read, so a single write wakes all the threads. Accepted sockets stay open until
 * the destructor has joined the threads, even when their serving loop ended long before.
 */
#include "tests/support/http_server.h"

#include <stdexcept>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kestro {

namespace {

const char* Reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 410:
      return "Gone";
    case 500:
      return "Internal Server Error";
    default:
      return "Status";
  }
}

// Loops because send may take only part of the data: if 10 of 25 bytes go, the next call starts at
// byte 10. MSG_NOSIGNAL turns a vanished peer into a false result instead of a SIGPIPE that would
// end the test program.
bool SendAll(int fd, const std::string& data) {
  size_t sent = 0;
  while (sent < data.size()) {
    const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += size_t(n);
  }
  return true;
}

}  // namespace

THttpTestServer::THttpTestServer(THandler handler) : handler_(std::move(handler)) {
  if (::pipe(stopPipe_) != 0) throw std::runtime_error("pipe failed");
  listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_ < 0) throw std::runtime_error("socket failed");
  const int one = 1;
  ::setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listen_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listen_, 256) != 0)
    throw std::runtime_error("bind or listen failed");
  // Port 0 was bound, so the port the system picked has to be read back.
  socklen_t length = sizeof address;
  ::getsockname(listen_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  // Started last, since the thread uses the listening socket and the stop pipe at once.
  acceptor_ = std::thread([this] { Accept(); });
}

THttpTestServer::~THttpTestServer() {
  const char stop = 's';
  (void)!::write(stopPipe_[1], &stop, 1);
  // With the acceptor gone first, no connection or thread can be added while the lists below are
  // walked.
  acceptor_.join();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Wakes threads blocked in a send, which does not watch the stop pipe. Closing waits until
    // after the joins, so no thread can touch a reused descriptor number.
    for (int fd : connections_) ::shutdown(fd, SHUT_RDWR);
  }
  for (std::thread& t : threads_) t.join();
  for (int fd : connections_) ::close(fd);
  ::close(listen_);
  ::close(stopPipe_[0]);
  ::close(stopPipe_[1]);
}

std::string THttpTestServer::Url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

bool THttpTestServer::WaitReadable(int fd) {
  pollfd fds[2] = {{fd, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
  for (;;) {
    if (::poll(fds, 2, -1) < 0) return false;
    // Checked before the socket, so stopping wins when both are ready.
    if (fds[1].revents != 0) return false;
    if (fds[0].revents != 0) return true;
  }
}

void THttpTestServer::Accept() {
  while (WaitReadable(listen_)) {
    const int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::lock_guard<std::mutex> lock(mutex_);
    connections_.push_back(fd);
    threads_.emplace_back([this, fd] { Serve(fd); });
  }
}

void THttpTestServer::Serve(int fd) {
  std::string buffer;
  char chunk[4096];
  for (;;) {
    size_t end;
    while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
      if (!WaitReadable(fd)) return;
      const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0) return;
      buffer.append(chunk, size_t(n));
      // A TLS greeting gets a plain answer, as from a server without TLS.
      if (buffer[0] == '\x16') {
        SendAll(fd, "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n");
        return;
      }
    }
    const std::string head = buffer.substr(0, end);
    // Bytes after the blank line stay as the start of the next request; a request body is not
    // skipped.
    buffer.erase(0, end + 4);
    const size_t space1 = head.find(' ');
    const size_t space2 = head.find(' ', space1 + 1);
    if (space1 == std::string::npos || space2 == std::string::npos) return;
    const std::string method = head.substr(0, space1);
    // For "GET /a HTTP/1.1" the spaces are at 3 and 6, so the path is the 2 characters from 4.
    const std::string path = head.substr(space1 + 1, space2 - space1 - 1);
    ++requests_;
    // Runs on the connection's thread, so the handler may be called by several threads at once.
    const TReply reply = handler_(method, path);
    if (reply.hang) {
      // Hold the connection without a word until the server stops.
      pollfd stop{stopPipe_[0], POLLIN, 0};
      ::poll(&stop, 1, -1);
      return;
    }
    std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " " + Reason(reply.status) +
                      "\r\nContent-Length: " + std::to_string(reply.body.size()) + "\r\n";
    for (const auto& [name, value] : reply.headers) out += name + ": " + value + "\r\n";
    out += "\r\n";
    // A HEAD reply still states the length of the body it leaves out.
    if (method != "HEAD") out += reply.body;
    if (!SendAll(fd, out)) return;
  }
}

}  // namespace kestro
