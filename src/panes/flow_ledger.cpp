/*
 * Keeps a pane's two byte debts: acknowledgements shrink them, and a silence moves one into the
 * other.
 */
#include "panes/flow_ledger.hpp"

#include <algorithm>

namespace corvella::panes {

void FlowLedger::acknowledged(std::uint64_t n) {
  if (n > 0) alive_ = true;
  const auto pay = [&n](std::int64_t& owed) {
    // With 5 forgiven and n at 8, 5 go there and 3 reach unacked_.
    const auto part = static_cast<std::int64_t>(std::min<std::uint64_t>(n, static_cast<std::uint64_t>(owed)));
    owed -= part;
    n -= static_cast<std::uint64_t>(part);
  };
  pay(forgiven_);
  pay(unacked_);
}

bool FlowLedger::silence() {
  if (alive_ && forgiven_ > 0) return false;
  forgiven_ += unacked_;
  unacked_ = 0;
  return true;
}

}  // namespace corvella::panes
