/*
 * Keeps the latest raw output of each pane in a ring and turns it into plain text on request.
 * Appending creates a pane's ring on first use and adds to its running byte total, which readers
 * use as a position: they pass back an earlier total to get what came after it. One mutex covers
 * the map and the rings, so readers copy raw bytes under it and strip and decode afterwards.
 */
#include "panes/pane_tails.hpp"

#include "common/unicode.hpp"
#include "panes/strip_ansi.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

namespace corvella::panes {

namespace {

std::string to_text(std::string_view bytes) { return common::decode_utf8_lossy(bytes); }

}  // namespace

// A ring buffer: appending a 64 KiB chunk costs two memcpy calls at most,
// not a byte-wise queue.
struct PaneTails::Tail {
  std::vector<char> ring = std::vector<char>(kKeep);
  std::size_t start = 0;  // index of the oldest kept byte
  std::size_t len = 0;
  std::uint64_t total = 0;

  void append(std::string_view b) {
    // Stops at the largest value instead of wrapping, so a reader's earlier position never appears
    // to lie ahead of the total.
    total = b.size() > UINT64_MAX - total ? UINT64_MAX : total + b.size();
    // Only the last kKeep bytes of such a chunk can survive, so the old contents need no merging.
    if (b.size() >= kKeep) {
      std::memcpy(ring.data(), b.data() + b.size() - kKeep, kKeep);
      start = 0;
      len = kKeep;
      return;
    }
    // With start 0 and len 262140, a 10-byte chunk puts 4 bytes at the end of the ring and 6 at
    // its front; start then moves to 6 and len stays at kKeep.
    std::size_t end = (start + len) % kKeep;
    const std::size_t first = std::min(b.size(), kKeep - end);
    std::memcpy(ring.data() + end, b.data(), first);
    std::memcpy(ring.data(), b.data() + first, b.size() - first);
    const std::size_t grown = len + b.size();
    if (grown > kKeep) {
      start = (start + grown - kKeep) % kKeep;
      len = kKeep;
    } else {
      len = grown;
    }
  }

  // The kept bytes from index `from` (0 = oldest) to the end.
  std::string copy_from(std::size_t from) const {
    std::string out(len - from, '\0');
    const std::size_t s = (start + from) % kKeep;
    const std::size_t first = std::min(out.size(), kKeep - s);
    std::memcpy(out.data(), ring.data() + s, first);
    std::memcpy(out.data() + first, ring.data(), out.size() - first);
    return out;
  }
};

PaneTails::PaneTails() = default;
PaneTails::~PaneTails() = default;

void PaneTails::append(const std::string& session_id, std::string_view bytes) {
  std::lock_guard lock(mu_);
  auto& tail = tails_[session_id];
  if (!tail) tail = std::make_unique<Tail>();
  tail->append(bytes);
}

void PaneTails::remove(const std::string& session_id) {
  // Declared before the lock, so it is destroyed after it: the ring is freed with the mutex
  // already released.
  std::unique_ptr<Tail> gone;
  std::lock_guard lock(mu_);
  if (auto it = tails_.find(session_id); it != tails_.end()) {
    gone = std::move(it->second);
    tails_.erase(it);
  }
}

std::uint64_t PaneTails::pane_output_total(const std::string& session_id) const {
  std::lock_guard lock(mu_);
  auto it = tails_.find(session_id);
  return it == tails_.end() ? 0 : it->second->total;
}

std::optional<OutputSince> PaneTails::pane_output_since(const std::string& session_id, std::uint64_t since) const {
  std::string raw;
  std::uint64_t total = 0;
  bool dropped = false;
  {
    std::lock_guard lock(mu_);
    auto it = tails_.find(session_id);
    if (it == tails_.end()) return std::nullopt;
    const Tail& t = *it->second;
    // Position of the oldest kept byte. With total 300000 and a full ring it is 37856: since 40000
    // skips 2144 bytes, while since 10000 skips none and reports dropped. A since past the total
    // yields empty text.
    const std::uint64_t first = t.total >= t.len ? t.total - t.len : 0;
    const std::uint64_t skip = std::min<std::uint64_t>(since > first ? since - first : 0, t.len);
    raw = t.copy_from(static_cast<std::size_t>(skip));
    total = t.total;
    dropped = since < first;
  }
  return OutputSince{to_text(strip_ansi(raw)), total, dropped};
}

std::optional<std::string> PaneTails::pane_tail_text(const std::string& session_id, std::uint64_t max_bytes) const {
  std::string raw;
  {
    std::lock_guard lock(mu_);
    auto it = tails_.find(session_id);
    if (it == tails_.end()) return std::nullopt;
    const Tail& t = *it->second;
    raw = t.copy_from(t.len - static_cast<std::size_t>(std::min<std::uint64_t>(max_bytes, t.len)));
  }
  return to_text(strip_ansi(raw));
}

}  // namespace corvella::panes
