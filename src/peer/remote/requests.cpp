#include "peer/remote/requests.hpp"

#include "common/unicode.hpp"
#include "coord/approval.hpp"
#include "coord/coord_state.hpp"
#include "coord/dispatch.hpp"
#include "coord/request_keys.hpp"
#include "coord/transfer_side.hpp"
#include "peer/errors.hpp"
#include "peer/identity.hpp"
#include "peer/pc_label.hpp"
#include "peer/remote/landing.hpp"
#include "peer/remote/letter_files.hpp"
#include "peer/remote/more.hpp"
#include "peer/remote/presence.hpp"
#include "peer/remote/served_files.hpp"
#include "peer/transport/letters.hpp"
#include "platform/home.hpp"
#include "transfer/staging.hpp"

#include <algorithm>
#include <filesystem>
#include <functional>

namespace corvella::peer {

namespace asio = boost::asio;
namespace bj = boost::json;

namespace {

constexpr std::uint64_t kLongestWait = 3600;
// A file request may first read or write many files on the other PC.
constexpr std::uint64_t kFileWaitAtLeast = 60;
// One transfer between linked PCs travels whole in one letter.
constexpr std::uint64_t kLetterFilesLimit = 50'331'648;
// The other PC's words for the folder a fetch goes to, as its card shows them.
constexpr std::size_t kIntoLimit = 4096;
constexpr std::string_view kFilesNotYet =
    "sending files between linked PCs is not available in this Corvella yet";

bool in(std::string_view op, std::initializer_list<std::string_view> ops) {
  return std::find(ops.begin(), ops.end(), op) != ops.end();
}

// What a linked PC may ask of this PC, by this PC's role on the link.
bool allowed_for(std::string_view role, std::string_view op) {
  if (role == "guest")
    return in(op, {"read", "prompt", "wait", "result", "close", "recv_files", "send_files"});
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
  asio::awaitable<bj::value> peer_request(coord::CoordEnv& env, coord::RequestContext ctx, bj::object request,
                                          coord::CoordPane entry, std::string from) override {
    co_return co_await corvella::peer::peer_request(state_.lock(), &env, std::move(ctx), std::move(request),
                                                    std::move(entry), std::move(from));
  }
  std::vector<std::string> linked_pcs() override { return corvella::peer::linked_pcs(state_.lock()); }
  asio::awaitable<bj::value> open_more(std::string pc, std::string lead_sid) override {
    auto opened = co_await peer_open_more_body(state_.lock(), std::move(pc), std::move(lead_sid));
    // The agent reads it, not the window: a sentence, not a code.
    if (!opened) co_return error_reply(agent_error_text(opened.error()));
    opened->emplace("ok", true);
    co_return std::move(*opened);
  }

 private:
  std::weak_ptr<PeerState> state_;
};

void remove_folder(const std::string& folder) {
  if (folder.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
}

bj::object files_reply(const coord::TransferOutcome& done) {
  bj::array files;
  for (const auto& f : done.files) files.emplace_back(bj::object{{"path", f.path}, {"bytes", f.bytes}});
  return bj::object{{"ok", true},          {"dest", done.dest},   {"files", std::move(files)},
                    {"count", done.count}, {"bytes", done.bytes}, {"same_host", false}};
}

// What a card shows of a path must be what is read or written: the file
// system reads a name only up to a NUL. Such a request is refused before
// anything is staged or asked; any other character is a legal name and the
// card shows it by name.
std::optional<std::string> cut_path_refusal(const bj::object& request) {
  std::vector<std::string> texts = coord::get_str_items(request, "paths");
  texts.push_back(coord::get_str_field(request, "to"));
  if (const bj::value* items = request.if_contains("items"); items && items->is_array())
    for (const bj::value& item : items->get_array())
      if (const bj::object* o = item.if_object()) texts.push_back(coord::get_str_field(*o, "rel"));
  for (const auto& text : texts)
    if (path_is_cut(text)) return "a NUL cuts this path short: \"" + show_hidden_chars(text) + "\"";
  return std::nullopt;
}

bj::array items_json(const std::vector<coord::StagedItem>& items) {
  bj::array out;
  for (const auto& item : items) out.emplace_back(bj::object{{"rel", item.rel}, {"b64", item.b64}});
  return out;
}

constexpr std::string_view kLinkEnded = "that PC is no longer linked — none of these files were kept";

// Files a copy wrote, taken back, with the folders it made for them that
// are left empty; `dest` itself stays.
void take_back(const coord::TransferOutcome& done) {
  const std::filesystem::path dest(done.dest);
  for (const auto& f : done.files) {
    std::error_code ignored;
    std::filesystem::remove(f.path, ignored);
    for (auto dir = std::filesystem::path(f.path).parent_path();
         !dest.empty() && dir.native().starts_with(dest.native() + "/"); dir = dir.parent_path())
      if (!std::filesystem::remove(dir, ignored)) break;  // not empty: another file's
  }
}

// Writes the items into a staging folder and copies them to `into`,
// named as coming from `sender`; the folder never outlives the copy.
// `approve` may stop the copy once its plan is known. Once `stopped` says
// the link no longer carries the transfer, nothing of it is kept: the
// answer says so, and files already copied are taken back.
asio::awaitable<bj::value> deliver_files(
    coord::CoordEnv& env, bj::array items, std::string sender, coord::TransferSide into, std::string to,
    std::function<asio::awaitable<std::optional<std::string>>(const coord::PlannedTransfer&)> approve,
    std::function<bool()> stopped) {
  auto unpacked = co_await unpack_letter_files(env.blocking_executor(), std::move(items));
  if (!unpacked) co_return error_reply(unpacked.error());
  struct Remover {
    std::string folder;
    ~Remover() { remove_folder(folder); }
  } remover{unpacked->folder};
  if (stopped()) co_return error_reply(kLinkEnded);
  coord::TransferSide from{unpacked->folder, std::move(sender), std::nullopt};
  auto preparing = env.prepare_transfer(std::move(from), std::move(into), std::move(unpacked->tops),
                                        std::move(to), kLetterFilesLimit);
  auto planned = co_await std::move(preparing);
  if (!planned) co_return error_reply(planned.error());
  if (approve) {
    if (auto refused = co_await approve(**planned)) co_return error_reply(*refused);
  }
  if (stopped()) co_return error_reply(kLinkEnded);
  auto running = env.run_transfer(std::move(*planned));
  auto done = co_await std::move(running);
  if (!done) co_return error_reply(done.error());
  if (stopped()) {
    take_back(*done);
    co_return error_reply(kLinkEnded);
  }
  co_return files_reply(*done);
}

// The file request exchange: no budget travels, and the wait is longer.
asio::awaitable<bj::value> request_with_timeout(std::shared_ptr<PeerState> state, std::string link_id,
                                                std::string from, std::string from_name, bj::object request,
                                                std::uint64_t wait) {
  bj::object letter{
      {"req", std::move(request)}, {"fromName", std::move(from_name)}, {"from", std::move(from)}};
  auto reply = co_await ask_on_link(state, link_id, std::move(letter),
                                    std::chrono::seconds(std::max(wait, kFileWaitAtLeast)));
  if (reply) co_return std::move(*reply);
  if (reply.error()) co_return error_reply(link_closed_text(*reply.error()));
  co_return error_reply("the other PC did not answer in time");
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

asio::awaitable<bj::value> peer_request(std::shared_ptr<PeerState> state, coord::CoordEnv* env,
                                        coord::RequestContext ctx, bj::object request, coord::CoordPane entry,
                                        std::string from) {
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
    return Seen{pc_label_of(table, where->link), link.cfg.helperName, link.helperSid,
                link.status == "online" || link.carrier.has_value()};
  });
  if (!seen) co_return error_reply("that PC is no longer linked");
  if (!seen->online)
    co_return state->links.with([&](auto& table) { return link_offline_reply(table, where->link); });
  std::string from_name;
  if (!seen->helperName.empty() && !seen->helperSid.empty() && seen->helperSid == from) {
    from_name = seen->helperName;
  } else if (state->deps.coord) {
    if (auto pane = state->deps.coord->find_pane(from)) from_name = pane->name;
  }
  if (from.starts_with(coord::kPeerCallerPrefix))
    co_return error_reply("requests do not hop across more than one PC");
  const RequestTimes times = request_times(coord::time_left(ctx));
  const std::string op = coord::get_str_field(request, "op");
  if (op == "send" || op == "fetch") {
    if (!env) co_return error_reply(kFilesNotYet);
    const auto caller = state->deps.coord ? state->deps.coord->find_pane(from) : std::nullopt;
    if (!caller) co_return error_reply("this pane is not known to Corvella");
    auto mine = coord::transfer_endpoint(*caller);
    if (!mine) co_return error_reply(mine.error());
    if (auto refused = cut_path_refusal(request)) co_return error_reply(*refused);
    std::vector<std::string> paths = coord::get_str_items(request, "paths");
    const std::string to = coord::get_str_field(request, "to");
    if (op == "send") {
      auto staging = env->stage_files(std::move(*mine), std::move(paths));
      auto staged = co_await std::move(staging);
      if (!staged) co_return error_reply(staged.error());
      // The items are in memory: the folder is not needed any more.
      remove_folder(staged->folder);
      bj::object files{{"op", "recv_files"},
                       {"target", where->sid},
                       {"from", from},
                       {"items", items_json(staged->items)},
                       {"to", to}};
      co_return co_await request_with_timeout(state, where->link, from, from_name, std::move(files),
                                              times.wait);
    }
    bj::array wanted;
    for (auto& p : paths) wanted.emplace_back(std::move(p));
    // The helper's card names where the files would go: the folder asked for here, or none for the inbox.
    bj::object ask{{"op", "send_files"},
                   {"target", where->sid},
                   {"from", from},
                   {"paths", std::move(wanted)},
                   {"into", common::trim_white_space(to)}};
    bj::value reply =
        co_await request_with_timeout(state, where->link, from, from_name, std::move(ask), times.wait);
    const bj::object* got = reply.if_object();
    const bj::value* ok = got ? got->if_contains("ok") : nullptr;
    if (!ok || !ok->is_bool() || !ok->get_bool()) co_return reply;
    const bj::value* items = got->if_contains("items");
    if (!items || !items->is_array() || items->get_array().empty())
      co_return error_reply("nothing came back");
    const bj::value* name = got->if_contains("name");
    std::string tab = name && name->is_string() ? clean_pane_name(name->get_string()) : std::string();
    if (tab.empty()) tab = "peer";
    std::string sender = state->links.with(
        [&](auto& table) { return linked_inbox_sender(table, where->link, tab, InboxRoad::fetched); });
    const std::function<asio::awaitable<std::optional<std::string>>(const coord::PlannedTransfer&)> no_card;
    // A link removed meanwhile keeps nothing of what came over it.
    const std::function<bool()> link_gone = [state, link = where->link] {
      return state->links.with([&](auto& table) { return !table.contains(link); });
    };
    co_return co_await deliver_files(*env, items->get_array(), std::move(sender), std::move(*mine), to,
                                     no_card, link_gone);
  }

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
  late["code"] =
      state->links.with([&](auto& table) { return pc_error(table, where->link, "noReply", {wait}); });
  co_return late;
}

asio::awaitable<std::expected<std::string, std::string>> peer_screen_body(std::shared_ptr<PeerState> state,
                                                                          std::string link_id,
                                                                          std::string sid) {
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
  if (!reachable) {
    co_return std::unexpected(
        state->links.with([&](auto& table) { return pc_error(table, link_id, "peerOffline"); }));
  }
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
  const bj::value reply = co_await peer_request(state, nullptr, ctx, std::move(read), *entry, own->sessionId);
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

namespace {

// The files of a request from a linked PC, to or from this PC's own tab of
// the link. Writing into a named folder, or reading any file, is the
// person's to allow here, as it is for a local send or fetch; files that
// land in the tab's inbox ask nothing.
asio::awaitable<bj::value> serve_files(std::shared_ptr<PeerState> state, std::shared_ptr<coord::CoordEnv> env,
                                       LinkCfg cfg, std::string op, bj::value request, coord::CoordPane pane,
                                       coord::PeerAsker asker, bool tie_trusted,
                                       std::shared_ptr<coord::Requester> link_asks) {
  if (request.is_object())
    if (auto refused = cut_path_refusal(request.get_object())) co_return error_reply(*refused);
  bool asked_folder = false;
  if (cfg.role == "host" && request.is_object()) {
    const bj::value* to = request.get_object().if_contains("to");
    // A helper's files always land in the inbox on the lead's PC.
    asked_folder = to && to->is_string() && !to->get_string().empty();
    request.get_object().erase("to");
  }
  const bj::object no_keys;
  const bj::object& fields = request.is_object() ? request.get_object() : no_keys;
  const std::string sender = state->links.with(
      [&](auto& table) { return linked_inbox_sender(table, cfg.linkId, asker.tab, InboxRoad::sent_here); });
  auto endpoint = coord::transfer_endpoint(pane);
  if (!endpoint) co_return error_reply(endpoint.error());
  auto& st = *state->deps.coord;
  // The card says what would move: the files as they are read or written,
  // how many and how many bytes.
  auto ask_person = [&](std::string kind, std::string dest,
                        const CardFiles& files) -> asio::awaitable<std::optional<std::string>> {
    bj::array shown;
    for (const auto& n : files.names) shown.emplace_back(n);
    bj::object card{{"op", kind},
                    {"name", pane.name},
                    {"cwd", ""},
                    {"agent", ""},
                    {"text", ""},
                    {"fromName", kind == "send" ? sender : pane.name},
                    {"toName", kind == "send" ? pane.name : sender},
                    {"dest", std::move(dest)},
                    {"count", files.count},
                    {"bytes", files.bytes},
                    {"names", std::move(shown)}};
    coord::RequestContext ctx;
    ctx.peer_origin = true;
    ctx.peer_tie_trusted = tie_trusted;
    ctx.peer_asker = asker;
    ctx.requester = link_asks;
    // A fetch is the lead's from its own helper here; a send asks only for a
    // named folder, the sender's choice of where to write, which no tie covers.
    coord::GateRequest gate{.key = kind + ":" + pane.sessionId, .tied = kind == "fetch"};
    auto outcome = co_await coord::request_approval(st, *env, ctx, std::move(gate), std::move(card));
    if (outcome.allowed) co_return std::nullopt;
    co_return outcome.message;
  };

  bj::value answer;
  if (op == "recv_files") {
    const bj::value* items = fields.if_contains("items");
    bj::array list = items && items->is_array() ? items->get_array() : bj::array{};
    std::string to = coord::get_str_field(fields, "to");
    std::function<asio::awaitable<std::optional<std::string>>(const coord::PlannedTransfer&)> approve;
    if (!common::trim_white_space(to).empty()) {
      // The other PC chose where to write here: the folder as this disk has
      // it, and only the helper's own or the inbox.
      if (endpoint->serverId)
        co_return error_reply(
            "a named folder is taken only for a helper tab on this PC itself — leave out --to");
      const std::filesystem::path home = state->deps.places ? state->deps.places->home : platform::home_dir();
      auto landing = helper_landing(common::trim_white_space(to), endpoint->cwd,
                                    cfg.helperCwd.empty() ? pane.cwd : cfg.helperCwd, home);
      if (!landing) co_return error_reply(landing.error());
      to = std::move(*landing);
      // The files the letter carries are the ones written: each by its path below the folder.
      std::vector<std::string> rels;
      for (const bj::value& item : list)
        if (const bj::object* o = item.if_object()) rels.push_back(coord::get_str_field(*o, "rel"));
      approve = [&, rels = std::move(rels)](
                    const coord::PlannedTransfer& plan) -> asio::awaitable<std::optional<std::string>> {
        CardFiles files{card_file_lines(coord::first_n_as_strings(plan.items, plan.items.size()), rels),
                        plan.count, plan.bytes};
        co_return co_await ask_person("send", plan.dest, files);
      };
    }
    const std::function<bool()> stopped = [link_asks] { return link_asks->gone(); };
    answer =
        co_await deliver_files(*env, std::move(list), sender, std::move(*endpoint), to, approve, stopped);
  } else {
    // Read first, so that the card shows what would leave this PC as it is
    // read; nothing leaves before the person allows it, and what leaves is
    // exactly what the card showed.
    const std::filesystem::path home = state->deps.places ? state->deps.places->home : platform::home_dir();
    auto staging = stage_fetch(*env, std::move(*endpoint), coord::get_str_items(fields, "paths"),
                               cfg.helperCwd.empty() ? pane.cwd : cfg.helperCwd, home);
    auto staged = co_await std::move(staging);
    if (!staged) co_return error_reply(staged.error());
    // Where the other PC puts them, in its words: a folder of that PC, or "" for its inbox.
    const std::string into = coord::get_str_field(fields, "into");
    if (into.size() > kIntoLimit) co_return error_reply("the folder named for these files is too long");
    if (auto refused = co_await ask_person("fetch", into, staged->card())) co_return error_reply(*refused);
    if (link_asks->gone()) co_return error_reply(kLinkEnded);
    answer = bj::object{{"ok", true}, {"items", items_json(staged->items())}, {"name", pane.name}};
  }
  if (asked_folder) {
    if (auto* obj = answer.if_object(); obj && obj->contains("ok") && obj->at("ok") == true)
      (*obj)["note"] = "--to was ignored: the lead's PC keeps a helper's files in its inbox (path above)";
  }
  co_return answer;
}

}  // namespace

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
    if (op == "more") co_return co_await accept_more(state, link_id, std::move(request));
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
  // On the lead's PC its own helper's reports go as between local panes; on
  // the helper's PC the tie speaks for nobody here unless the person let
  // that link's helper act without asking.
  bool tie_trusted = true;
  if (cfg->role == "guest") {
    const auto [helper, skips] = state->links.with([&](auto& table) {
      auto it = table.find(link_id);
      return it == table.end() ? std::pair<std::string, bool>()
                               : std::pair(it->second.helperSid, it->second.helperSkips);
    });
    own = !helper.empty() && helper == target;
    tie_trusted = skips;
  } else {
    const auto lead = find_link_pane(state, link_id);
    own = lead && lead->sessionId == target;
  }
  if (!own) co_return error_reply("no such pane, or it is not yours to address");

  // The asking tab's id and name are only that PC's word: cut as presence
  // cuts them, and a link keeps no more of its tabs here than presence does.
  const bj::value* named = envelope->if_contains("fromName");
  std::string from_name = named && named->is_string() ? clean_pane_name(named->get_string()) : std::string();
  if (from_name.empty()) from_name = "lead";
  const std::string caller = remote_pane_id(link_id, clean_text(from, 64));
  enum class Entry { known, added, full };
  const std::string pc = state->links.with([&](auto& table) { return pc_label_of(table, link_id); });
  const Entry entered = coord->panes.with([&](auto& registry) {
    if (registry.contains(caller)) return Entry::known;
    const auto kept = std::count_if(registry.begin(), registry.end(), [&](const auto& kv) {
      return kv.second.kind == "peer" && kv.second.serverId == link_id;
    });
    if (static_cast<std::size_t>(kept) >= kPanesKept) return Entry::full;
    registry.insert_or_assign(caller, coord::CoordPane{.sessionId = caller,
                                                       .name = linked_pane_name(pc, from_name),
                                                       .kind = "peer",
                                                       .lead = cfg->role == "host" ? target : std::string(),
                                                       .serverId = link_id,
                                                       .allowed = true,
                                                       .peerTab = from_name,
                                                       .peerPc = cfg->name});
    return Entry::added;
  });
  if (entered == Entry::full)
    co_return error_reply(
        "too many tabs of that PC are asking this PC at once (" + std::to_string(kPanesKept) +
        ") — ask again from a tab that asked before, or once the PCs have exchanged presence");
  if (entered == Entry::added) {
    if (cfg->role == "guest") {
      coord->untie_link(link_id);
      coord->tie_helper(target, caller);
    }
  }
  // Cards wait in bounded numbers per caller entry, which the link keeps a
  // few of, never per name, which that PC may change with every request.
  coord::PeerAsker asker{pc, from_name, caller};
  // The link asks on the other PC's behalf: what its request sets waiting
  // here goes when the link stops carrying.
  auto link_asks = state->links.with([&](auto& table) {
    auto it = table.find(link_id);
    return it == table.end() ? nullptr : it->second.asks;
  });
  if (!link_asks) {
    // Removed meanwhile: it carries nothing any more.
    link_asks = std::make_shared<coord::Requester>();
    link_asks->leave();
  }
  if (op == "recv_files" || op == "send_files") {
    bj::value answer = co_await serve_files(state, env, *cfg, op, std::move(request), *pane, asker,
                                            tie_trusted, std::move(link_asks));
    // The other PC hears what went wrong, not where this PC keeps files
    // on their way.
    if (auto* error = answer.is_object() ? answer.get_object().if_contains("error") : nullptr;
        error && error->is_string())
      *error = transfer::without_staging_folders(error->get_string());
    co_return answer;
  }

  if (request.is_object()) {
    request.get_object()["from"] = caller;
    request.get_object().erase("budget");
  }
  const auto budget = coord::get_count(envelope->if_contains("budget"));
  co_return co_await coord::handle_peer_coord_request(*coord, *env, std::move(request), budget,
                                                      std::move(asker), tie_trusted, std::move(link_asks));
}

}  // namespace corvella::peer
