#include "platform/descriptor_limit.hpp"

#include <atomic>
#include <mutex>

namespace corvella::platform {

namespace {

// RLIM_INFINITY until the limit was raised: nothing to give back.
std::atomic<rlim_t> start_soft{RLIM_INFINITY};

}  // namespace

rlim_t raise_descriptor_limit() {
  static std::once_flag once;
  std::call_once(once, [] {
    rlimit lim{};
    if (::getrlimit(RLIMIT_NOFILE, &lim) != 0 || lim.rlim_cur >= lim.rlim_max) return;
    const rlim_t before = lim.rlim_cur;
    lim.rlim_cur = lim.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &lim) == 0) start_soft.store(before);
  });
  const rlim_t before = start_soft.load();
  if (before != RLIM_INFINITY) return before;
  rlimit lim{};
  return ::getrlimit(RLIMIT_NOFILE, &lim) == 0 ? lim.rlim_cur : RLIM_INFINITY;
}

void restore_child_descriptor_limit() {
  const rlim_t soft = start_soft.load();
  if (soft == RLIM_INFINITY) return;
  rlimit lim{};
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0) return;
  lim.rlim_cur = soft;
  ::setrlimit(RLIMIT_NOFILE, &lim);
}

}  // namespace corvella::platform
