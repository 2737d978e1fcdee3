// What the command-line programs ask of the terminal.
#pragma once

#include <string>

namespace kestro {

bool IsTerminal(int fd);
// A line typed at the terminal without echo (or read from a pipe), the
// prompt on standard error.
std::string ReadSecret(const char* prompt);

}  // namespace kestro
