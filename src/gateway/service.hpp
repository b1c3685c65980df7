#pragma once
// The gateway service: switching the listener on, off or to another port,
// the listener on 127.0.0.1, and the task that serves each connection's
// one request. Every limit is a parameter, so that tests need not wait
// the program's own out.

#include "common/connection_places.hpp"
#include "coord/coord_env.hpp"
#include "coord/coord_state.hpp"
#include "gateway/gateway_state.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <limits>
#include <memory>
#include <string_view>

namespace corvella::gateway {

struct GatewayLimits {
  std::chrono::steady_clock::duration head_time = std::chrono::seconds(3);
  std::chrono::steady_clock::duration body_time = std::chrono::seconds(15);
  // Connections whose request head is still being read, in all and by
  // one client (its address). Every local program comes from 127.0.0.1, so
  // no client's share is set: when all places are taken, the oldest
  // connection still sending its head makes room for the newcomer.
  std::size_t connection_slots = 32;
  std::size_t connection_slots_per_client = std::numeric_limits<std::size_t>::max();
  std::size_t request_slots = 64;
  std::chrono::steady_clock::duration accept_retry = std::chrono::milliseconds(200);
};

// The application handle the listener and every connection hold.
struct GatewayApp {
  std::shared_ptr<GatewayState> state;
  std::shared_ptr<coord::CoordState> coord;
  std::shared_ptr<coord::CoordEnv> env;
  boost::asio::any_io_executor io;        // the pool the connections run on
  boost::asio::any_io_executor blocking;  // token loads (files, keyring)
  GatewayLimits limits;
  // Counts one use of a feature for the usage statistics; nothing yet.
  std::function<void(std::string_view)> count_feature;
};

// Permits taken without waiting and handed back by their holder.
class Slots : public std::enable_shared_from_this<Slots> {
 public:
  explicit Slots(std::size_t n) : free_(n) {}

  class Permit {
   public:
    Permit() = default;
    explicit Permit(std::shared_ptr<Slots> s) : slots_(std::move(s)) {}
    Permit(Permit&&) noexcept = default;
    Permit& operator=(Permit&& o) noexcept {
      release();
      slots_ = std::move(o.slots_);
      return *this;
    }
    ~Permit() { release(); }
    void release() {
      if (auto s = std::exchange(slots_, nullptr)) s->free_.fetch_add(1);
    }

   private:
    std::shared_ptr<Slots> slots_;
  };

  // A permit, or none when all are taken.
  std::optional<Permit> try_take();

 private:
  std::atomic<std::size_t> free_;
};

// The program ends: the listener closes, as a switch to off does, but the
// last error and the `noAsk` flag stay as they were. Connections being
// served finish their requests on their own.
boost::asio::awaitable<void> gateway_stop(std::shared_ptr<GatewayApp> app);

// Stores `noAsk` in the coordination flag, then starts, stops or moves the
// listener under `inner`'s lock. Failures are in the answer, never thrown.
boost::asio::awaitable<GatewayStatus> gateway_configure(std::shared_ptr<GatewayApp> app, bool enabled,
                                                        std::uint16_t port, bool no_ask);

}  // namespace corvella::gateway
