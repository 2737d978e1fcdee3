// Lines read from a file descriptor (a pipe, a terminal, a file) with a
// hook that runs whenever the next read would wait: a program that feeds
// statements through a pipe and keeps it open sees what ran written out
// before the reader blocks for more.
#pragma once

#include <functional>
#include <string>

namespace kestro {

class TLineReader {
 public:
  TLineReader(int fd, std::function<void()> beforeWaiting)
      : fd_(fd), beforeWaiting_(std::move(beforeWaiting)) {}
  // The next line without its line break; false at the end of the input
  // (a last line without a break is still a line).
  bool Next(std::string& line);

 private:
  int fd_;
  std::function<void()> beforeWaiting_;
  std::string buffer_;
  size_t start_ = 0;
  bool end_ = false;
};

}  // namespace kestro
