// Runs a command line through the shell as a user would, with text on its
// standard input, and captures what it writes and its exit status.
#pragma once

#include <string>

namespace kestro::test {

struct TProcessResult {
  int status = -1;  // the exit status; -1 when it ended by a signal
  std::string out, err;
};

TProcessResult RunShellCommand(const std::string& command, const std::string& input = {});

}  // namespace kestro::test
