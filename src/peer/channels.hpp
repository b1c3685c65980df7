#pragma once
// The small concurrency tools of a link: an unbounded queue that closes
// when its last sender goes, a watched value with any number of waiters,
// and a fixed number of request slots taken without waiting. Each may be
// used from any thread.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace corvella::peer {

// One waiter's wake-up: a ring while nobody waits is kept for the next wait.
class Doorbell {
 public:
  explicit Doorbell(boost::asio::any_io_executor ex) : chan_(ex, 1) {}
  void ring() { chan_.try_send(boost::system::error_code{}); }
  boost::asio::awaitable<void> wait() {
    (void)co_await chan_.async_receive(boost::asio::as_tuple(boost::asio::use_awaitable));
  }

 private:
  boost::asio::experimental::concurrent_channel<void(boost::system::error_code)> chan_;
};

namespace detail {

template <typename T>
struct QueueShared {
  std::mutex mu;
  std::deque<T> items;
  bool closed = false;
  std::shared_ptr<Doorbell> bell;
  void close() {
    std::lock_guard lock(mu);
    closed = true;
    if (bell) bell->ring();
  }
};

// Closes the queue when the last copy of the sending end goes.
template <typename T>
struct SenderToken {
  std::shared_ptr<QueueShared<T>> shared;
  ~SenderToken() {
    if (shared) shared->close();
  }
};

}  // namespace detail

template <typename T>
class QueueReceiver;
template <typename T>
class QueueSender;
template <typename U>
std::pair<QueueSender<U>, QueueReceiver<U>> make_queue();

// The sending end; copies share it, and the queue closes when every copy is gone.
template <typename T>
class QueueSender {
 public:
  QueueSender() = default;
  // False when the receiving side has closed the queue.
  bool send(T item) const {
    if (!token_) return false;
    auto& s = *token_->shared;
    std::lock_guard lock(s.mu);
    if (s.closed) return false;
    s.items.push_back(std::move(item));
    if (s.bell) s.bell->ring();
    return true;
  }
  explicit operator bool() const { return token_ != nullptr; }

 private:
  template <typename U>
  friend std::pair<QueueSender<U>, QueueReceiver<U>> make_queue();
  std::shared_ptr<detail::SenderToken<T>> token_;
};

template <typename T>
class QueueReceiver {
 public:
  QueueReceiver() = default;
  // The next item in order; none once the queue is closed and empty.
  boost::asio::awaitable<std::optional<T>> receive() {
    for (;;) {
      {
        std::lock_guard lock(shared_->mu);
        if (!shared_->items.empty()) {
          T item = std::move(shared_->items.front());
          shared_->items.pop_front();
          co_return std::optional<T>(std::move(item));
        }
        if (shared_->closed) co_return std::nullopt;
        if (!shared_->bell)
          shared_->bell = std::make_shared<Doorbell>(co_await boost::asio::this_coro::executor);
      }
      co_await shared_->bell->wait();
    }
  }
  std::optional<T> try_receive() {
    std::lock_guard lock(shared_->mu);
    if (shared_->items.empty()) return std::nullopt;
    T item = std::move(shared_->items.front());
    shared_->items.pop_front();
    return item;
  }
  bool closed() const {
    std::lock_guard lock(shared_->mu);
    return shared_->closed;
  }
  void close() { shared_->close(); }
  // Rings `bell` when an item comes or the queue closes, for a task that
  // waits on several things at once and polls them with try_receive.
  void ring_on_change(std::shared_ptr<Doorbell> bell) {
    std::lock_guard lock(shared_->mu);
    shared_->bell = std::move(bell);
    if (!shared_->items.empty() || shared_->closed) shared_->bell->ring();
  }

 private:
  template <typename U>
  friend std::pair<QueueSender<U>, QueueReceiver<U>> make_queue();
  std::shared_ptr<detail::QueueShared<T>> shared_;
};

