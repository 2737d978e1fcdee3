#include "platform/xdg_opener.h"

#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace kestro {

bool TXdgOpener::Open(const std::string& target) {
  // The target goes as one argument, never through a shell.
  std::string program = "xdg-open";
  char* argv[] = {program.data(), const_cast<char*>(target.c_str()), nullptr};
  pid_t pid = 0;
  if (::posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv, environ) != 0) return false;
  int status = 0;
  ::waitpid(pid, &status, 0);  // xdg-open hands over to the opener and returns
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace kestro
