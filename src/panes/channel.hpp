#pragma once
// A multi-producer, single-consumer queue between pane workers. Senders are
// counted: when the last one is dropped the receiver sees the end after the
// queued items. When the receiver is dropped every later send fails. A
// capacity of 0 means unbounded (sends never wait).
//
// The receiver can wait by blocking its thread (pane threads) or from a
// coroutine (input tasks on the async runtime).

#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace corvella::panes {

namespace detail {

template <typename T>
struct ChannelState {
  using Doorbell = boost::asio::experimental::concurrent_channel<void(boost::system::error_code)>;

  explicit ChannelState(std::size_t cap) : capacity(cap) {}

  std::mutex mu;
  std::condition_variable readable;
  std::condition_variable writable;
  std::deque<T> items;
  std::size_t capacity;
  std::size_t senders = 0;
  bool receiver_gone = false;
  // Rung on every change a waiting coroutine cares about; one pending ring
  // is enough because the coroutine re-checks the queue after each.
  std::unique_ptr<Doorbell> doorbell;

  void ring() {
    readable.notify_all();
    if (doorbell) doorbell->try_send(boost::system::error_code{});
  }
};

}  // namespace detail

template <typename T>
class Sender {
 public:
  Sender() = default;
  explicit Sender(std::shared_ptr<detail::ChannelState<T>> s) : s_(std::move(s)) { attach(); }
  Sender(const Sender& o) : s_(o.s_) { attach(); }
  Sender(Sender&& o) noexcept : s_(std::move(o.s_)) {}
  Sender& operator=(Sender o) noexcept {
    std::swap(s_, o.s_);
    return *this;
  }
  ~Sender() { reset(); }

  explicit operator bool() const { return s_ != nullptr; }

  // Queues `item` unless the receiver has gone; never waits. Answers false
  // when the item could not be queued.
  bool try_send(T item) const {
    if (!s_) return false;
    std::lock_guard lock(s_->mu);
    if (s_->receiver_gone || (s_->capacity && s_->items.size() >= s_->capacity)) return false;
    s_->items.push_back(std::move(item));
    s_->ring();
    return true;
  }

  // Queues `item`, waiting while the queue is full. False when the
  // receiver has gone.
  bool send(T item) const {
    if (!s_) return false;
    std::unique_lock lock(s_->mu);
    s_->writable.wait(lock, [&] { return s_->receiver_gone || !s_->capacity || s_->items.size() < s_->capacity; });
    if (s_->receiver_gone) return false;
    s_->items.push_back(std::move(item));
    s_->ring();
    return true;
  }

  // Drops this sending end now.
  void reset() {
    if (!s_) return;
    {
      std::lock_guard lock(s_->mu);
      if (--s_->senders == 0) s_->ring();
    }
    s_.reset();
  }

 private:
  void attach() {
    if (!s_) return;
    std::lock_guard lock(s_->mu);
    ++s_->senders;
  }
  std::shared_ptr<detail::ChannelState<T>> s_;
};

template <typename T>
class Receiver {
 public:
  enum class Wait { item, timeout, closed };

  Receiver() = default;
  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> s) : s_(std::move(s)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& o) noexcept {
    close();
    s_ = std::move(o.s_);
    return *this;
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() { close(); }

  // The next item; nothing once every sender is gone and the queue is empty.
  std::optional<T> recv() {
    std::unique_lock lock(s_->mu);
    s_->readable.wait(lock, [&] { return !s_->items.empty() || s_->senders == 0; });
    return pop(lock);
  }

  // As recv(), giving up at `deadline`.
  Wait recv_until(std::chrono::steady_clock::time_point deadline, T& out) {
    std::unique_lock lock(s_->mu);
    if (!s_->readable.wait_until(lock, deadline, [&] { return !s_->items.empty() || s_->senders == 0; }))
      return Wait::timeout;
    auto item = pop(lock);
    if (!item) return Wait::closed;
    out = std::move(*item);
    return Wait::item;
  }

  // As recv(), suspending the calling coroutine instead of its thread.
  boost::asio::awaitable<std::optional<T>> async_recv() {
    for (;;) {
      typename detail::ChannelState<T>::Doorbell* bell = nullptr;
      {
        std::unique_lock lock(s_->mu);
        if (!s_->items.empty() || s_->senders == 0) co_return pop(lock);
        if (!s_->doorbell)
          s_->doorbell = std::make_unique<typename detail::ChannelState<T>::Doorbell>(
              co_await boost::asio::this_coro::executor, 1);
        bell = s_->doorbell.get();
      }
      co_await bell->async_receive(boost::asio::use_awaitable);
    }
  }

  // Drops the receiving end: queued items are discarded and sends fail.
  void close() {
    if (!s_) return;
    {
      std::lock_guard lock(s_->mu);
      s_->receiver_gone = true;
      s_->items.clear();
      s_->writable.notify_all();
    }
    s_.reset();
  }

 private:
  std::optional<T> pop(std::unique_lock<std::mutex>&) {
    if (s_->items.empty()) return std::nullopt;
    T item = std::move(s_->items.front());
    s_->items.pop_front();
    s_->writable.notify_one();
    return item;
  }
  std::shared_ptr<detail::ChannelState<T>> s_;
};

// A new channel; `capacity` 0 makes it unbounded.
template <typename T>
std::pair<Sender<T>, Receiver<T>> make_channel(std::size_t capacity = 0) {
  auto s = std::make_shared<detail::ChannelState<T>>(capacity);
  return {Sender<T>(s), Receiver<T>(s)};
}

}  // namespace corvella::panes