template <typename T>
std::pair<QueueSender<T>, QueueReceiver<T>> make_queue() {
  auto shared = std::make_shared<detail::QueueShared<T>>();
  QueueSender<T> tx;
  // Made in place: a temporary token would close the queue as it goes.
  tx.token_ = std::make_shared<detail::SenderToken<T>>();
  tx.token_->shared = shared;
  QueueReceiver<T> rx;
  rx.shared_ = shared;
  return {std::move(tx), std::move(rx)};
}

namespace detail {

struct WatchShared {
  std::mutex mu;
  bool value = false;
  bool sender_gone = false;
  std::vector<std::weak_ptr<Doorbell>> waiters;
  void wake_all() {
    for (auto& w : waiters)
      if (auto bell = w.lock()) bell->ring();
    waiters.clear();
  }
};

struct WatchToken {
  std::shared_ptr<WatchShared> shared;
  ~WatchToken() {
    if (!shared) return;
    std::lock_guard lock(shared->mu);
    shared->sender_gone = true;
    shared->wake_all();
  }
};

}  // namespace detail

// A link's stop signal: raising it sets true and lets go of the sending end.
class StopSender {
 public:
  StopSender() = default;
  void raise() {
    if (!token_) return;
    {
      std::lock_guard lock(token_->shared->mu);
      token_->shared->value = true;
      token_->shared->wake_all();
    }
    token_.reset();
  }
  explicit operator bool() const { return token_ != nullptr; }

 private:
  friend std::pair<StopSender, class StopReceiver> make_stop_signal();
  std::shared_ptr<detail::WatchToken> token_;
};

class StopReceiver {
 public:
  StopReceiver() = default;
  bool raised() const {
    std::lock_guard lock(shared_->mu);
    return shared_->value;
  }
  // Whether the sending end is gone (raised or simply dropped).
  bool sender_gone() const {
    std::lock_guard lock(shared_->mu);
    return shared_->sender_gone;
  }
  // Rings `bell` once the signal is raised or its sending end is gone.
  void ring_on_change(const std::shared_ptr<Doorbell>& bell) {
    std::lock_guard lock(shared_->mu);
    if (shared_->value || shared_->sender_gone)
      bell->ring();
    else
      shared_->waiters.push_back(bell);
  }
  // Returns once the signal is raised or its sending end is gone.
  boost::asio::awaitable<void> wait() {
    auto bell = std::make_shared<Doorbell>(co_await boost::asio::this_coro::executor);
    for (;;) {
      {
        std::lock_guard lock(shared_->mu);
        if (shared_->value || shared_->sender_gone) co_return;
        shared_->waiters.push_back(bell);
      }
      co_await bell->wait();
    }
  }

 private:
  friend std::pair<StopSender, StopReceiver> make_stop_signal();
  std::shared_ptr<detail::WatchShared> shared_;
};

inline std::pair<StopSender, StopReceiver> make_stop_signal() {
  auto shared = std::make_shared<detail::WatchShared>();
  StopSender tx;
  tx.token_ = std::make_shared<detail::WatchToken>();
  tx.token_->shared = shared;
  StopReceiver rx;
  rx.shared_ = shared;
  return {std::move(tx), std::move(rx)};
}

// Slots for the requests of one link that are being served; a request
// that finds none free is refused rather than queued.
class RequestSlots {
 public:
  static constexpr int kSlots = 8;
  class Permit {
   public:
    explicit Permit(std::shared_ptr<std::atomic<int>> free) : free_(std::move(free)) {}
    Permit(Permit&&) = default;
    Permit& operator=(Permit&&) = default;
    ~Permit() {
      if (free_) free_->fetch_add(1);
    }

   private:
    std::shared_ptr<std::atomic<int>> free_;
  };
  std::optional<Permit> try_take() const {
    int n = free_->load();
    while (n > 0)
      if (free_->compare_exchange_weak(n, n - 1)) return Permit(free_);
    return std::nullopt;
  }
  int available() const { return free_->load(); }

 private:
  std::shared_ptr<std::atomic<int>> free_ = std::make_shared<std::atomic<int>>(kSlots);
};

}  // namespace corvella::peer
