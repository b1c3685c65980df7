/*
 * Builds a keyed lock from channels of capacity one: entering sends a token, which waits while the
 * slot is full, and the destructor takes it out again.
 */
#include "ssh/key_gate.hpp"

#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <map>
#include <mutex>

namespace corvella::ssh {

namespace asio = boost::asio;

asio::awaitable<KeyGate> KeyGate::enter(const std::string& key) {
  std::shared_ptr<Gate> gate;
  {
    static std::mutex mutex;
    // Weak pointers let a gate die with its last holder or waiter; expired entries are swept on
    // each entry.
    static std::map<std::string, std::weak_ptr<Gate>> gates;
    std::lock_guard lock(mutex);
    for (auto it = gates.begin(); it != gates.end();)
      it = it->second.expired() ? gates.erase(it) : std::next(it);
    gate = gates[key].lock();
    if (!gate) {
      gate = std::make_shared<Gate>(co_await asio::this_coro::executor, 1);
      gates[key] = gate;
    }
  }
  co_await gate->async_send(boost::system::error_code{}, asio::use_awaitable);
  co_return KeyGate(std::move(gate));
}

KeyGate::~KeyGate() {
  // A moved-from KeyGate has no gate and releases nothing.
  if (gate_) gate_->try_receive([](boost::system::error_code) {});
}

}  // namespace corvella::ssh
