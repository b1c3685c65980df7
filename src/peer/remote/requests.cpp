#include "peer/remote/requests.hpp"

#include "coord/coord_state.hpp"
#include "coord/dispatch.hpp"
#include "coord/request_keys.hpp"
#include "peer/errors.hpp"
#include "peer/remote/presence.hpp"
#include "peer/transport/letters.hpp"

#include <algorithm>

namespace corvella::peer {

namespace asio = boost::asio;
namespace bj = boost::json;

namespace {

constexpr std::uint64_t kLongestWait = 3600;
constexpr std::string_view kFilesNotYet = "sending files between linked PCs is not available in this Corvella yet";

bool in(std::string_view op, std::initializer_list<std::string_view> ops) {
  return std::find(ops.begin(), ops.end(), op) != ops.end();
}

// What a linked PC may ask of this PC, by this PC's role on the link.
bool allowed_for(std::string_view role, std::string_view op) {
  if (role == "guest") return in(op, {"read", "prompt", "wait", "result", "close", "recv_files", "send_files"});
  return in(op, {"read", "prompt", "wait", "result", "recv_files"});
}

struct Target {
  std::string link;
  std::string sid;
};

std::optional<Target> split_entry(std::string_view id) {
  if (!id.starts_with(coord::kPeerCallerPrefix)) return std::nullopt;
  id.remove_prefix(coord::kPeerCallerPrefix.size());
  const auto colon = id.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  return Target{std::string(id.substr(0, colon)), std::string(id.substr(colon + 1))};
}

class LinkRoad final : public coord::PeerRoad {
 public:
  explicit LinkRoad(std::weak_ptr<PeerState> state) : state_(std::move(state)) {}
  asio::awaitable<bj::value> peer_request(coord::RequestContext ctx, bj::object request, coord::CoordPane entry,
                                          std::string from) override {
    co_return co_await corvella::peer::peer_request(state_.lock(), std::move(ctx), std::move(request),
                                                    std::move(entry), std::move(from));
  }
  std::vector<std::string> linked_pcs() override { return corvella::peer::linked_pcs(state_.lock()); }

