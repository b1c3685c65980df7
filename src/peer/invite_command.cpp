#include "peer/invite_command.hpp"

#include "common/file_read.hpp"
#include "common/unicode.hpp"
#include "config/store.hpp"
#include "coord/coord_state.hpp"
#include "peer/errors.hpp"
#include "peer/identity.hpp"
#include "peer/invite.hpp"
#include "peer/keys.hpp"
#include "peer/link_settings.hpp"
#include "peer/records.hpp"
#include "ssh/known_hosts.hpp"

#include <algorithm>

namespace corvella::peer {

namespace {

constexpr std::uint64_t kInviteLife = 600;
constexpr std::size_t kKnownHostsLimit = 16u << 20;
// The join page's address is a build setting, empty in this build: the
// one-time key then never travels in an address a web page's script reads.
constexpr std::string_view kJoinPage = "";

}  // namespace

std::vector<std::string> server_host_fps_in(std::string_view text, std::string_view host, std::uint16_t port) {
  const std::string key = std::string(host) + ":" + std::to_string(port);
  std::vector<std::string> out;
  while (!text.empty()) {
    const auto lf = text.find('\n');
    std::string_view line = text.substr(0, lf);
    text = lf == std::string_view::npos ? std::string_view() : text.substr(lf + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    const auto blank = line.find(' ');
    if (blank == std::string_view::npos) continue;
    const std::string_view first = line.substr(0, blank);
    if (first != key && !(first.starts_with(key) && first.size() > key.size() && first[key.size()] == ':')) continue;
    const std::string entry(common::trim_white_space(line.substr(blank + 1)));
    if (entry.empty() || std::find(out.begin(), out.end(), entry) != out.end()) continue;
    out.push_back(entry);
  }
  return out;
}

std::vector<std::string> server_host_fps(std::string_view host, std::uint16_t port) {
  auto text = common::read_whole_file(ssh::known_hosts_path(), kKnownHostsLimit);
  return text ? server_host_fps_in(*text, host, port) : std::vector<std::string>{};
}

boost::asio::awaitable<std::expected<boost::json::value, std::string>> peer_invite_body(
    std::shared_ptr<PeerState> state, MailboxServers servers, InviteArgs args) {
  // A table that could not be read is not written over with one link.
  if (auto why = state->read_failure()) co_return std::unexpected(*why);
  auto lead = state->deps.coord ? state->deps.coord->find_pane(args.leadSid) : std::nullopt;
  if (!lead || lead->kind == "peer") co_return std::unexpected(peer_err("noLead"));
  const std::string link_id = new_link_id();
  const std::uint64_t until = now_seconds() + kInviteLife;
  auto pair = generate_ed25519_key();
  if (!pair) co_return std::unexpected(pair.error());
  auto words = parse_ssh_public_key(pair->public_line);
  if (!words) co_return std::unexpected(key_encode_error());

  if (state->deps.lan_listen) co_await state->deps.lan_listen(state);
  Invite invite;
  invite.l = link_id;
  invite.k = pair->private_text;
  invite.e = until;
  invite.m = args.mouse;
  invite.ld = lead_name_of(*lead);
  if (auto info = state->lanInfo.copy(); info && !info->fp.empty()) {
    if (auto addr = lan_address()) {
      invite.la = *addr;
      invite.lp = info->port;
      invite.lf = info->fp;
    }
  }

  std::string server_name;
  if (!args.serverId.empty()) {
    auto params = servers.reach.server_params(args.serverId);
    if (!params) co_return std::unexpected(std::move(params.error()));
    if (auto store = config::read_store_file()) {
      for (const auto& s : store->servers)
        if (s.id == args.serverId) server_name = s.name;
    }
    invite.hk = server_host_fps(params->host, params->port);
    if (invite.hk.empty()) co_return std::unexpected(peer_err("noFingerprint"));
    auto made = co_await mbox_command(servers, args.serverId, link_id, "init " + std::to_string(until));
    if (!made) co_return std::unexpected(std::move(made.error()));
    auto allowed = co_await mbox_command(servers, args.serverId, link_id,
                                         "authorize invite " + words->type + " " + words->base64);
    if (!allowed) {
      // The box and perhaps the key are there already: take them away now,
      // or owe it when the server does not answer.
      auto removed = co_await mbox_command(servers, args.serverId, link_id, "remove");
      if (!removed) servers.owed->add(args.serverId, link_id);
      co_return std::unexpected(std::move(allowed.error()));
    }
    const auto given = args.address ? common::trim_white_space(*args.address) : std::string_view();
    invite.a = given.empty() ? params->host : std::string(given);
    invite.p = params->port;
    invite.u = params->user;
    invite.sn = server_name;
  }
  if (invite.a.empty() && invite.lp == 0) co_return std::unexpected(peer_err("noRoute"));
  invite.n = pc_name();

  LinkCfg cfg;
  cfg.linkId = link_id;
  cfg.role = "host";
  cfg.state = "inviting";
  cfg.myName = invite.n;
  cfg.serverId = args.serverId;
  cfg.serverName = server_name;
  cfg.leadName = invite.ld;
  cfg.leadSid = args.leadSid;
  cfg.mouse = args.mouse;
  cfg.until = until;
  cfg.invitePub = pair->public_line;
  cfg.created = now_seconds();
  start_link(cfg, state);
  co_await save_peers(state);

  const std::string code = encode_invite(invite);
  const bool lan_only = invite.a.empty();
  co_return boost::json::value(boost::json::object{
      {"linkId", link_id},
      {"link", kJoinPage.empty() ? std::string() : std::string(kJoinPage) + "#" + code},
      {"code", code},
      {"expiresAt", until * 1000},
      {"address", lan_only ? invite.la + " (같은 네트워크)" : invite.a},
      {"lanOnly", lan_only},
      {"lanAddr", invite.la}});
}

}  // namespace corvella::peer
