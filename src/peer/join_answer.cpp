#include "peer/join_answer.hpp"

#include "commands/events.hpp"
#include "peer/errors.hpp"
#include "peer/invite.hpp"
#include "peer/owed.hpp"
#include "peer/remote/presence.hpp"
#include "peer/transport/letters.hpp"
#include "peer/transport/mbox_commands.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/json/array.hpp>

namespace corvella::peer {

namespace asio = boost::asio;

namespace {

constexpr std::string_view kProposedHelperName = "도우미";

void emit_ask_again(const PeerState& state, const std::string& link_id, const JoinAsk& ask,
                    const std::vector<std::string>& pictures, const std::string& os) {
  if (!state.deps.events) return;
  boost::json::array emoji;
  for (const auto& p : pictures) emoji.emplace_back(p);
  state.deps.events->emit("peer-join-ask", boost::json::value(boost::json::object{
                                               {"linkId", link_id}, {"guestName", ask.name}, {"emoji", std::move(emoji)}, {"os", os}}));
}

// The join's own connection keeps the link; any other carrier is let go,
// so the answer leaves the way the join came or by the mailbox.
void keep_only_join_carrier(const std::shared_ptr<PeerState>& state, const std::string& link_id,
                            std::uint64_t join_carrier) {
  auto shown = state->links.with([&](auto& table) -> std::optional<std::pair<std::string, std::string>> {
    auto it = table.find(link_id);
    if (it == table.end() || !it->second.carrier || it->second.carrier->id == join_carrier) return std::nullopt;
    Link& link = it->second;
    link.carrier->stop.raise();
    link.carrier.reset();
    link.route = "ssh";
    return std::make_pair(link.carrierStatus, link.carrierError);
  });
  if (shown) set_link_online(state, link_id, shown->first, shown->second);
}

}  // namespace

std::vector<std::pair<std::string, std::string>> stale_links_of_same_pc(
    const std::unordered_map<std::string, Link>& table, const std::string& link_id, const std::string& name,
    std::uint64_t now_ms, std::uint64_t started_at) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& [id, link] : table) {
    if (id == link_id || link.cfg.role != "host" || link.cfg.name != name || link.status == "online") continue;
    const std::uint64_t since = std::max(link.lastSeen, started_at);
    if (now_ms > since && now_ms - since > kStaleLinkMs) out.emplace_back(id, link.cfg.serverId);
  }
  return out;
}

asio::awaitable<std::expected<void, std::string>> peer_join_answer_body(std::shared_ptr<PeerState> state,
                                                                        std::string link_id, bool allow,
                                                                        std::vector<std::string> emoji,
                                                                        EndingTimings timings) {
  if (!state) co_return std::unexpected(std::string("peer link not started"));
  struct Found {
    LinkCfg cfg;
    std::optional<JoinAsk> ask;
    std::uint64_t carrier = 0;
  };
  auto found = state->links.with([&](auto& table) -> std::optional<Found> {
    auto it = table.find(link_id);
    if (it == table.end()) return std::nullopt;
    return Found{it->second.cfg, it->second.joinAsk, it->second.joinCarrier};
  });
  if (!found) co_return std::unexpected(peer_err("noInvite"));
  if (!found->ask) co_return std::unexpected(peer_err("noJoin"));
  const JoinAsk ask = *found->ask;
  const LinkCfg& cfg = found->cfg;
  const auto pictures = join_emoji(link_id, ask.pub);
  if (allow && emoji != pictures) {
    emit_ask_again(*state, link_id, ask, pictures, cfg.joinOs);
    co_return std::unexpected(peer_err("joinChanged"));
  }
  keep_only_join_carrier(state, link_id, found->carrier);

  if (!allow) {
    (void)send_letter(state, link_id, boost::json::object{{"k", "deny"}});
    asio::co_spawn(state->deps.io, remove_link_later(state, link_id, cfg.serverId, timings), asio::detached);
    co_return std::expected<void, std::string>();
  }

  const auto key = parse_ssh_public_key(ask.pub);
  if (!key) co_return std::unexpected(std::string("bad key"));
  if (!cfg.serverId.empty()) {
    auto authorized =
        co_await host_mbox_verb(state, cfg.serverId, link_id, "authorize guest " + key->type + " " + key->base64);
    if (!authorized) {
      emit_ask_again(*state, link_id, ask, pictures, cfg.joinOs);
      co_return std::unexpected(std::move(authorized.error()));
    }
  }
  state->links.with([&](auto& table) {
    auto it = table.find(link_id);
    if (it == table.end()) return;
    LinkCfg& made = it->second.cfg;
    made.state = "linked";
    made.name = ask.name;
    made.guestPub = ask.pub;
    made.invitePub.clear();
    made.joinName.clear();
    made.joinPub.clear();
    made.joinOs.clear();
    it->second.joinAsk.reset();
  });
  co_await save_peers(state);
  if (state->deps.lan_listen) co_await state->deps.lan_listen(state);

  auto stale = state->links.with([&](auto& table) {
    return stale_links_of_same_pc(table, link_id, ask.name, now_ms(), state->startedAt);
  });
  for (auto& [id, server] : stale) {
    if (!server.empty()) (void)co_await remove_mailbox_or_owe(state, server, id);
    co_await drop_link(state, id);
  }

  auto welcomed = send_letter(state, link_id,
                              boost::json::object{{"k", "welcome"},
                                                  {"host", cfg.myName},
                                                  {"lead", cfg.leadName},
                                                  {"mouse", cfg.mouse},
                                                  {"helper", kProposedHelperName}});
  if (!welcomed) {
    // The guest never learns it joined: its key must not stay let in.
    asio::co_spawn(state->deps.io, remove_link_later(state, link_id, cfg.serverId, timings), asio::detached);
    co_return std::unexpected(std::move(welcomed.error()));
  }
  co_await send_presence(state, link_id);
  emit_peer_changed(*state);
  co_return std::expected<void, std::string>();
}

}  // namespace corvella::peer
