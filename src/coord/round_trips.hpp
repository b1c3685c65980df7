#pragma once
// Window round trips: the backend emits an event with a fresh request id
// and waits, bounded in time and by the request's deadline, for the window
// to call the answer command with the same id.

#include "coord/coord_env.hpp"
#include "coord/coord_state.hpp"
#include "coord/request_context.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvella::coord {

inline constexpr std::string_view kWindowDidNotAnswer =
    "the Corvella window did not answer — try again in a moment";

// The bound of one wait: `own`, cut to the time left until the deadline.
Clock::duration wait_bound(const RequestContext& ctx, Clock::duration own);

// Waits for the answer to `id` in `table`; nothing when the bound passes or
// the entry is cleared. An answer that lands as the time runs out wins.
template <typename T>
boost::asio::awaitable<std::optional<T>> await_answer(Pending<T>& table, const std::string& id,
                                                      common::AnswerSlot<T> slot, Clock::duration bound) {
  co_return co_await slot.wait_for(
      bound, [&table, &id] { return table.with([&](auto& t) { return t.erase(id) > 0; }); });
}

// The window's JSON answer to `event`, or "the Corvella window did not
// answer — try again in a moment".
boost::asio::awaitable<std::expected<boost::json::value, std::string>> window_round_trip(
    CoordState& st, CoordEnv& env, const RequestContext& ctx, std::string_view event,
    boost::json::value payload, Clock::duration timeout);

// The last `max` lines of a pane as its terminal view shows them; nothing
// when the window does not answer in time or has no view of the pane.
boost::asio::awaitable<std::optional<std::vector<std::string>>> request_screen(CoordState& st, CoordEnv& env,
                                                                               const RequestContext& ctx,
                                                                               const std::string& session_id,
                                                                               std::uint64_t max);

}  // namespace corvella::coord
