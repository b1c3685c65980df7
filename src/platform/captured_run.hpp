#pragma once
// Running a helper program to completion with its output captured: the
// child in a process group of its own, standard input on /dev/null, both
// output pipes drained by the calling thread against one deadline. No
// thread or reader outlives the call; when the child ends or the deadline
// passes, its whole process group is killed, so a grandchild that still
// holds the pipes cannot keep the call waiting.

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace corvella::platform {

struct CaptureRequest {
  std::filesystem::path program;  // run as given: a path, not looked up on PATH
  std::vector<std::string> args;  // after the program name
  std::optional<std::filesystem::path> cwd;
  std::chrono::milliseconds limit{20'000};
  std::size_t err_keep = 65'536;  // bytes of standard error kept; the rest is read and dropped
};

struct CapturedRun {
  enum class End { exited, signalled, timed_out };
  End end = End::exited;
  int code = 0;  // the exit code, or the signal number
  std::string out;
  std::string err;
};

// The run, or the errno of a child that could not be started.
std::expected<CapturedRun, int> run_captured(const CaptureRequest& request);

// The first executable regular file named `name` in the folders of $PATH.
std::optional<std::filesystem::path> find_on_path(const std::string& name);

}  // namespace corvella::platform
