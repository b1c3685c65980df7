#pragma once
// What a local pane's workers need of its terminal and shell: the real
// pseudo-terminal, or a stand-in in tests.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace corvella::platform {
class Pty;
class PtyChild;
}  // namespace corvella::platform

namespace corvella::panes {

class LocalTerminal {
 public:
  virtual ~LocalTerminal() = default;
  // > 0 bytes, 0 at the end of the stream, or a failed read.
  virtual std::expected<std::size_t, std::string> read(char* buf, std::size_t len) = 0;
  virtual std::expected<void, std::string> write_all(std::string_view bytes) = 0;
  virtual void resize(std::uint16_t cols, std::uint16_t rows) = 0;
  // The pane's own side lets go: blocked reads and writes end.
  virtual void close() = 0;

  virtual std::optional<pid_t> child_pid() const = 0;
  // Ends the shell and everything it started.
  virtual void kill_tree() = 0;
  virtual void wait_child() = 0;
};

std::shared_ptr<LocalTerminal> make_pty_terminal(std::shared_ptr<platform::Pty> pty,
                                                 std::unique_ptr<platform::PtyChild> child);

}  // namespace corvella::panes
