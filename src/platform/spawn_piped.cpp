/*
 * Creates three pipes, starts the program on their far ends and hands our ends to the caller. Each
 * descriptor gets an owner as soon as it exists, so an early return closes whatever was opened.
 */
#include "platform/spawn_piped.hpp"

#include "platform/spawn_steps.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace corvella::platform {

std::expected<PipedChild, int> spawn_piped(const PipedSpawn& r) {
  // A child that stops reading must not end us with SIGPIPE: the write
  // fails with EPIPE instead.
  ::signal(SIGPIPE, SIG_IGN);
  int in[2], out[2], err[2];
  if (::pipe2(in, O_CLOEXEC) != 0) return std::unexpected(errno);
  UniqueFd in_r(in[0]), in_w(in[1]);
  if (::pipe2(out, O_CLOEXEC) != 0) return std::unexpected(errno);
  UniqueFd out_r(out[0]), out_w(out[1]);
  if (::pipe2(err, O_CLOEXEC) != 0) return std::unexpected(errno);
  UniqueFd err_r(err[0]), err_w(err[1]);

  auto argv = detail::argv_block(r.program, r.args);
  // Copied because c_pointers needs mutable strings; the copy must outlive the spawn.
  std::vector<std::string> env_text = r.env;
  auto envp = detail::c_pointers(env_text);

  PipedChild child;
  const int rc = detail::spawn_in_own_group(child.pid, r.program.c_str(), argv.ptrs.data(), envp.data(),
                                            in_r.get(), out_w.get(), err_w.get(), r.cwd ? &*r.cwd : nullptr);
  if (rc != 0) return std::unexpected(rc);
  child.pidfd = UniqueFd(detail::open_pidfd(child.pid));
  // Only our ends become non-blocking; the child's ends keep ordinary blocking reads and writes.
  for (const UniqueFd* fd : {&in_w, &out_r, &err_r}) ::fcntl(fd->get(), F_SETFL, O_NONBLOCK);
  child.in = std::move(in_w);
  child.out = std::move(out_r);
  // The child's ends close on return, so end of file can reach us once no other process holds
  // them.
  child.err = std::move(err_r);
  return child;
}

}  // namespace corvella::platform
