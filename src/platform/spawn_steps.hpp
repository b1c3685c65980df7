#pragma once
// The one way the platform layer starts a helper program with pipes: the
// child in a process group of its own (so the whole group can be ended),
// its signal mask and dispositions reset, every descriptor above 2 closed,
// optionally in another folder. Everything it needs is built by the caller
// before the call, so nothing allocates between fork and exec.

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace corvella::platform::detail {

// Starts `program` with `argv` and `envp` (both null-terminated). Standard
// input is `in_fd`, or /dev/null when it is -1; output and error are
// `out_fd` and `err_fd`. Answers 0 and sets `pid`, or the errno.
int spawn_in_own_group(pid_t& pid, const char* program, char* const argv[], char* const envp[], int in_fd,
                       int out_fd, int err_fd, const std::filesystem::path* cwd);

// The argument vector of `program` and `args`: its texts, and the
// null-terminated pointers into them that a spawn takes.
struct ArgvBlock {
  std::vector<std::string> texts;
  std::vector<char*> ptrs;
};
ArgvBlock argv_block(const std::filesystem::path& program, const std::vector<std::string>& args);

// Null-terminated pointers to `texts`, valid while `texts` lives unchanged.
std::vector<char*> c_pointers(std::vector<std::string>& texts);

// A descriptor that polls readable when the child ends; -1 where the
// kernel has none.
int open_pidfd(pid_t pid);

}  // namespace corvella::platform::detail
