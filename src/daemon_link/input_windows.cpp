/*
 * Counts, for each session, the bytes sent and not yet reported written, and holds that count
 * against the window. send() adds to the session's queue, written() lowers the count, and both
 * then run pump(), which cuts the queue into frames as far as the room goes. One mutex guards all
 * of it and stays locked while send_ runs, so send_ must not call back into this object.
 */
#include "daemon_link/input_windows.hpp"

#include "daemon_link/proto/frame.hpp"

#include <algorithm>
#include <cstdio>

namespace corvella::daemon_link {

InputWindows::InputWindows(Send send, std::size_t queue_limit)
    : send_(std::move(send)), queue_limit_(queue_limit) {}

void InputWindows::set_window(std::optional<std::uint64_t> window) {
  std::lock_guard lock(mu_);
  // A window of nothing would never let a byte through.
  window_ = window ? std::optional<std::uint64_t>(std::max<std::uint64_t>(*window, 1)) : std::nullopt;
}

bool InputWindows::send(std::string_view session, std::string_view bytes) {
  std::lock_guard lock(mu_);
  if (!window_) {
    bool ok = true;
    // With no window the bytes are only cut to frame size: 20 MiB goes out as 8, 8 and 4. A failed
    // piece does not stop the later ones, but it makes the result false.
    for (std::size_t pos = 0; pos < bytes.size(); pos += kMaxFramePayload)
      ok = send_(session, bytes.substr(pos, kMaxFramePayload)) && ok;
    return ok;
  }
  if (bytes.empty()) return true;
  auto& b = sessions_[std::string(session)];
  // Counts only unsent bytes; those in flight have left the queue already. Reaching the limit
  // exactly is still accepted.
  if (b.bytes + bytes.size() > queue_limit_) {
    std::fprintf(stderr,
                 "[daemon] input for session %.*s dropped: %zu bytes wait for a shell that does not read "
                 "them, and %zu more would pass the limit of %zu\n",
                 static_cast<int>(session.size()), session.data(), b.bytes, bytes.size(), queue_limit_);
    std::fflush(stderr);
    return false;
  }
  b.pieces.emplace_back(bytes);
  b.bytes += bytes.size();
  return pump(session, b);
}

void InputWindows::written(const std::string& session, std::uint64_t n) {
  std::lock_guard lock(mu_);
  auto it = sessions_.find(session);
  if (it == sessions_.end()) return;
  // A daemon that reports more than was sent frees no more than was.
  it->second.in_flight -= std::min(n, it->second.in_flight);
  pump(session, it->second);
}

void InputWindows::forget(const std::string& session) {
  std::lock_guard lock(mu_);
  sessions_.erase(session);
}

std::size_t InputWindows::queued(const std::string& session) const {
  std::lock_guard lock(mu_);
  auto it = sessions_.find(session);
  return it == sessions_.end() ? 0 : it->second.bytes;
}

bool InputWindows::pump(std::string_view session, Backlog& b) {
  while (!b.pieces.empty() && b.in_flight < *window_) {
    const std::string& front = b.pieces.front();
    const auto room = std::min<std::uint64_t>(*window_ - b.in_flight, kMaxFramePayload);
    // With a window of 100, 70 in flight and a front piece of 50, the room is 30: 30 bytes go and
    // head becomes 30. Once 40 are reported written, the other 20 follow and the piece is popped.
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(front.size() - b.head, room));
    if (!send_(session, std::string_view(front).substr(b.head, n))) {
      // The link has ended: nothing queued will go any more.
      b.pieces.clear();
      b.head = b.bytes = 0;
      return false;
    }
    b.in_flight += n;
    b.bytes -= n;
    b.head += n;
    if (b.head == front.size()) {
      b.pieces.pop_front();
      b.head = 0;
    }
  }
  return true;
}

}  // namespace corvella::daemon_link
