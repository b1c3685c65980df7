#pragma once
// One prompt at a time per pane. Whoever types a prompt into a pane holds
// the pane's turn from its first character to its Enter, so two prompts
// never interleave in the agent's input, whichever road they came by (the
// window's or an agent's request). Turns go in the order places were taken,
// and one pane's line never holds another pane.

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <string>

namespace corvella::coord {

class TypingLines;

// A place in one pane's line, from `TypingLines::join` until it is dropped.
// Dropping it (typed, failed, or given up before its turn came) lets the
// next place go.
class TypingTurn {
 public:
  TypingTurn(TypingTurn&& other) noexcept = default;
  TypingTurn& operator=(TypingTurn&& other) noexcept;
  TypingTurn(const TypingTurn&) = delete;
  TypingTurn& operator=(const TypingTurn&) = delete;
  ~TypingTurn();

  // Resumes once every place taken before this one has been dropped.
  boost::asio::awaitable<void> reached();

 private:
  friend class TypingLines;
  struct Lines;
  struct Seat;
  TypingTurn(std::shared_ptr<Lines> lines, std::string pane, std::shared_ptr<Seat> seat);
  void leave();

  std::shared_ptr<Lines> lines_;
  std::string pane_;
  std::shared_ptr<Seat> seat_;
};

class TypingLines {
 public:
  TypingLines();
  // Takes the next place in the pane's line at once, without waiting, so
  // that places keep the order in which they were asked for.
  TypingTurn join(const std::string& session_id);

 private:
  std::shared_ptr<TypingTurn::Lines> lines_;
};

}  // namespace corvella::coord
