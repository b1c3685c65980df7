#include "peer/join.hpp"

#include "commands/events.hpp"
#include "common/unicode.hpp"
#include "common/uuid.hpp"
#include "peer/briefing.hpp"
#include "peer/errors.hpp"
#include "peer/identity.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/json/array.hpp>

namespace corvella::peer {

namespace asio = boost::asio;

namespace {

constexpr std::string_view kDefaultHostName = "메인 PC";
constexpr std::string_view kDefaultHelperName = "도우미";

asio::awaitable<void> join_task(std::shared_ptr<PeerState> state, Invite invite, std::string pc_name, KeyPair keys,
                                JoinRoads roads) {
  const std::string link_id = invite.l;
  auto done = co_await peer_join_run(state, std::move(invite), std::move(pc_name), std::move(keys), std::move(roads));
  boost::json::object result{{"linkId", link_id}, {"ok", done.has_value()}};
  if (!done) result["error"] = done.error();
  if (state->deps.events) state->deps.events->emit("peer-join-result", boost::json::value(std::move(result)));
}

}  // namespace

JoinRoads default_join_roads(asio::any_io_executor pool, JoinLimits limits) {
  return {[pool, limits](Invite invite, Letter letter, Instant deadline) {
            return join_over_lan(pool, std::move(invite), std::move(letter), deadline, limits);
          },
          [pool, limits](Invite invite, Letter letter, Instant deadline) {
            return join_over_mailbox(pool, std::move(invite), std::move(letter), deadline, limits);
          }};
}

std::string join_pc_name(std::string_view asked, std::string_view own_name) {
  const std::string_view trimmed = common::trim_white_space(asked);
  if (trimmed.empty()) return std::string(own_name);
  std::string out;
  std::size_t pos = 0;
  for (std::size_t n = 0; n < 40 && pos < trimmed.size(); ++n) common::append_utf8(out, common::next_code_point(trimmed, pos));
  return out;
}

LinkCfg joined_link(const Invite& invite, const std::string& pc_name, const Letter& welcome, std::uint64_t now) {
  const auto& w = welcome.as_object();
  LinkCfg cfg;
  cfg.linkId = invite.l;
  cfg.role = "guest";
  cfg.state = "linked";
  cfg.name = invite.n.empty() ? std::string(kDefaultHostName) : invite.n;
  cfg.myName = pc_name;
  cfg.serverName = invite.sn;
  cfg.addr = invite.a;
  cfg.port = invite.p;
  cfg.user = invite.u;
  cfg.hostFps = invite.hk;
  cfg.leadName = invite.ld;
  const auto* helper = w.if_contains("helper");
  cfg.helperName = helper && helper->is_string() ? clean_text(helper->get_string(), 40) : std::string();
  if (cfg.helperName.empty()) cfg.helperName = std::string(kDefaultHelperName);
  const auto* mouse = w.if_contains("mouse");
  cfg.mouse = mouse && mouse->is_bool() ? mouse->get_bool() : invite.m;
  cfg.lanAddr = invite.la;
  cfg.lanPort = invite.lp;
  cfg.lanFp = invite.lf;
  cfg.created = now;
  return cfg;
}

namespace {

// Why the LAN road ended without an answer, as the person reads it. Only a
// road that never got a word from the main PC points at the network (the
// firewall note). The main PC takes the invite's one-time key only while
// the invite waits for its one join, so its refusal of that key, at the
// address and with the host key the invite names, says the invite is spent.
std::string lan_join_failure(const std::string& error) {
  if (error == peer_err("keyRefused")) return peer_err("inviteUsed");
  return peer_err("lanNotFoundFw", {error});
}

}  // namespace

asio::awaitable<std::expected<void, std::string>> peer_join_run(std::shared_ptr<PeerState> state, Invite invite,
                                                                std::string pc_name, KeyPair keys, JoinRoads roads) {
  const Letter letter = boost::json::object{
      {"k", "join"}, {"id", common::new_uuid_v4_hex()}, {"pc", pc_name}, {"pub", keys.public_line}, {"os", "linux"}};
  const Instant deadline = std::chrono::steady_clock::now() + kJoinWait;

  std::optional<JoinAnswer> answer;
  if (invite.lp != 0 && !invite.la.empty()) {
    auto lan = co_await roads.lan(invite, letter, deadline);
    if (lan) {
      answer = std::move(lan);
    } else if (invite.a.empty()) {
      co_return std::unexpected(lan_join_failure(lan.error()));
    }
  } else if (invite.a.empty()) {
    co_return std::unexpected(peer_err("noPath"));
  }
  if (!answer) answer = co_await roads.mailbox(invite, letter, deadline);
  if (!*answer) co_return std::unexpected(std::move(answer->error()));
  const Letter& reply = **answer;
  const auto* kind = reply.is_object() ? reply.as_object().if_contains("k") : nullptr;
  if (!kind || *kind != "welcome") co_return std::unexpected(peer_err("denied"));

  if (auto saved = save_link_key(invite.l, keys.private_text); !saved) co_return std::unexpected(saved.error());
  const LinkCfg cfg = joined_link(invite, pc_name, reply, now_seconds());
  start_link(cfg, state);
  co_await save_peers(state);
  if (state->deps.events)
    state->deps.events->emit("peer-open-helper",
                             boost::json::value(boost::json::object{{"linkId", cfg.linkId},
                                                                    {"hostName", cfg.name},
                                                                    {"leadName", cfg.leadName},
                                                                    {"name", cfg.helperName},
                                                                    {"named", false},
                                                                    {"briefing", mouse_note(cfg)}}));
  co_return std::expected<void, std::string>();
}

std::expected<boost::json::object, std::string> peer_join_body(std::shared_ptr<PeerState> state,
                                                               std::string_view code,
                                                               std::string_view pc_name_arg,
                                                               JoinRoads roads) {
  if (!state) return std::unexpected(std::string("peer link not started"));
  auto invite = decode_invite(code);
  if (!invite) return std::unexpected(std::move(invite.error()));
  const bool known = state->links.with([&](auto& table) { return table.contains(invite->l); });
  if (known) return std::unexpected(peer_err("alreadyJoined"));
  auto keys = generate_ed25519_key();
  if (!keys) return std::unexpected(std::move(keys.error()));
  boost::json::array emoji;
  for (auto& e : join_emoji(invite->l, keys->public_line)) emoji.emplace_back(e);
  std::string name = join_pc_name(pc_name_arg, pc_name());
  boost::json::object answer{{"linkId", invite->l}, {"emoji", std::move(emoji)}};
  asio::co_spawn(state->deps.io,
                 join_task(state, std::move(*invite), std::move(name), std::move(*keys), std::move(roads)),
                 asio::detached);
  return answer;
}

}  // namespace corvella::peer
