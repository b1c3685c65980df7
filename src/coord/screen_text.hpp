#pragma once
// What a pane shows, for error texts: its last screen lines (or, when the
// window gives none, the end of its output), and the note that input typed
// into it has drawn nothing.

#include "coord/coord_env.hpp"
#include "coord/coord_state.hpp"
#include "coord/request_context.hpp"

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>

namespace corvella::coord {

// At most 12 lines, blank and rule lines left out; "" when nothing.
boost::asio::awaitable<std::string> screen_text_for(CoordState& st, CoordEnv& env, const RequestContext& ctx,
                                                    const std::string& session_id);

// The last `n` lines of output text, trailing white space removed.
std::vector<std::string> output_tail_lines(std::string_view text, std::size_t n);

// The excerpt rule over screen or fallback lines.
std::string screen_excerpt(const std::vector<std::string>& lines);

// "input sent to this pane {}s ago has drawn nothing since — ..." when
// typed input has waited 5 s or longer.
std::optional<std::string> stale_input_note(CoordEnv& env, const std::string& session_id);

}  // namespace corvella::coord
