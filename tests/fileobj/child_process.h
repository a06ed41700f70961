#pragma once
// The tests' one way to run something in a forked child process: a piece of a test whose effect on
// process-wide one-shot state (the name converter, the current-directory object, the locale,
// resource limits, the user id, exit handlers) must reach no other test, or another program run
// with its output collected. The child inherits whatever the parent has already set up: a case that
// needs such state untouched runs in a test program that sets none of it before forking.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>

namespace halvane_test {

// How a forked child ends once its body returns.
enum class ChildEnd {
  kQuickExit,  // _exit(0): no exit handler runs
  kExit,       // exit(0): every exit handler of the process runs, the library's own included
};

struct ChildResult {
  int status = -1;     // as waitpid reports it; -1 when the child could not be made
  std::string output;  // everything written to the child's report descriptor
  bool exited_cleanly() const {
    return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
};

// Forks a child that runs `body` with the write end of a report pipe and then ends as `end` says
// (a body that execs another program hands the descriptor on, for instance as its standard output
// with dup2). The parent collects what arrives on the pipe until every copy of its write end is
// closed, so what the last exit handlers write arrives too, and then waits for the child.
inline ChildResult ForkChild(const std::function<void(int report_fd)>& body,
                             ChildEnd end = ChildEnd::kQuickExit) {
  ChildResult result;
  int fds[2];
  if (pipe(fds) != 0) return result;
  const pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    return result;
  }
  if (pid == 0) {
    close(fds[0]);
    body(fds[1]);
    if (end == ChildEnd::kExit) std::exit(0);
    _exit(0);
  }
  close(fds[1]);
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(fds[0], buffer, sizeof buffer);
    if (n <= 0) break;
    result.output.append(buffer, static_cast<size_t>(n));
  }
  close(fds[0]);
  waitpid(pid, &result.status, 0);
  return result;
}

// Writes the whole text to `fd`; for reports from children, exit handlers and callbacks.
inline void WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

// Runs `body` in a child that ends with exit(0) once it returns.
inline ChildResult RunChildThroughExit(const std::function<void(int report_fd)>& body) {
  return ForkChild(body, ChildEnd::kExit);
}

// Runs `body` in a child. The child's answer is its report: the empty string for success, otherwise
// a description of what went wrong. A child that dies or exits without answering is reported too.
inline std::string RunInChild(const std::function<std::string()>& body) {
  const ChildResult child = ForkChild([&body](int fd) { WriteAll(fd, "#" + body()); });
  const std::string& answer = child.output;
  if (!child.exited_cleanly() || answer.empty() || answer[0] != '#') {
    return "child ended abnormally (status " + std::to_string(child.status) + "): " + answer;
  }
  return answer.substr(1);
}

}  // namespace halvane_test
