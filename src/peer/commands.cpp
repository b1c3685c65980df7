/*
 * Connects the `peer_*` command names to the functions that do their work, and starts the link
 * tasks. A handler reads its arguments from the call, fetches the shared PeerState where it needs
 * one, calls a body function and turns the outcome into a JSON value or an error string. Handlers
 * added with `add` answer directly; those added with `add_async` are coroutines that may suspend
 * in the body. start_peer_links creates the PeerState, spawns two background tasks on its executor
 * and returns the state.
 */
#include "commands/managed_state.hpp"
#include "peer/briefing.hpp"
#include "peer/ending.hpp"
#include "peer/identity.hpp"
#include "peer/invite.hpp"
#include "peer/invite_command.hpp"
#include "peer/join.hpp"
#include "peer/join_answer.hpp"
#include "peer/link_settings.hpp"
#include "peer/link_list.hpp"
#include "peer/peer.hpp"
#include "peer/remote/more.hpp"
#include "peer/remote/requests.hpp"
#include "peer/transport/letters.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

namespace corvella::peer {

namespace {

// Adapts a body that yields nothing on success: the answer is then JSON null, and the text of a
// failure is moved on unchanged.
commands::Result null_or_error(std::expected<void, std::string> done) {
  if (!done) return std::unexpected(std::move(done.error()));
  return boost::json::value(nullptr);
}

}  // namespace

void register_commands(commands::Registry& registry) {
  registry.add("peer_join_preview", [](const commands::Call& call) -> commands::Result {
    // Uses no PeerState, so a code can be previewed even where the links have not been started.
    auto preview = join_preview(call.args.text("code"), now_seconds());
    if (!preview) return std::unexpected(std::move(preview.error()));
    return boost::json::value(std::move(*preview));
  });
  registry.add("peer_me", [](const commands::Call&) -> commands::Result {
    return boost::json::value(boost::json::object{{"pcName", pc_name()}});
  });
  registry.add("peer_list", [](const commands::Call& call) -> commands::Result {
    auto state = call.state.get<PeerState>();
    if (!state) return std::unexpected(std::string("peer link not started"));
    // A state that exists but is not loaded yet answers with an error, so that the caller can tell
    // it from a link list that is really empty.
    if (!state->loaded) return std::unexpected(std::string("loading"));
    return boost::json::value(link_list(*state));
  });
  registry.add_async("peer_invite", [](const commands::Call& call) -> boost::asio::awaitable<commands::Result> {
    auto state = call.state.get<PeerState>();
    if (!state) co_return std::unexpected(std::string("peer link not started"));
    // The texts are copied into owned strings because the body is a coroutine and may suspend. A
    // missing serverId becomes an empty one.
    InviteArgs args{call.args.opt_text("serverId").value_or(""), std::string(call.args.text("leadSid")),
                    call.args.opt_text("address"), call.args.flag("mouse")};
    MailboxServers servers = state->deps.servers ? *state->deps.servers : MailboxServers{};
    // A call that names a server fails here when no servers are configured. One with an empty or
    // missing serverId goes on to peer_invite_body with the empty set made above.
    if (!args.serverId.empty() && !state->deps.servers)
      co_return std::unexpected(std::string("peer link not started"));
    co_return co_await peer_invite_body(state, std::move(servers), std::move(args));
  });
  registry.add("peer_join", [](const commands::Call& call) -> commands::Result {
    auto state = call.state.get<PeerState>();
    if (!state) return std::unexpected(std::string("peer link not started"));
    auto joined = peer_join_body(state, call.args.text("code"), call.args.text("pcName"),
                                 default_join_roads(state->deps.io));
    if (!joined) return std::unexpected(std::move(joined.error()));
    return boost::json::value(std::move(*joined));
  });
  registry.add_async("peer_join_answer", [](const commands::Call& call) -> boost::asio::awaitable<commands::Result> {
    auto state = call.state.get<PeerState>();
    co_return null_or_error(co_await peer_join_answer_body(state, std::string(call.args.text("linkId")),
                                                           call.args.flag("allow"), call.args.texts("emoji")));
  });
  registry.add_async("peer_remove", [](const commands::Call& call) -> boost::asio::awaitable<commands::Result> {
    // The state is not checked here: peer_remove_body itself answers a null one with "peer link
    // not started".
    auto state = call.state.get<PeerState>();
    co_return null_or_error(co_await peer_remove_body(state, std::string(call.args.text("linkId"))));
  });
  registry.add_async("peer_cancel_invite", [](const commands::Call& call) -> boost::asio::awaitable<commands::Result> {
    // Ends in the same removal as peer_remove, but only after peer_cancel_invite_body has found a
    // host link in the state "inviting"; anything else gives the noInvite error.
    auto state = call.state.get<PeerState>();
    co_return null_or_error(co_await peer_cancel_invite_body(state, std::string(call.args.text("linkId"))));
  });
  registry.add_async("peer_rename", [](const commands::Call& call) -> boost::asio::awaitable<commands::Result> {
    // This body yields a value on success, so it is answered directly; null_or_error would reduce
    // it to null.
    auto stored = co_await peer_rename_body(call.state.get<PeerState>(), std::string(call.args.text("linkId")),
                                            std::string(call.args.text("name")));
    if (!stored) co_return std::unexpected(std::move(stored.error()));
    co_return boost::json::value(std::move(*stored));
  });
  registry.add_async("peer_set_more", [](const commands::Call& call) -> boost::asio::awaitable<commands::Result> {
    co_return null_or_error(co_await peer_set_more_body(call.state.get<PeerState>(),
                                                        std::string(call.args.text("linkId")), call.args.flag("allow")));
  });
  registry.add_async("peer_lead_ready", [](const commands::Call& call) -> boost::asio::awaitable<commands::Result> {
    co_return null_or_error(co_await peer_lead_ready_body(
        call.state.get<PeerState>(), std::string(call.args.text("linkId")), std::string(call.args.text("sessionId")),
        std::string(call.args.text("name"))));
  });
  registry.add_async("peer_helper_ready", [](const commands::Call& call) -> boost::asio::awaitable<commands::Result> {
    co_return null_or_error(co_await peer_helper_ready_body(
        call.state.get<PeerState>(), std::string(call.args.text("linkId")), std::string(call.args.text("sessionId")),
        std::string(call.args.text("name")), call.args.flag("skip")));
  });
  registry.add_async("peer_screen", [](const commands::Call& call) -> boost::asio::awaitable<commands::Result> {
    auto screen = co_await peer_screen_body(call.state.get<PeerState>(), std::string(call.args.text("linkId")),
                                            std::string(call.args.text("sid")));
    if (!screen) co_return std::unexpected(std::move(screen.error()));
    co_return boost::json::value(std::move(*screen));
  });
  registry.add_async("peer_open_more", [](const commands::Call& call) -> boost::asio::awaitable<commands::Result> {
    auto opened = co_await peer_open_more_body(call.state.get<PeerState>(), std::string(call.args.text("pc")),
                                               std::string(call.args.text("leadSid")));
    if (!opened) co_return std::unexpected(std::move(opened.error()));
    co_return boost::json::value(std::move(*opened));
  });
  registry.add("peer_briefing", [](const commands::Call& call) -> commands::Result {
    auto state = call.state.get<PeerState>();
    if (!state) return std::unexpected(std::string("peer link not started"));
    // The configuration is looked up at each call and the text built from it anew, so nothing
    // needs refreshing here when a name or the mouse switch changes.
    auto cfg = link_cfg_of(state, std::string(call.args.text("linkId")));
    if (!cfg) return std::unexpected(std::string("peer.err.noLink"));
    return boost::json::value(mouse_note(*cfg));
  });
  registry.add("peer_take_deep_link", [](const commands::Call&) -> commands::Result {
    auto code = take_deep_link();
    // Having no code to hand over is a normal outcome, answered with null, so the caller can ask
    // at any time without handling an error.
    if (!code) return boost::json::value(nullptr);
    return boost::json::value(*code);
  });
}

std::shared_ptr<PeerState> start_peer_links(PeerDeps deps) {
  // `deps` is moved from here, so the lines below must reach the executor through
  // `state->deps.io`.
  auto state = std::make_shared<PeerState>(std::move(deps));
  // The start queue is taken while the arguments are evaluated, before either task is spawned.
  // Both tasks are detached: nobody awaits them, and an exception that ends one does not reach the
  // caller.
  boost::asio::co_spawn(state->deps.io, start_link_task(state, state->take_start_queue()),
                        boost::asio::detached);
  boost::asio::co_spawn(state->deps.io, peer_start_task(state), boost::asio::detached);
  return state;
}

}  // namespace corvella::peer
