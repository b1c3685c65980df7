#pragma once
// A value behind its own lock, reached only through a short function that
// runs with the lock held. Nothing awaits or emits inside `with`.

#include <mutex>
#include <utility>

namespace corvella::coord {

template <typename T>
class Guarded {
 public:
  template <typename F>
  decltype(auto) with(F&& f) {
    std::lock_guard lock(mu_);
    return std::forward<F>(f)(value_);
  }
  template <typename F>
  decltype(auto) with(F&& f) const {
    std::lock_guard lock(mu_);
    return std::forward<F>(f)(value_);
  }
  T copy() const {
    std::lock_guard lock(mu_);
    return value_;
  }

 private:
  mutable std::mutex mu_;
  T value_{};
};

}  // namespace corvella::coord
