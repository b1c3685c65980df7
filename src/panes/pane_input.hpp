#pragma once
// One message to a pane's writer, and the pane's input channel. Every kind
// of pane (local pseudo-terminal, SSH, daemon-hosted) is driven through
// these four messages; its own consumer decides what each one means.

#include "panes/channel.hpp"

#include <cstdint>
#include <string>
#include <variant>

namespace corvella::panes {

namespace input {
struct Data {
  std::string bytes;  // may be empty
};
struct Resize {
  std::uint32_t cols;
  std::uint32_t rows;
};
struct Close {};
struct Ack {
  std::uint64_t bytes;
};
}  // namespace input

using PaneInput = std::variant<input::Data, input::Resize, input::Close, input::Ack>;

// Unbounded: sending never waits and fails only once the consumer is gone.
using PaneInputSender = Sender<PaneInput>;
using PaneInputReceiver = Receiver<PaneInput>;

inline std::pair<PaneInputSender, PaneInputReceiver> make_pane_input_channel() {
  return make_channel<PaneInput>();
}

}  // namespace corvella::panes
