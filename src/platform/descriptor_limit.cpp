#include "platform/descriptor_limit.hpp"

#include <atomic>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace corvella::platform {

namespace {

// Carries the session's soft limit to the processes this one starts before
// their own raise: the daemon the program starts inherits the raised limit,
// and without this its shells would get the hard one.
constexpr const char* kSessionLimitEnv = "CORVELLA_SESSION_NOFILE";

// RLIM_INFINITY until the limit was raised: nothing to give back.
std::atomic<rlim_t> start_soft{RLIM_INFINITY};

// The soft limit a parent recorded, when it is a number the hard limit allows.
rlim_t inherited_session_limit(rlim_t hard) {
  const char* v = std::getenv(kSessionLimitEnv);
  if (v == nullptr) return RLIM_INFINITY;
  rlim_t n = 0;
  const char* end = v + std::strlen(v);
  auto [p, ec] = std::from_chars(v, end, n);
  if (ec != std::errc{} || p != end || n == 0 || n > hard) return RLIM_INFINITY;
  return n;
}

}  // namespace

rlim_t raise_descriptor_limit() {
  static std::once_flag once;
  std::call_once(once, [] {
    rlimit lim{};
    if (::getrlimit(RLIMIT_NOFILE, &lim) != 0) return;
    rlim_t session = inherited_session_limit(lim.rlim_max);
    if (session == RLIM_INFINITY) {
      session = lim.rlim_cur;
      ::setenv(kSessionLimitEnv, std::to_string(session).c_str(), 1);
    }
    if (lim.rlim_cur < lim.rlim_max) {
      lim.rlim_cur = lim.rlim_max;
      if (::setrlimit(RLIMIT_NOFILE, &lim) != 0 && ::getrlimit(RLIMIT_NOFILE, &lim) != 0) return;
    }
    if (session < lim.rlim_cur) start_soft.store(session);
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
