/*
 * Describes the child's descriptors, session and signals in two posix_spawn objects, makes one
 * spawn call with them and destroys both whether or not it succeeded.
 */
#include "platform/detached_process.hpp"

#include "common/file_error.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>

extern char** environ;

namespace corvella::platform {

std::expected<pid_t, std::string> spawn_detached(const std::filesystem::path& program,
                                                 const std::vector<std::string>& args) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  for (int fd = 0; fd < 3; ++fd) posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", O_RDWR, 0);
  // File actions run in the order they were added, so this comes after 0 to 2 have been replaced.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  sigset_t none;
  sigset_t all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  // The signal mask and default set count only with their flags; without them the child would keep
  // this process's blocked and ignored signals.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<std::string> store;
  store.push_back(program.string());
  store.insert(store.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // These pointers lead into the strings of store, which must not grow from here on, as growing
  // could move them.
  for (auto& a : store) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // posix_spawn returns the error number itself, so errno is not consulted.
  if (rc != 0) return std::unexpected(common::file_error("start", program, rc));
  return pid;
}

}  // namespace corvella::platform
