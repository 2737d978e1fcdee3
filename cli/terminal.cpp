/*
 * Asks whether a descriptor is a terminal, and reads one line with echo switched off around the
 * read.
 */
#include "cli/terminal.h"

#include <cstdio>
#include <iostream>

#include <termios.h>
#include <unistd.h>

namespace kestro {

bool IsTerminal(int fd) { return ::isatty(fd) != 0; }

std::string ReadSecret(const char* prompt) {
  std::fprintf(stderr, "%s", prompt);
  std::fflush(stderr);
  termios old{};
  const bool tty = ::tcgetattr(STDIN_FILENO, &old) == 0;
  if (tty) {
    termios quiet = old;
    quiet.c_lflag &= ~tcflag_t(ECHO);
    ::tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
  }
  std::string line;
  std::getline(std::cin, line);
  if (tty) {
    ::tcsetattr(STDIN_FILENO, TCSANOW, &old);
    // The user's Enter was not echoed, so the cursor still sits after the prompt.
    std::fprintf(stderr, "\n");
  }
  return line;
}

}  // namespace kestro
