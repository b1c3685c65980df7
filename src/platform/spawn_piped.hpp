#pragma once
// Starting a long-lived helper program whose three standard streams are
// pipes to us: the child in a process group of its own, our ends of the
// pipes close-on-exec and non-blocking, ready for the async runtime. No
// shell is involved: each argument reaches the child as one argv element,
// byte for byte, empty ones included.

#include "platform/unique_fd.hpp"

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace corvella::platform {

struct PipedSpawn {
  std::filesystem::path program;  // run as given: a path, never looked up on PATH
  std::vector<std::string> args;  // after the program name
  std::vector<std::string> env;   // the child's whole environment, "NAME=value" entries
  std::optional<std::filesystem::path> cwd;
};

struct PipedChild {
  pid_t pid = -1;
  UniqueFd pidfd;  // readable once the child ended; empty where the kernel has none
  UniqueFd in;     // our write end of its standard input
  UniqueFd out;    // our read end of its standard output
  UniqueFd err;    // our read end of its standard error
};

// The started child, or the errno of the failure.
std::expected<PipedChild, int> spawn_piped(const PipedSpawn& request);

}  // namespace corvella::platform
