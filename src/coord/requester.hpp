#pragma once
// Whether the one who asked is still there. A request road (the gateway's
// connection, the agent socket's) marks its requester gone when the client
// hangs up, which is also what happens when the asking pane or its agent
// ends; what the request set waiting for the person, such as an approval
// card, is then withdrawn instead of being carried out for nobody.

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

namespace corvella::coord {

class Requester {
 public:
  // Marks the requester gone and runs every registered withdrawal once.
  void leave();
  bool gone() const;

  // Runs `withdraw` when the requester leaves (at once when it already
  // has); `forget` with the returned number takes it back.
  std::uint64_t on_leave(std::function<void()> withdraw);
  void forget(std::uint64_t id);

 private:
  mutable std::mutex mu_;
  bool gone_ = false;
  std::uint64_t next_ = 0;
  std::map<std::uint64_t, std::function<void()>> withdrawals_;
};

// Reads from a connection whose request is already read, while the request
// runs: the end of the stream or a failure means the client hung up. Ends
// quietly once `finished` is set and the read cancelled, both on the
// socket's strand (a request that never waited may finish before this
// starts reading). A client that only shuts its sending side looks the same
// as one that left; neither the console tool nor an HTTP client waiting for
// its answer does that. Bytes after the request are not ours: dropped.
template <typename Socket>
boost::asio::awaitable<void> watch_for_hangup(Socket& sock, Requester& requester, const bool& finished) {
  namespace asio = boost::asio;
  std::array<char, 512> sink{};
  while (!finished) {
    auto [ec, n] = co_await sock.async_read_some(asio::buffer(sink), asio::as_tuple(asio::use_awaitable));
    if (finished) co_return;
    if (ec || n == 0) {
      requester.leave();
      co_return;
    }
  }
}

}  // namespace corvella::coord
