#pragma once
// What an accept loop does when accepting fails: failures that pass once
// descriptors, buffers or memory are free again wait a moment before the
// next try, for the waiting client stays queued and trying again at once
// would only spin; any other failure ends the loop.

#include <boost/system/error_code.hpp>

#include <chrono>
#include <cstdint>
#include <string_view>

namespace corvella {

inline constexpr std::chrono::milliseconds kAcceptRetryPause{100};

// One accept loop's spell of failures: printed once per spell, not once
// per try.
class AcceptRetry {
 public:
  explicit AcceptRetry(std::string_view tag) : tag_(tag) {}

  // True when `ec` is a passing failure: the caller waits
  // `kAcceptRetryPause` before accepting again. False for success (which
  // ends the spell) and for failures that do not pass.
  bool should_pause(const boost::system::error_code& ec);

 private:
  std::string_view tag_;
  bool reported_ = false;
};

// Pauses taken by every accept loop of this process since it started.
std::uint64_t accept_pauses_taken();

}  // namespace corvella