 private:
  std::weak_ptr<PeerState> state_;
};

std::optional<std::uint64_t> whole_budget(const bj::value* v) {
  if (!v) return std::nullopt;
  if (v->is_uint64()) return v->get_uint64();
  if (v->is_int64() && v->get_int64() >= 0) return static_cast<std::uint64_t>(v->get_int64());
  return std::nullopt;
}

}  // namespace

RequestTimes request_times(std::optional<std::chrono::steady_clock::duration> left) {
  std::uint64_t remaining = kLongestWait;
  if (left) {
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(*left).count();
    remaining = std::min<std::uint64_t>(secs > 0 ? static_cast<std::uint64_t>(secs) : 0, kLongestWait);
  }
  const std::uint64_t wait = std::max<std::uint64_t>(remaining, 5);
  return {wait, std::max<std::uint64_t>(wait - 4, 3)};
}

asio::awaitable<bj::value> peer_request(std::shared_ptr<PeerState> state, coord::RequestContext ctx,
                                        bj::object request, coord::CoordPane entry, std::string from) {
  if (!state) co_return error_reply("peer link not started");
  const auto where = split_entry(entry.sessionId);
  if (!where) co_return error_reply("bad stand-in");
  struct Seen {
    std::string name, helperName, helperSid;
    bool online = false;
  };
  const auto seen = state->links.with([&](auto& table) -> std::optional<Seen> {
    auto it = table.find(where->link);
    if (it == table.end()) return std::nullopt;
    const Link& link = it->second;
    return Seen{link.cfg.name, link.cfg.helperName, link.helperSid,
                link.status == "online" || link.carrier.has_value()};
  });
  if (!seen) co_return error_reply("that PC is no longer linked");
  if (!seen->online) {
    bj::object reply = error_reply("'" + seen->name +
                                   "' PC 와 연결이 끊겨 있습니다 — 다시 붙으면 다시 시도하세요 (Corvella 사이드바 '연결된 PC')");
    reply["code"] = peer_err("peerOffline", {seen->name});
    co_return reply;
  }
  std::string from_name;
  if (!seen->helperName.empty() && !seen->helperSid.empty() && seen->helperSid == from) {
    from_name = seen->helperName;
  } else if (state->deps.coord) {
    if (auto pane = state->deps.coord->find_pane(from)) from_name = pane->name;
  }
  if (from.starts_with(coord::kPeerCallerPrefix)) co_return error_reply("requests do not hop across more than one PC");
  const RequestTimes times = request_times(coord::time_left(ctx));
  const std::string op = coord::get_str_field(request, "op");
  if (op == "send" || op == "fetch") co_return error_reply(kFilesNotYet);

  request["target"] = where->sid;
  request["from"] = from;
  bj::object letter{{"req", std::move(request)}, {"fromName", from_name}, {"budget", times.budget}};
  auto reply = co_await ask_on_link(state, where->link, std::move(letter), std::chrono::seconds(times.wait));
  if (reply) {
    // The other PC names the pane as it knows it; the caller knows it by the entry's name.
    if (reply->contains("name")) (*reply)["name"] = entry.name;
    co_return std::move(*reply);
  }
  if (reply.error()) co_return error_reply(link_closed_text(*reply.error()));
  const std::string wait = std::to_string(times.wait);
  bj::object late = error_reply("'" + seen->name + "' PC 가 " + wait + "초 안에 답하지 않았습니다");
  late["code"] = peer_err("noReply", {seen->name, wait});
  co_return late;
}

asio::awaitable<std::expected<std::string, std::string>> peer_screen_body(std::shared_ptr<PeerState> state,
                                                                         std::string link_id, std::string sid) {
  if (!state) co_return std::unexpected(std::string("peer link not started"));
  auto& coord = state->deps.coord;
  const auto entry = coord ? coord->find_pane(remote_pane_id(link_id, sid)) : std::nullopt;
  if (!entry) co_return std::unexpected(peer_err("tabGone"));
  const auto cfg = link_cfg_of(state, link_id);
  if (!cfg) co_return std::unexpected(peer_err("noLinkThat"));
  const auto reachable = state->links.with([&](auto& table) -> std::optional<std::string> {
    auto it = table.find(link_id);
    if (it == table.end()) return std::nullopt;
    if (it->second.status != "online" && !it->second.carrier) return std::nullopt;
    return it->second.helperSid;
  });
  if (!reachable) co_return std::unexpected(peer_err("peerOffline", {cfg->name}));
  std::optional<coord::CoordPane> own;
  if (cfg->role == "host") {
    own = find_link_pane(state, link_id);
  } else if (!reachable->empty()) {
    own = coord->find_pane(*reachable);
    if (own && own->kind == "peer") own.reset();
  }
  if (!own) co_return std::unexpected(peer_err("noLocalTab"));
  coord::RequestContext ctx;
  ctx.deadline = coord::Clock::now() + std::chrono::seconds(13);
  bj::object read{{"op", "read"}, {"tail", 60}, {"new", false}, {"raw", false}, {"grep", ""}};
  const bj::value reply = co_await peer_request(state, ctx, std::move(read), *entry, own->sessionId);
  const bj::object* obj = reply.if_object();
  if (!obj) co_return std::unexpected(peer_err("readFail"));
  if (const auto* ok = obj->if_contains("ok"); ok && ok->is_bool() && ok->get_bool()) {
    const auto* output = obj->if_contains("output");
    co_return output && output->is_string() ? std::string(output->get_string()) : std::string();
  }
  for (const char* key : {"code", "error"})
    if (const auto* v = obj->if_contains(key))
      co_return std::unexpected(v->is_string() ? std::string(v->get_string()) : peer_err("readFail"));
  co_return std::unexpected(peer_err("readFail"));
}

std::vector<std::string> linked_pcs(const std::shared_ptr<PeerState>& state) {
  std::vector<std::string> names;
  if (!state) return names;
  state->links.with([&](auto& table) {
    for (const auto& [id, link] : table)
      if (link.cfg.role == "host" && link.cfg.state == "linked") names.push_back(link.cfg.name);
  });
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

std::shared_ptr<coord::PeerRoad> make_peer_road(std::shared_ptr<PeerState> state) {
  return std::make_shared<LinkRoad>(state);
}

asio::awaitable<bj::value> handle_peer_request(std::shared_ptr<PeerState> state,
                                               std::shared_ptr<coord::CoordEnv> env, std::string link_id,
                                               Letter letter) {
  const auto cfg = link_cfg_of(state, link_id);
  if (!cfg) co_return error_reply("link gone");
  if (cfg->state != "linked") co_return error_reply("this PC has not finished joining");
  const bj::object* envelope = letter.if_object();
  const bj::value* req = envelope ? envelope->if_contains("req") : nullptr;
  if (!req) co_return error_reply("empty request");
  bj::value request = *req;
  const bj::object no_keys;
  const bj::object& fields = request.is_object() ? request.get_object() : no_keys;
  const std::string op = coord::get_str_field(fields, "op");

  if (op == "more" || op == "more_cancel") {
    if (cfg->role != "guest") co_return error_reply("only the PC that was invited opens helpers");
    if (op == "more") co_return error_reply("more helper tabs are not available in this Corvella yet");
    const std::string child = coord::get_str_field(fields, "link");
    const bool ours = state->links.with([&](auto& table) {
      auto it = table.find(child);
      return it != table.end() && it->second.cfg.parent == link_id && it->second.cfg.role == "guest";
    });
    if (ours) co_await drop_link(state, child);
    co_return bj::object{{"ok", true}};
  }

  const std::string target = coord::get_str_field(fields, "target");
  const std::string from = coord::get_str_field(fields, "from");
  auto& coord = state->deps.coord;
  const auto pane = coord ? coord->find_pane(target) : std::nullopt;
  if (!pane || pane->kind == "peer") co_return error_reply("that tab is not open on the other PC any more");
  if (!allowed_for(cfg->role, op)) {
    if (op == "send_files")
      co_return error_reply(
          "a helper cannot fetch files from its lead's PC — ask the lead to `corvella send` them to you");
    co_return error_reply("'" + op + "' does not reach across PCs yet");
  }
  bool own = false;
  if (cfg->role == "guest") {
    const std::string helper = state->links.with([&](auto& table) {
      auto it = table.find(link_id);
      return it == table.end() ? std::string() : it->second.helperSid;
    });
    own = !helper.empty() && helper == target;
  } else {
    const auto lead = find_link_pane(state, link_id);
    own = lead && lead->sessionId == target;
  }
  if (!own) co_return error_reply("no such pane, or it is not yours to address");

  const std::string caller = remote_pane_id(link_id, from);
  if (!coord->find_pane(caller)) {
    const bj::value* named = envelope->if_contains("fromName");
    const std::string from_name = named && named->is_string() ? std::string(named->get_string()) : "lead";
    coord::CoordPane entry{.sessionId = caller,
                           .name = cfg->name + ":" + from_name,
                           .kind = "peer",
                           .lead = cfg->role == "host" ? target : std::string(),
                           .serverId = link_id,
                           .allowed = true};
    coord->panes.with([&](auto& registry) { registry.insert_or_assign(caller, std::move(entry)); });
    if (cfg->role == "guest") {
      coord->untie_link(link_id);
      coord->tie_helper(target, caller);
    }
  }
  if (op == "recv_files" || op == "send_files") co_return error_reply(kFilesNotYet);

  if (request.is_object()) {
    request.get_object()["from"] = caller;
    request.get_object().erase("budget");
  }
  const auto budget = whole_budget(envelope->if_contains("budget"));
  co_return co_await coord::handle_peer_coord_request(*coord, *env, std::move(request), budget);
}

}  // namespace corvella::peer
