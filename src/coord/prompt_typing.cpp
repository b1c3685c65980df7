/*
 * Sends a prompt as two inputs, the text and then Enter, and polls a pane before and after one.
 * The polls sleep between looks instead of blocking a thread, and their pace comes from
 * st.timings.
 */
#include "coord/prompt_typing.hpp"

#include "coord/sleep.hpp"

namespace corvella::coord {

namespace asio = boost::asio;
namespace bj = boost::json;

asio::awaitable<std::expected<void, TypeFailure>> type_in_turn(const InputPass& pass, CoordState& st,
                                                               CoordEnv& env, TypingTurn turn,
                                                               std::string session_id, std::string text) {
  // type_for_window passes on a turn it has not waited for, so the wait has to be here as well.
  co_await turn.reached();
  if (auto sent = env.send_input(pass, session_id, std::move(text)); !sent)
    co_return std::unexpected(TypeFailure{"", sent.error()});
  // The agent's input box takes the text before the Enter arrives.
  co_await sleep_for(st.timings.enter_pause);
  // By now the text is in the pane, so the stage is "typed": sending the whole prompt again would
  // enter the text twice.
  if (auto enter = env.send_input(pass, session_id, "\r"); !enter)
    co_return std::unexpected(TypeFailure{"typed", "the text was typed but its Enter could not be sent (" +
                                                       enter.error() +
                                                       ") — it is sitting unsent in the pane's input"});
  co_return std::expected<void, TypeFailure>{};
}

asio::awaitable<ReadyWait> wait_until_ready(CoordState& st, const std::string& session_id,
                                            Clock::duration timeout) {
  const auto start = Clock::now();
  bool seen = false;
  for (;;) {
    // No value means the pane is not registered. Before it was first seen that just means keep
    // polling; afterwards it means gone.
    const auto ready = st.pane_ready(session_id);
    if (ready && *ready) co_return ReadyWait::ready;
    if (ready)
      seen = true;
    else if (seen)
      co_return ReadyWait::gone;
    // Tested after the readiness check, so even a zero timeout gets one look.
    if (Clock::now() - start >= timeout) co_return ReadyWait::timed_out;
    co_await sleep_for(st.timings.poll);
  }
}

asio::awaitable<bool> wait_for_echo(CoordState& st, CoordEnv& env, const std::string& session_id) {
  for (int i = 0; i < st.timings.echo_checks; ++i) {
    if (!env.input_unanswered_for(session_id)) co_return true;
    co_await sleep_for(st.timings.echo_interval);
  }
  co_return false;
}

}  // namespace corvella::coord
