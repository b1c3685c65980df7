/*
 * Puts a pseudo-terminal and the shell running in it behind the one LocalTerminal interface:
 * bytes, sizes and closing go to the pty, the process calls to the child. The pane's workers share
 * the object, so close() only shuts the pty down, and the members live until the last worker lets
 * go.
 */
#include "panes/local_terminal.hpp"

#include "platform/process_tree.hpp"
#include "platform/pty.hpp"

namespace corvella::panes {

namespace {

class PtyTerminal final : public LocalTerminal {
 public:
  PtyTerminal(std::shared_ptr<platform::Pty> pty, std::unique_ptr<platform::PtyChild> child)
      : pty_(std::move(pty)), child_(std::move(child)) {}

  std::expected<std::size_t, std::string> read(char* buf, std::size_t len) override { return pty_->read(buf, len); }
  std::expected<void, std::string> write_all(std::string_view bytes) override { return pty_->write_all(bytes); }
  void resize(std::uint16_t cols, std::uint16_t rows) override {
    (void)pty_->resize({cols, rows});  // a failed resize changes nothing worth reporting
  }
  void close() override { pty_->shutdown(); }
  std::optional<pid_t> child_pid() const override { return child_->pid(); }
  // The tree goes first, while the shell is still its root: once a parent has exited, its children
  // get another parent and can't be found through its pid.
  void kill_tree() override {
    platform::kill_process_tree(child_->pid());
    child_->kill();
  }
  void wait_child() override { child_->wait(); }

 private:
  std::shared_ptr<platform::Pty> pty_;
  std::unique_ptr<platform::PtyChild> child_;
};

}  // namespace

std::shared_ptr<LocalTerminal> make_pty_terminal(std::shared_ptr<platform::Pty> pty,
                                                 std::unique_ptr<platform::PtyChild> child) {
  return std::make_shared<PtyTerminal>(std::move(pty), std::move(child));
}

}  // namespace corvella::panes
