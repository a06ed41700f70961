#pragma once
// Runs a piece of a test in a forked child process, so that what it does to process-wide one-shot
// state (the name converter, the current-directory object, the locale, resource limits, the user
// id) reaches no other test. The child inherits whatever the parent has already set up: a case that
// needs such state untouched runs in a test program that sets none of it before forking.
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

namespace halvane_test {

// Runs `body` in a child. The child's answer is its report: the empty string for success, otherwise
// a description of what went wrong. A child that dies or exits without answering is reported too.
inline std::string RunInChild(const std::function<std::string()>& body) {
  int fds[2];
  if (pipe(fds) != 0) return "pipe failed";
  const pid_t pid = fork();
  if (pid < 0) return "fork failed";
  if (pid == 0) {
    close(fds[0]);
    std::string report = body();
    report.insert(0, "#");  // marks a complete answer
    size_t done = 0;
    while (done < report.size()) {
      const ssize_t n = write(fds[1], report.data() + done, report.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    _exit(0);
  }
  close(fds[1]);
  std::string answer;
  char buffer[512];
  for (;;) {
    const ssize_t n = read(fds[0], buffer, sizeof buffer);
    if (n <= 0) break;
    answer.append(buffer, static_cast<size_t>(n));
  }
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || answer.empty() || answer[0] != '#') {
    return "child ended abnormally (status " + std::to_string(status) + "): " + answer;
  }
  return answer.substr(1);
}

}  // namespace halvane_test
