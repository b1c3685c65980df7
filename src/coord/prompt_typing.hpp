#pragma once
// Putting a prompt into a pane the way a person would (the text, a short
// pause, Enter), and the two polls around it: is the pane ready for a
// prompt, and did it react to one.

#include "coord/coord_env.hpp"
#include "coord/coord_state.hpp"
#include "coord/typing_lines.hpp"

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <string>
#include <string_view>

namespace corvella::coord {

struct TypeFailure {
  std::string stage;  // "" when nothing reached the pane, "typed" when only Enter failed
  std::string message;
};

// The text, the pause and the Enter, once `turn` (a place in the pane's
// line) is reached; the turn is let go when they are sent or have failed.
// Reached through pane_typing.hpp, which alone holds an InputPass.
boost::asio::awaitable<std::expected<void, TypeFailure>> type_in_turn(const InputPass& pass, CoordState& st,
                                                                      CoordEnv& env, TypingTurn turn,
                                                                      std::string session_id,
                                                                      std::string text);

// Polls `pane_ready` until ready, the time-out, or the pane (once seen
// registered) is gone.
boost::asio::awaitable<ReadyWait> wait_until_ready(CoordState& st, const std::string& session_id,
                                                   Clock::duration timeout);

// True as soon as no typed input waits for output; false after the checks.
boost::asio::awaitable<bool> wait_for_echo(CoordState& st, CoordEnv& env, const std::string& session_id);

}  // namespace corvella::coord
