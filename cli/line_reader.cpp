/*
 * Cuts lines out of a buffer that is refilled from the descriptor in chunks of up to 64 KB.
 */
#include "cli/line_reader.h"

#include <cerrno>

#include <poll.h>
#include <unistd.h>

namespace kestro {

bool TLineReader::Next(std::string& line) {
  for (;;) {
    const size_t eol = buffer_.find('\n', start_);
    if (eol != std::string::npos) {
      line.assign(buffer_, start_, eol - start_);
      start_ = eol + 1;
      return true;
    }
    if (end_) {
      if (start_ >= buffer_.size()) return false;
      line.assign(buffer_, start_, std::string::npos);
      start_ = buffer_.size();
      return true;
    }
    // Lines already handed out are dropped here, once per read and not per line, which keeps the
    // copying low.
    buffer_.erase(0, start_);
    start_ = 0;
    pollfd ready{fd_, POLLIN, 0};
    if (beforeWaiting_ && ::poll(&ready, 1, 0) == 0) beforeWaiting_();
    char chunk[65536];
    const ssize_t n = ::read(fd_, chunk, sizeof chunk);
    // A signal interrupted the read: this is neither an error nor the end of the input.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      end_ = true;
      continue;
    }
    buffer_.append(chunk, size_t(n));
  }
}

}  // namespace kestro
