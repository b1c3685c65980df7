#pragma once
// A pseudo-terminal and the shell started on it. The master side is shared
// by the pane's reader, writer and owner; shutdown() wakes whoever is
// blocked on it (closing an fd does not wake a thread blocked in read()),
// and the fd itself is closed when the last holder lets go, which hangs up
// the terminal.

#include "platform/unique_fd.hpp"

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvella::platform {

struct PtySize {
  std::uint16_t cols;
  std::uint16_t rows;
};

class Pty {
 public:
  // "openpty failed: ..." is the caller's wording; this answers the cause.
  static std::expected<std::shared_ptr<Pty>, std::string> open(PtySize size);
  Pty(UniqueFd master, UniqueFd slave, UniqueFd wake);
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;

  // Waits for output: the count read (> 0), 0 at the end of the stream (the
  // terminal's last user has gone, or shutdown()), or the failure's text.
  std::expected<std::size_t, std::string> read(char* buf, std::size_t len);
  // Writes every byte, waiting while the terminal's input is full.
  std::expected<void, std::string> write_all(std::string_view bytes);
  std::expected<void, std::string> resize(PtySize size);
  void shutdown();
  bool is_shut_down() const { return shut_.load(); }

  int slave_fd() const { return slave_.get(); }
  // The parent keeps no slave fd once the shell has its own.
  void close_slave() { slave_.reset(); }

 private:
  // Polls the master for `events` and the wake-up fd; false once shut down.
  std::expected<bool, std::string> wait_for(short events);

  UniqueFd master_;
  UniqueFd slave_;
  UniqueFd wake_;  // an eventfd, written once by shutdown() and never drained
  std::atomic<bool> shut_{false};
};

struct SpawnRequest {
  std::string program;            // a bare name is looked up on the PATH of `env`
  std::vector<std::string> args;  // after the program name
  std::optional<std::string> cwd;
  std::vector<std::string> env;  // "NAME=value", the child's whole environment
};

// A process started on a pseudo-terminal: a session leader with the
// terminal as its controlling tty.
class PtyChild {
 public:
  explicit PtyChild(pid_t pid) : pid_(pid) {}
  PtyChild(const PtyChild&) = delete;
  PtyChild& operator=(const PtyChild&) = delete;
  ~PtyChild();  // a child never waited for is left to end on its own

  pid_t pid() const { return pid_; }
  // SIGKILL, unless the child has already been waited for.
  void kill();
  // Waits for the child to end; answers its wait status.
  std::optional<int> wait();

 private:
  pid_t pid_;
  std::atomic<bool> reaped_{false};
};

std::expected<std::unique_ptr<PtyChild>, std::string> spawn_on_pty(Pty& pty, const SpawnRequest& request);

// The program a bare name stands for on `path_value` (":"-separated; an
// empty piece is the current folder), or nothing. Names with a "/" are
// taken as they are.
std::optional<std::string> find_program(std::string_view name, std::string_view path_value);

}  // namespace corvella::platform
