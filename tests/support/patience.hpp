#pragma once
// How long tests wait for what real shells, servers and programs do. A
// loaded two-core machine meets these; a fast one never waits them out,
// since every wait ends as soon as its condition holds.

#include <chrono>
#include <thread>

namespace corvella::testing {

inline constexpr std::chrono::seconds kPatience{60};

// Polls `pred` until it holds or `limit` passes; answers its last value.
template <typename Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = kPatience,
                std::chrono::milliseconds every = std::chrono::milliseconds(20)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(every);
  }
  return pred();
}

}  // namespace corvella::testing
