#pragma once
// Running a helper program to completion with its output captured: the
// child in a process group of its own, standard input on /dev/null or fed
// from given bytes, both output pipes drained by the calling thread against
// an optional deadline. No
// thread or reader outlives the call; when the child ends or the deadline
// passes, its whole process group is killed, so a grandchild that still
// holds the pipes cannot keep the call waiting.

#include <chrono>
#include <cstddef>
#include <cstdint>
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
  // "NAME=value" entries added to (or replacing those of) this process's environment.
  std::vector<std::string> env;
  // Fed to standard input while the output drains, then closed; without
  // it the child reads /dev/null.
  std::optional<std::string> input;
  std::optional<std::chrono::milliseconds> limit{std::chrono::milliseconds(20'000)};  // none: no deadline
  // Bytes kept of each stream while reading: the first ones, or the last
  // ones where `*_tail` says so; the rest is read and dropped, so a chatty
  // child costs no memory.
  std::size_t out_keep = SIZE_MAX;
  std::size_t err_keep = 65'536;
  bool out_tail = false;
  bool err_tail = false;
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

// The first executable regular file named `name` (links followed) in the
// absolute folders of $PATH.
std::optional<std::filesystem::path> find_on_path(const std::string& name);

}  // namespace corvella::platform
