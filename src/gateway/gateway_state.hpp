#pragma once
// The local HTTP gateway's shared record: the access token as last loaded,
// and how the listener stands. The two halves have separate locks: the
// token's is a plain one held only to copy or swap the text, so a
// connection reading it never waits behind `gateway_configure`, whose
// lock on the listener's half is held across the token load and the bind.

#include "gateway/stop_signal.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/json/object.hpp>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace corvella::gateway {

// The running listener's socket and the strand it is served on (service.cpp).
struct ListenerHandle;

struct GatewayInner {
  std::string errorCode;               // "inUse", "other" or ""
  std::string error;                   // the last failed start's text, or ""
  std::optional<StopSource> shutdown;  // present exactly while our listener is meant to run
  std::uint16_t port = 0;              // the port last asked for with `enabled`
  // Closed before a new listener binds, so a restart on the same port
  // never meets its own predecessor.
  std::shared_ptr<ListenerHandle> listener;
};

struct GatewayStatus {
  bool running = false;
  std::uint16_t port = 0;
  std::string url;
  std::string errorCode;
  std::string error;

  boost::json::object to_json() const;
};

class GatewayState {
 public:
  explicit GatewayState(boost::asio::any_io_executor ex);
  GatewayState(const GatewayState&) = delete;
  GatewayState& operator=(const GatewayState&) = delete;

  std::optional<std::string> token() const;
  void set_token(std::string token);

  // Serializes the token's loads and regenerations against each other, so
  // that two loads that find no token do not each make and save one. Held
  // only on blocking worker threads.
  std::mutex& storage_lock() { return storage_mu_; }

  // Holds `inner`'s lock for as long as it lives; taking it suspends the
  // task, never a pool thread.
  class InnerLock {
   public:
    InnerLock(InnerLock&& other) noexcept : state_(std::exchange(other.state_, nullptr)) {}
    InnerLock& operator=(InnerLock&&) = delete;
    ~InnerLock();
    GatewayInner& operator*() const { return state_->inner_; }
    GatewayInner* operator->() const { return &state_->inner_; }

   private:
    friend class GatewayState;
    explicit InnerLock(GatewayState* s) : state_(s) {}
    GatewayState* state_;
  };
  boost::asio::awaitable<InnerLock> lock_inner();

  // A copy of how the listener stands, taken under `inner`'s lock.
  boost::asio::awaitable<GatewayStatus> status();

 private:
  mutable std::mutex token_mu_;
  std::optional<std::string> token_;
  std::mutex storage_mu_;
  // A one-slot channel as an awaitable mutex: a send takes the slot (and
  // waits while it is taken), a receive gives it back.
  boost::asio::experimental::concurrent_channel<void(boost::system::error_code)> inner_slot_;
  GatewayInner inner_;
};

// The reply of `gateway_configure` and `gateway_status` for `inner`.
GatewayStatus status_of(const GatewayInner& inner);

}  // namespace corvella::gateway
