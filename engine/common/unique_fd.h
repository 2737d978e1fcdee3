#pragma once

#include <unistd.h>

namespace kestro {

// Owns an open file descriptor (or -1) and closes it when it goes.
class TUniqueFd {
 public:
  explicit TUniqueFd(int fd) : fd_(fd) {}
  ~TUniqueFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  TUniqueFd(const TUniqueFd&) = delete;
  TUniqueFd& operator=(const TUniqueFd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace kestro
