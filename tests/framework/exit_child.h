#pragma once
// Runs a piece of a test in a forked child that ends through exit(), so that every exit handler
// of the process runs there, the library's own included. The child reports through a pipe that
// stays open until the process is gone, so what the last exit handlers write arrives too.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>

namespace halvane_test {

struct ChildResult {
  bool exited_cleanly = false;  // exit status 0
  std::string output;           // everything written to the child's report descriptor
};

// Runs `body` with the write end of the report pipe, then exit(0).
inline ChildResult RunChildThroughExit(const std::function<void(int report_fd)>& body) {
  ChildResult result;
  int fds[2];
  if (pipe(fds) != 0) return result;
  const pid_t pid = fork();
  if (pid < 0) return result;
  if (pid == 0) {
    close(fds[0]);
    body(fds[1]);
    std::exit(0);
  }
  close(fds[1]);
  char buffer[512];
  for (;;) {
    const ssize_t n = read(fds[0], buffer, sizeof buffer);
    if (n <= 0) break;
    result.output.append(buffer, static_cast<size_t>(n));
  }
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  result.exited_cleanly = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return result;
}

// Writes the whole text to `fd`; for reports from inside exit handlers and callbacks.
inline void WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

}  // namespace halvane_test
