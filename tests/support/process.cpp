/*
 * Forks a shell with its three standard streams on pipes, then serves those pipes from one poll
 * loop. The loop runs until both outputs reach their end, and only then is the child waited for,
 * so its status comes last.
 */
#include "tests/support/process.h"

#include <cerrno>
#include <csignal>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kestro::test {

TProcessResult RunShellCommand(const std::string& command, const std::string& input) {
  TProcessResult r;
  int in[2], out[2], err[2];
  // A failure here or in fork returns the default result, with status -1 and no output.
  if (::pipe(in) != 0 || ::pipe(out) != 0 || ::pipe(err) != 0) return r;
  const pid_t pid = ::fork();
  if (pid < 0) return r;
  if (pid == 0) {
    ::dup2(in[0], STDIN_FILENO);
    ::dup2(out[1], STDOUT_FILENO);
    ::dup2(err[1], STDERR_FILENO);
    // The child must not keep the write end of its own input, or it would never see the end of it.
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) ::close(fd);
    ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  // A child that stops reading must not stop the test with a signal.
  const auto previous = std::signal(SIGPIPE, SIG_IGN);
  size_t written = 0;
  // Closed at once, so a child that reads its input finds the end straight away.
  if (input.empty()) ::close(in[1]), in[1] = -1;
  // Input and both outputs at once, so that no pipe fills and blocks.
  while (out[0] >= 0 || err[0] >= 0) {
    pollfd fds[3];
    int n = 0;
    if (out[0] >= 0) fds[n++] = {out[0], POLLIN, 0};
    if (err[0] >= 0) fds[n++] = {err[0], POLLIN, 0};
    if (in[1] >= 0) fds[n++] = {in[1], POLLOUT, 0};
    // After an interrupted poll each revents is still 0, so the pass below does nothing and the
    // loop polls again.
    if (::poll(fds, nfds_t(n), -1) < 0 && errno != EINTR) break;
    for (int i = 0; i < n; ++i) {
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == in[1]) {
        const ssize_t k = ::write(in[1], input.data() + written, input.size() - written);
        if (k > 0) written += size_t(k);
        if (k <= 0 || written == input.size()) ::close(in[1]), in[1] = -1;
        continue;
      }
      char buffer[65536];
      const ssize_t k = ::read(fds[i].fd, buffer, sizeof buffer);
      std::string& to = fds[i].fd == out[0] ? r.out : r.err;
      if (k > 0) {
        to.append(buffer, size_t(k));
      } else {
        int& fd = fds[i].fd == out[0] ? out[0] : err[0];
        ::close(fd);
        fd = -1;
      }
    }
  }
  // Still open when the child closed both outputs before taking all the input.
  if (in[1] >= 0) ::close(in[1]);
  std::signal(SIGPIPE, previous);
  int raw = 0;
  ::waitpid(pid, &raw, 0);
  // 127 also stands for a shell that could not be started.
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return r;
}

}  // namespace kestro::test
