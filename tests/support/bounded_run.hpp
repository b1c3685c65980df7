#pragma once
// Runs a call that may hang or eat memory (a FIFO that is never written, a
// link to /dev/zero) in a forked child, so that a regression fails the test
// instead of blocking the suite or the machine. The child reports what the
// call did as a line of text; the parent waits for it with a deadline and
// kills it past the deadline or past a memory cap.

#include "support/own_process.hpp"
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

namespace corvella::testing {

struct BoundedRun {
  bool finished = false;  // the call returned in time, within the memory cap
  std::string report;     // what the call answered, or why it did not finish
};

namespace detail {

inline long resident_kib() {
  std::ifstream in("/proc/self/status");
  std::string word;
  while (in >> word)
    if (word == "VmRSS:") {
      long kib = 0;
      in >> kib;
      return kib;
    }
  return 0;
}

}  // namespace detail

// `body` runs in a child process and answers a text that the parent gets
// back in `report`. A minute is far beyond what the call needs on a loaded
// two-core machine; a hang still ends the test.
inline BoundedRun run_bounded(const std::function<std::string()>& body,
                              std::chrono::seconds deadline = std::chrono::seconds(60),
                              long memory_cap_kib = 1L << 20) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return {false, "pipe failed"};
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) return {false, "fork failed"};
  if (pid == 0) {
    ::close(fds[0]);
    // A watchdog ends the child before an unbounded read takes the machine.
    // The cap is for what the call takes: the pages the child shares with a
    // test process that has already run many tests do not count.
    const long inherited_kib = detail::resident_kib();
    std::thread([memory_cap_kib, inherited_kib] {
      for (;;) {
        if (detail::resident_kib() - inherited_kib > memory_cap_kib) ::_exit(3);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    }).detach();
    const std::string text = body();
    std::size_t at = 0;
    while (at < text.size()) {
      const ssize_t n = ::write(fds[1], text.data() + at, text.size() - at);
      if (n <= 0) break;
      at += static_cast<std::size_t>(n);
    }
    ::_exit(0);
  }
  ::close(fds[1]);
  ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
  BoundedRun run;
  std::string text;
  auto drain = [&] {
    char buf[4096];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
  };
  const auto until = std::chrono::steady_clock::now() + deadline;
  int status = 0;
  for (;;) {
    drain();
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (std::chrono::steady_clock::now() > until) {
      corvella::testing::OwnProcess::know(pid).signal(SIGKILL);
      ::waitpid(pid, &status, 0);
      ::close(fds[0]);
      return {false, "did not finish within " + std::to_string(deadline.count()) + " s"};
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  drain();
  ::close(fds[0]);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {true, text};
  if (WIFEXITED(status) && WEXITSTATUS(status) == 3) return {false, "used more than the memory cap"};
  return {false, "child ended abnormally (status " + std::to_string(status) + ")"};
}

}  // namespace corvella::testing
