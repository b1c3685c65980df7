#pragma once
// The one-to-many stop signal between the gateway service, its listener
// and every connection: one sending end, any number of receiving ends, and
// the receivers fire when the sending end is dropped. A receiver's callback
// runs once, at once when the signal has already fired.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace corvella::gateway {

class StopCore {
 public:
  // Answers an id for `forget`; runs `fn` at once (and answers 0) when
  // the signal has fired already.
  std::uint64_t on_stop(std::function<void()> fn);
  void forget(std::uint64_t id);
  void fire();
  bool fired() const;

 private:
  mutable std::mutex mu_;
  bool fired_ = false;
  std::uint64_t next_ = 1;
  std::map<std::uint64_t, std::function<void()>> waiters_;
};

// The sending end: dropping it stops every receiver.
class StopSource {
 public:
  StopSource() : core_(std::make_shared<StopCore>()) {}
  StopSource(StopSource&&) noexcept = default;
  StopSource& operator=(StopSource&& other) noexcept {
    if (this != &other) {
      if (core_) core_->fire();
      core_ = std::move(other.core_);
    }
    return *this;
  }
  ~StopSource() {
    if (core_) core_->fire();
  }
  std::shared_ptr<StopCore> receiver() const { return core_; }

 private:
  std::shared_ptr<StopCore> core_;
};

// A receiver's registration for as long as it lives.
class StopWatch {
 public:
  StopWatch(std::shared_ptr<StopCore> core, std::function<void()> fn)
      : core_(std::move(core)), id_(core_->on_stop(std::move(fn))) {}
  StopWatch(const StopWatch&) = delete;
  StopWatch& operator=(const StopWatch&) = delete;
  ~StopWatch() {
    if (id_) core_->forget(id_);
  }

 private:
  std::shared_ptr<StopCore> core_;
  std::uint64_t id_;
};

}  // namespace corvella::gateway
