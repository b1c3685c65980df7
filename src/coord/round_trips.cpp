/*
 * Asks a question by emitting an event and suspends the coroutine until the answer comes or time
 * runs out. Both trips keep one order: take a request id, store an answer slot under it in a
 * pending table, emit the event with that id, then await the slot.
 */
#include "coord/round_trips.hpp"

#include <boost/asio/this_coro.hpp>

namespace corvella::coord {

namespace asio = boost::asio;
namespace bj = boost::json;

// With 8 seconds left, a step's own limit of 30 becomes 8.
Clock::duration wait_bound(const RequestContext& ctx, Clock::duration own) {
  return clamp_to_deadline(ctx, own);
}

asio::awaitable<std::expected<bj::value, std::string>> window_round_trip(CoordState& st, CoordEnv& env,
                                                                         const RequestContext& ctx,
                                                                         std::string_view event,
                                                                         bj::value payload,
                                                                         Clock::duration timeout) {
  const std::string id = st.next_request_id("cw");
  common::AnswerSlot<bj::value> slot(co_await asio::this_coro::executor);
  // Stored before the event is emitted, so that even an immediate answer finds its slot.
  st.pendingWindow.with([&](auto& t) { t.insert_or_assign(id, slot); });
  // The id travels only in an object payload; any other value is emitted unchanged.
  if (auto* o = payload.if_object()) (*o)["reqId"] = id;
  env.emit(event, payload);
  auto answer = co_await await_answer(st.pendingWindow, id, slot, wait_bound(ctx, timeout));
  if (!answer) co_return std::unexpected(std::string(kWindowDidNotAnswer));
  co_return std::move(*answer);
}

asio::awaitable<std::optional<std::vector<std::string>>> request_screen(CoordState& st, CoordEnv& env,
                                                                        const RequestContext& ctx,
                                                                        const std::string& session_id,
                                                                        std::uint64_t max) {
  const std::string id = st.next_request_id("sc");
  common::AnswerSlot<std::optional<std::vector<std::string>>> slot(co_await asio::this_coro::executor);
  st.pendingScreens.with([&](auto& t) { t.insert_or_assign(id, slot); });
  env.emit("coord-screen", bj::object{{"reqId", id}, {"sessionId", session_id}, {"max", max}});
  auto answer = co_await await_answer(st.pendingScreens, id, slot, wait_bound(ctx, st.timings.screen_wait));
  // The outer optional is empty when no answer came in time, the inner one when the answer itself
  // holds no screen. The caller sees nullopt for both.
  if (!answer) co_return std::nullopt;
  co_return std::move(*answer);
}

}  // namespace corvella::coord
