/*
 * Runs stop callbacks once and guards the gateway's shared record with two locks. StopCore keeps
 * callbacks in a map until fire() takes them; one added after that runs at once in its caller. The
 * token is copied under a plain mutex, while the listener's half is reached through lock_inner(),
 * whose InnerLock gives the slot back when destroyed. status() takes that lock and copies through
 * status_of().
 */
#include "gateway/gateway_state.hpp"

#include <boost/asio/use_awaitable.hpp>

namespace corvella::gateway {

namespace asio = boost::asio;

std::uint64_t StopCore::on_stop(std::function<void()> fn) {
  {
    std::lock_guard lock(mu_);
    if (!fired_) {
      const auto id = next_++;
      // Inserted under the same lock as the fired_ check, so fire() either takes this callback
      // with the map or has already made the check fail.
      waiters_.emplace(id, std::move(fn));
      return id;
    }
  }
  fn();
  return 0;
}

void StopCore::forget(std::uint64_t id) {
  std::lock_guard lock(mu_);
  waiters_.erase(id);
}

void StopCore::fire() {
  std::map<std::uint64_t, std::function<void()>> waiters;
  {
    std::lock_guard lock(mu_);
    if (fired_) return;
    fired_ = true;
    waiters.swap(waiters_);
  }
  // Called outside the lock: a callback may forget itself.
  for (auto& [id, fn] : waiters) fn();
}

bool StopCore::fired() const {
  std::lock_guard lock(mu_);
  return fired_;
}

boost::json::object GatewayStatus::to_json() const {
  return boost::json::object{
      {"running", running}, {"port", port}, {"url", url}, {"errorCode", errorCode}, {"error", error}};
}

GatewayStatus status_of(const GatewayInner& inner) {
  // Decided by shutdown alone: after a stop, url is empty but port is still reported.
  const bool running = inner.shutdown.has_value();
  return GatewayStatus{.running = running,
                       .port = inner.port,
                       .url = running ? "http://127.0.0.1:" + std::to_string(inner.port) : "",
                       .errorCode = inner.errorCode,
                       .error = inner.error};
}

GatewayState::GatewayState(asio::any_io_executor ex) : inner_slot_(ex, 1) {}

std::optional<std::string> GatewayState::token() const {
  std::lock_guard lock(token_mu_);
  return token_;
}

void GatewayState::set_token(std::string token) {
  std::lock_guard lock(token_mu_);
  token_ = std::move(token);
}

GatewayState::InnerLock::~InnerLock() {
  // A moved-from lock has a null state_, so the slot is given back only once.
  if (state_) state_->inner_slot_.try_receive([](boost::system::error_code) {});
}

asio::awaitable<GatewayState::InnerLock> GatewayState::lock_inner() {
  co_await inner_slot_.async_send(boost::system::error_code{}, asio::use_awaitable);
  co_return InnerLock(this);
}

asio::awaitable<GatewayStatus> GatewayState::status() {
  auto inner = co_await lock_inner();
  co_return status_of(*inner);
}

}  // namespace corvella::gateway
