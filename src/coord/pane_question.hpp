#pragma once
// Whether a pane shows a question right now, read when the text is about to
// be typed: the recorded agent state lags the screen by up to a report
// period, and text typed into a question picks one of its answers.

#include "coord/coord_env.hpp"
#include "coord/coord_state.hpp"
#include "coord/request_context.hpp"

#include <boost/asio/awaitable.hpp>

#include <string>
#include <string_view>

namespace corvella::coord {

// The agent's own hook mark: true when the newest status mark in `output`
// is "waiting" (the hook gives that state only for a question).
bool hook_mark_waiting(std::string_view output);

// Whether one logical line of a screen asks, by the table's line rule: after
// what may close it (closing marks, tags, direction marks, an answer hint)
// it ends in a question mark of any script; a Greek line also by ";", an
// Armenian one by its mark in the last word.
bool line_asks(std::string_view line);

// The screen rule, by the table the window's attention list reads
// (question_shapes.hpp): a permission prompt of any agent (its question mark
// of any script), an answer hint such as "(y/n)", a numbered menu whose
// first answer is a yes, or an agent's selection menu with its pointer on a
// numbered answer, or a last line that asks.
bool screen_shows_question(std::string_view screen);

// Both read now: the window's current screen (else the output's end) and
// the output's newest hook mark.
boost::asio::awaitable<bool> pane_shows_question(CoordState& st, CoordEnv& env, const RequestContext& ctx,
                                                 const std::string& session_id);

}  // namespace corvella::coord
