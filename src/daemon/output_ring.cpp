/*
 * Keeps output in a fixed circular buffer where the byte at absolute position p sits at index p %
 * capacity, so writing and replaying agree without a separate head index.
 */
#include "daemon/output_ring.hpp"

#include <algorithm>

namespace corvella::daemon {

// A zero size would make the `% cap` below divide by zero.
OutputRing::OutputRing(std::size_t capacity) : buf_(std::max<std::size_t>(capacity, 1), '\0') {}

void OutputRing::append(std::string_view bytes) {
  const std::size_t cap = buf_.size();
  if (bytes.size() >= cap) {
    // Only the tail can be kept; place it where the position says it goes.
    const std::uint64_t tail_start = position_ + bytes.size() - cap;
    // With cap 4, position 6 and 5 new bytes, tail_start is 7: one byte lands at index 3, three at
    // 0 to 2.
    const std::size_t at = static_cast<std::size_t>(tail_start % cap);
    const std::string_view tail = bytes.substr(bytes.size() - cap);
    std::copy_n(tail.data(), cap - at, buf_.data() + at);
    std::copy_n(tail.data() + (cap - at), at, buf_.data());
    position_ += bytes.size();
    return;
  }
  const std::size_t at = static_cast<std::size_t>(position_ % cap);
  const std::size_t first = std::min(bytes.size(), cap - at);
  std::copy_n(bytes.data(), first, buf_.data() + at);
  std::copy_n(bytes.data() + first, bytes.size() - first, buf_.data());
  position_ += bytes.size();
}

void OutputRing::copy_from(std::uint64_t from, std::string& out) const {
  // A `from` past the end becomes position_, so nothing is appended.
  from = std::clamp(from, start(), position_);
  const std::size_t cap = buf_.size();
  std::size_t n = static_cast<std::size_t>(position_ - from);
  std::size_t at = static_cast<std::size_t>(from % cap);
  out.reserve(out.size() + n);
  while (n > 0) {
    // Held bytes wrap at most once, so two passes suffice.
    const std::size_t piece = std::min(n, cap - at);
    out.append(buf_.data() + at, piece);
    n -= piece;
    at = 0;
  }
}

}  // namespace corvella::daemon
