/*
 * Holds the callbacks to run when a requester leaves; one mutex decides whether a callback is
 * stored or run at once.
 */
#include "coord/requester.hpp"

#include <utility>

namespace corvella::coord {

void Requester::leave() {
  std::map<std::uint64_t, std::function<void()>> run;
  {
    const std::lock_guard lock(mu_);
    if (gone_) return;
    gone_ = true;
    // Taken in the same locked step that sets `gone_`, so a racing on_leave either lands in this
    // batch or runs its own callback.
    run.swap(withdrawals_);
  }
  // Outside the lock: a withdrawal takes other locks (the approval table).
  for (auto& [_, withdraw] : run) withdraw();
}

bool Requester::gone() const {
  const std::lock_guard lock(mu_);
  return gone_;
}

std::uint64_t Requester::on_leave(std::function<void()> withdraw) {
  {
    const std::lock_guard lock(mu_);
    if (!gone_) {
      // Numbers start at 1, so the 0 returned below names no entry.
      withdrawals_.emplace(++next_, std::move(withdraw));
      return next_;
    }
  }
  withdraw();
  return 0;
}

void Requester::forget(std::uint64_t id) {
  const std::lock_guard lock(mu_);
  withdrawals_.erase(id);
}

}  // namespace corvella::coord
