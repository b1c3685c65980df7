#pragma once
// Input on its way to the daemon's shells, held back per session: a
// session's client keeps at most the daemon's window of bytes sent and not
// yet written to the shell, and queues the rest in order, so that a shell
// that does not read holds back only the input typed into it. Every other
// message, and input for the other sessions, goes out as it comes.

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace corvella::daemon_link {

// Input queued for one session beyond which more is refused.
inline constexpr std::size_t kInputQueueBytes = 64u * 1024u * 1024u;

class InputWindows {
 public:
  // Puts one input frame on the wire; false when it could not be queued.
  using Send = std::function<bool(std::string_view session, std::string_view bytes)>;

  InputWindows(Send send, std::size_t queue_limit = kInputQueueBytes);

  // The daemon's window from its greeting; none from a daemon that does not
  // acknowledge input, whose input is sent whole as it comes.
  void set_window(std::optional<std::uint64_t> window);

  // Sends or queues `bytes` after what waits for the session already. False
  // when nothing was taken: the link has ended, or the session's queue would
  // pass its limit (then it is said on stderr, and the bytes are dropped
  // whole rather than cut).
  bool send(std::string_view session, std::string_view bytes);
  // The daemon wrote `n` more bytes of the session's input to its shell.
  void written(const std::string& session, std::uint64_t n);
  // The session has ended or is being closed: what waits for it is dropped.
  void forget(const std::string& session);

  // Bytes of the session's input queued here, not yet sent.
  std::size_t queued(const std::string& session) const;

 private:
  struct Backlog {
    std::uint64_t in_flight = 0;  // sent, not yet reported written
    std::deque<std::string> pieces;
    std::size_t head = 0;   // bytes of pieces.front() already sent
    std::size_t bytes = 0;  // queued, not sent
  };
  // Sends what the window lets through; false once the link has ended.
  bool pump(std::string_view session, Backlog& b);

  Send send_;
  std::size_t queue_limit_;
  mutable std::mutex mu_;
  std::optional<std::uint64_t> window_;
  std::unordered_map<std::string, Backlog> sessions_;
};

}  // namespace corvella::daemon_link
