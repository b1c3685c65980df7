#pragma once
// One coroutine at a time per key: a process-wide gate for work that must
// not overlap on one server or one connection (an install, opening the
// session every reply shares). Gates live while someone holds or waits.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>

#include <memory>
#include <string>

namespace corvella::ssh {

class KeyGate {
 public:
  // Waits until no other holder of `key` is inside, then holds it until destroyed.
  static boost::asio::awaitable<KeyGate> enter(const std::string& key);
  KeyGate(KeyGate&& other) noexcept : gate_(std::move(other.gate_)) {}
  KeyGate(const KeyGate&) = delete;
  KeyGate& operator=(const KeyGate&) = delete;
  ~KeyGate();

 private:
  // A channel holding one token.
  using Gate = boost::asio::experimental::concurrent_channel<void(boost::system::error_code)>;
  explicit KeyGate(std::shared_ptr<Gate> gate) : gate_(std::move(gate)) {}
  std::shared_ptr<Gate> gate_;
};

}  // namespace corvella::ssh
