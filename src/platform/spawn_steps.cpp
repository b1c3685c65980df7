/*
 * Wraps posix_spawn for callers that pass ready-made argument and environment blocks. The helpers
 * build those blocks as pointers into strings the caller keeps alive, and open a descriptor for
 * watching the started child.
 */
#include "platform/spawn_steps.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace corvella::platform::detail {

int spawn_in_own_group(pid_t& pid, const char* program, char* const argv[], char* const envp[], int in_fd,
                       int out_fd, int err_fd, const std::filesystem::path* cwd) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (in_fd >= 0)
    posix_spawn_file_actions_adddup2(&actions, in_fd, 0);
  else
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
  posix_spawn_file_actions_adddup2(&actions, err_fd, 2);
  // Must follow the dup2 actions: file actions run in the order added, and this one closes the
  // descriptors they copy from.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  if (cwd) posix_spawn_file_actions_addchdir_np(&actions, cwd->c_str());

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  // Ignored signals stay ignored across exec, so without this the child would inherit the SIGPIPE
  // setting made in spawn_piped.
  posix_spawnattr_setsigdefault(&attr, &all);
  // Group 0 means a new group whose id equals the child's pid.
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  const int rc = ::posix_spawn(&pid, program, &actions, &attr, argv, envp);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  return rc;
}

std::vector<char*> c_pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (auto& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

ArgvBlock argv_block(const std::filesystem::path& program, const std::vector<std::string>& args) {
  ArgvBlock block;
  block.texts.push_back(program.string());
  block.texts.insert(block.texts.end(), args.begin(), args.end());
  // Taken only once `texts` is complete, since growth would move the strings. Moving the block
  // keeps the pointers valid; a copy's pointers would still lead into the original.
  block.ptrs = c_pointers(block.texts);
  return block;
}

int open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  return -1;
#endif
}

}  // namespace corvella::platform::detail
