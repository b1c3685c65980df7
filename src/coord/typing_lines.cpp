#include "coord/typing_lines.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <deque>
#include <mutex>
#include <unordered_map>

namespace corvella::coord {

namespace asio = boost::asio;
using Wake = asio::experimental::concurrent_channel<void(boost::system::error_code)>;

struct TypingTurn::Seat {
  bool first = false;          // this place holds the pane's turn
  std::shared_ptr<Wake> wake;  // set once its owner waits for the turn
};

// The front of each pane's line holds the turn; a pane without a line has
// no entry, so the table only holds panes being typed into.
struct TypingTurn::Lines {
  std::mutex mu;
  std::unordered_map<std::string, std::deque<std::shared_ptr<Seat>>> panes;
};

TypingLines::TypingLines() : lines_(std::make_shared<TypingTurn::Lines>()) {}

TypingTurn TypingLines::join(const std::string& session_id) {
  auto seat = std::make_shared<TypingTurn::Seat>();
  {
    std::lock_guard lock(lines_->mu);
    auto& line = lines_->panes[session_id];
    seat->first = line.empty();
    line.push_back(seat);
  }
  return TypingTurn(lines_, session_id, std::move(seat));
}

TypingTurn::TypingTurn(std::shared_ptr<Lines> lines, std::string pane, std::shared_ptr<Seat> seat)
    : lines_(std::move(lines)), pane_(std::move(pane)), seat_(std::move(seat)) {}

TypingTurn& TypingTurn::operator=(TypingTurn&& other) noexcept {
  if (this != &other) {
    leave();
    lines_ = std::move(other.lines_);
    pane_ = std::move(other.pane_);
    seat_ = std::move(other.seat_);
  }
  return *this;
}

TypingTurn::~TypingTurn() {
  leave();
}

asio::awaitable<void> TypingTurn::reached() {
  auto ex = co_await asio::this_coro::executor;
  std::shared_ptr<Wake> wake;
  {
    std::lock_guard lock(lines_->mu);
    if (seat_->first) co_return;
    seat_->wake = std::make_shared<Wake>(ex, 1);
    wake = seat_->wake;
  }
  // Whoever leaves the front just before this place sends exactly once.
  co_await wake->async_receive(asio::as_tuple(asio::use_awaitable));
}

void TypingTurn::leave() {
  if (!seat_) return;
  std::shared_ptr<Wake> next;
  {
    std::lock_guard lock(lines_->mu);
    auto it = lines_->panes.find(pane_);
    if (it != lines_->panes.end()) {
      auto& line = it->second;
      const bool was_first = !line.empty() && line.front() == seat_;
      std::erase(line, seat_);
      if (line.empty()) {
        lines_->panes.erase(it);
      } else if (was_first) {
        line.front()->first = true;
        next = line.front()->wake;
      }
    }
  }
  seat_.reset();
  if (next) next->try_send(boost::system::error_code{});
}

}  // namespace corvella::coord
