#include "common/accept_retry.hpp"

#include <atomic>
#include <cerrno>
#include <cstdio>

namespace corvella {

namespace {

std::atomic<std::uint64_t> pauses{0};

// Failures that pass once descriptors, buffers or memory are free again,
// or that concern only the one client that gave up.
bool passing_accept_error(const boost::system::error_code& ec) {
  if (ec.category() != boost::system::system_category()) return false;
  switch (ec.value()) {
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
    case ECONNABORTED:
      return true;
    default:
      return false;
  }
}

}  // namespace

bool AcceptRetry::should_pause(const boost::system::error_code& ec) {
  if (!ec) {
    reported_ = false;
    return false;
  }
  if (!passing_accept_error(ec)) return false;
  if (!reported_) {
    std::fprintf(stderr, "[%.*s] accept failed: %s; retrying\n", static_cast<int>(tag_.size()), tag_.data(),
                 ec.message().c_str());
    std::fflush(stderr);
    reported_ = true;
  }
  pauses.fetch_add(1, std::memory_order_relaxed);
  return true;
}

std::uint64_t accept_pauses_taken() {
  return pauses.load(std::memory_order_relaxed);
}

}  // namespace corvella
