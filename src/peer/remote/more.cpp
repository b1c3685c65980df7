/*
 * Opens one more helper tab over a link that already stands, with one routine for each end.
 * peer_open_more_body runs on the lead's PC: it picks a live link to the named PC, prepares a
 * mailbox when that link has a server, sends the ask, and queues the new link once a usable key
 * comes back. accept_more answers such an ask: it reserves the id, chooses a folder, makes the key
 * pair and queues its own record. Both records carry the id made by the asking end. Folder
 * searches and git runs go through run_blocking.
 */
#include "peer/remote/more.hpp"

#include "commands/events.hpp"
#include "common/blocking.hpp"
#include "common/unicode.hpp"
#include "config/store.hpp"
#include "coord/coord_state.hpp"
#include "coord/request_keys.hpp"
#include "git/tool_run.hpp"
#include "peer/briefing.hpp"
#include "peer/ending.hpp"
#include "peer/errors.hpp"
#include "peer/identity.hpp"
#include "peer/keys.hpp"
#include "peer/link_settings.hpp"
#include "peer/pc_label.hpp"
#include "peer/transport/letters.hpp"
#include "platform/home.hpp"

#include <algorithm>

namespace corvella::peer {

namespace asio = boost::asio;
namespace bj = boost::json;

namespace {

constexpr std::size_t kCandidatesAtMost = 60;
constexpr std::uint64_t kMoreBudget = 45;
// Seconds, added to now_seconds() for the mailbox's init: at 1000 the command reads "init 1600".
constexpr std::uint64_t kMoreMailboxFor = 600;

std::string lower(std::string_view s) {
  return common::to_lower_full(s);
}

bool good_link_id(std::string_view id) {
  // The id arrives from the other PC, so its form is checked here; the 12 characters of
  // new_link_id pass.
  return id.size() >= 8 && is_link_id(id);
}

const HelperPlaces& places_of(const PeerState& state) {
  // Made once and kept, so the reference given out stays valid while a job uses it across a
  // co_await.
  static const HelperPlaces fallback = default_helper_places();
  return state.deps.places ? *state.deps.places : fallback;
}

// The helper's folder for `lead` of the PC `pc_name`: remembered, else
// found among the saved local folders, else made in the home folder.
std::string choose_folder(const HelperPlaces& places, const std::string& pc_name, const std::string& lead,
                          const std::string& project, const std::string& remote) {
  std::error_code ec;
  // The lead is lower-cased so that "Build" and "build" share one folder, while the PC's name is
  // used as it stands. PC "A" with lead "Build" gives "A", a line break and "build".
  const std::string key = pc_name + "\n" + lower(lead);
  auto remembered = read_peer_folders(places.folders_file);
  // A remembered folder that has since gone is passed over, and its entry is replaced further
  // down. With ec, a failed look counts as no folder instead of throwing.
  if (auto it = remembered.find(key); it != remembered.end() && std::filesystem::is_directory(it->second, ec))
    return it->second;
  std::vector<FolderCandidate> candidates =
      places.local_folders ? places.local_folders() : std::vector<FolderCandidate>{};
  // The cut comes before the git runs, as each candidate left can cost one. Folders past the 60th
  // are not matched by name either.
  if (candidates.size() > kCandidatesAtMost) candidates.resize(kCandidatesAtMost);
  // Without a remote to compare with, the git runs would decide nothing, so they are skipped.
  if (!remote.empty() && places.git_remote)
    for (auto& c : candidates) c.remote = normalize_remote_url(places.git_remote(c.path));
  std::string folder;
  if (auto found = find_project_folder(candidates, lead, project, remote)) {
    folder = *found;
  } else {
    // These names come from the other PC, so safe_folder_name brings them down to one folder name.
    // The lead's name stands in when no project is named.
    folder = (places.home / "Corvella-helper" / safe_folder_name(project.empty() ? lead : project)).string();
    std::filesystem::create_directories(folder, ec);
  }
  remembered[key] = folder;
  write_peer_folders(places.folders_file, remembered);
  return folder;
}

}  // namespace

HelperPlaces default_helper_places() {
  HelperPlaces places;
  places.folders_file = config::data_dir() / "peer-folders.json";
  places.local_folders = [] {
    std::vector<FolderCandidate> out;
    auto store = config::read_store_file();
    if (!store) return out;
    for (const auto& server : store->servers) {
      std::error_code ec;
      // A saved folder that does not exist now is left out, so that it cannot win over a later
      // match.
      if (server.kind != "local" || !server.path || !std::filesystem::is_directory(*server.path, ec))
        continue;
      out.push_back({server.name, *server.path, ""});
    }
    return out;
  };
  places.git_remote = [](const std::string& folder) -> std::string {
    auto ran = git::run_local_tool(folder, "git", {"remote", "get-url", "origin"});
    // No repository and no remote called origin both make git end with a code other than 0, and
    // both count as having no remote.
    if (!ran || ran->code != 0) return "";
    return std::string(common::trim_white_space(ran->stdout_text));
  };
  places.home = platform::home_dir();
  return places;
}

asio::awaitable<std::expected<bj::object, std::string>> peer_open_more_body(std::shared_ptr<PeerState> state,
                                                                            std::string pc,
                                                                            std::string lead_sid) {
  if (!state) co_return std::unexpected(std::string("peer link not started"));
  const auto lead = state->deps.coord ? state->deps.coord->find_pane(lead_sid) : std::nullopt;
  if (!lead || lead->kind == "peer") co_return std::unexpected(peer_err("noLead"));
  struct Found {
    bool any = false;
    std::optional<std::string> own;
    std::string own_name;
    std::optional<LinkCfg> via;
  };
  // One pass gathers what tells three answers apart: no linked PC of that name, a helper this lead
  // already has there, and a PC that cannot be reached now. `own` does not ask for a live link, so
  // an existing helper is reported even while it is offline. The link is copied out, so nothing
  // points into the table once with() returns.
  const Found found = state->links.with([&](auto& table) {
    Found f;
    for (const auto& [id, link] : table) {
      if (link.cfg.role != "host" || link.cfg.state != "linked") continue;
      // `pc` may be a link id or a PC's name; same_path serves for names here, so "My PC" matches
      // "mypc".
      if (id != pc && !same_path(link.cfg.name, pc)) continue;
      f.any = true;
      if (!f.own && link.cfg.leadSid == lead_sid) {
        f.own = id;
        f.own_name = pc_label_of(table, id);
      }
      if (!f.via && (link.status == "online" || link.carrier)) f.via = link.cfg;
    }
    return f;
  });
  if (!found.any) co_return std::unexpected(peer_err("noPc", {pc}));
  // Both answers name the PC: the tool's and the assistant's wording of a
  // helper that is already there say where it is.
  if (found.own) co_return bj::object{{"linkId", *found.own}, {"exists", true}, {"pc", found.own_name}};
  if (!found.via) co_return std::unexpected(peer_err("peerOffline", {pc}));
  const LinkCfg& via = *found.via;

  const std::string link = new_link_id();
  const std::string project = last_path_component(lead->cwd);
  std::string remote;
  // Only a local lead has its folder on this PC, where git can look at it. A failed job leaves
  // remote empty, and the ask goes out without it.
  if (lead->kind == "local" && !lead->cwd.empty()) {
    const auto& places = places_of(*state);
    auto job = [&places, cwd = lead->cwd] {
      return places.git_remote ? places.git_remote(cwd) : std::string();
    };
    auto ran = co_await common::run_blocking(state->deps.blocking, std::move(job));
    if (ran) remote = std::move(*ran);
  }
  // Made before the ask, so that a server error ends the matter before the other PC has been asked
  // for anything. A link without a server skips the mailbox steps.
  if (!via.serverId.empty()) {
    auto made = co_await host_mbox_verb(state, via.serverId, link,
                                        "init " + std::to_string(now_seconds() + kMoreMailboxFor));
    if (!made) co_return std::unexpected(std::move(made.error()));
  }
  bj::value ask = bj::object{
      {"op", "more"}, {"link", link}, {"lead", lead->name}, {"project", project}, {"remote", remote}};
  auto reply = co_await request_on_link(state, via.linkId, std::move(ask), kMoreBudget);
  // No reply does not tell whether the other PC took the ask, so this goes through
  // cancel_more_link, while an answered refusal below deals with the mailbox alone.
  if (!reply) {
    co_await cancel_more_link(state, via.linkId, link, via.serverId);
    co_return std::unexpected(std::move(reply.error()));
  }
  const auto* ok = reply->if_contains("ok");
  if (!ok || !ok->is_bool() || !ok->get_bool()) {
    if (!via.serverId.empty()) (void)co_await remove_mailbox_or_owe(state, via.serverId, link);
    const auto* error = reply->if_contains("error");
    // The other PC names itself in its refusal; this PC names it by its label.
    co_return std::unexpected(error && error->is_string() ? state->links.with([&](auto& table) {
      return relabel_pc_error(table, via.linkId, error->get_string());
    })
                                                          : std::string("refused"));
  }
  const std::string pub = coord::get_str_field(*reply, "pub");
  // Both words go into the mailbox command below, so the line is parsed first instead of being
  // passed on whole.
  const auto key = parse_ssh_public_key(pub);
  if (!key) {
    co_await cancel_more_link(state, via.linkId, link, via.serverId);
    co_return std::unexpected(std::string("bad key"));
  }
  if (!via.serverId.empty()) {
    auto authorized = co_await host_mbox_verb(state, via.serverId, link,
                                              "authorize guest " + key->type + " " + key->base64);
    if (!authorized) {
      co_await cancel_more_link(state, via.linkId, link, via.serverId);
      co_return std::unexpected(std::move(authorized.error()));
    }
  }
  // The PC's names and the server come from the link that carried the ask, the lead from the pane,
  // and parent keeps the id of the carrying link.
  LinkCfg made;
  made.linkId = link;
  made.role = "host";
  made.state = "linked";
  made.name = via.name;
  made.myName = via.myName;
  made.serverId = via.serverId;
  made.serverName = via.serverName;
  made.leadName = lead_name_of(*lead);
  made.leadSid = lead_sid;
  made.leadBound = true;
  made.mouse = via.mouse;
  made.guestPub = pub;
  made.parent = via.linkId;
  made.created = now_seconds();
  if (!state->startQueue.send(made)) co_return std::unexpected(std::string("peer link not started"));
  co_return bj::object{
      {"linkId", link},
      {"exists", false},
      {"cwd", coord::get_str_field(*reply, "cwd")},
      {"pc", state->links.with([&](auto& table) { return pc_label_of(table, via.linkId); })}};
}

asio::awaitable<bj::object> accept_more(std::shared_ptr<PeerState> state, std::string link_id,
                                        bj::value request) {
  const auto via = link_cfg_of(state, link_id);
  if (!via) co_return error_reply(peer_err("noLink"));
  if (via->noMore) co_return error_reply(peer_err("moreOff", {via->myName}));
  // An ask that is no object reads as one without keys and ends in "bad link id". no_keys is a
  // named object because `fields` keeps a reference to it.
  const bj::object no_keys;
  const bj::object& fields = request.is_object() ? request.get_object() : no_keys;
  const std::string link = plain_text(coord::get_str_field(fields, "link"), 32);
  const std::string lead = clean_text(coord::get_str_field(fields, "lead"), 80);
  // The folder is found by the lead's name as it reads, hidden characters aside.
  const std::string lead_key = plain_text(coord::get_str_field(fields, "lead"), 80);
  const std::string project = plain_text(coord::get_str_field(fields, "project"), 120);
  const std::string remote = plain_text(coord::get_str_field(fields, "remote"), 400);
  if (!good_link_id(link)) co_return error_reply("bad link id");
  if (lead.empty()) co_return error_reply("no lead named");

  // The table and the accepted links still on their way into it, checked
  // and reserved in one step so two asks cannot both pass.
  const auto table = state->links.with([&](auto& t) {
    std::vector<LinkCfg> out;
    for (const auto& [id, l] : t) out.push_back(l.cfg);
    return out;
  });
  std::optional<bj::object> refused;
  state->moreAccepted.with([&](auto& pending) {
    // A link the table already holds is dropped from the pending list, or it would count twice as
    // a helper.
    std::erase_if(pending, [&](const LinkCfg& p) {
      return std::any_of(table.begin(), table.end(), [&](const LinkCfg& c) { return c.linkId == p.linkId; });
    });
    std::vector<const LinkCfg*> all;
    // Some of these pointers lead into pending, so nothing may be added to it until their last use
    // is over.
    for (const auto& c : table) all.push_back(&c);
    for (const auto& p : pending) all.push_back(&p);
    if (std::any_of(all.begin(), all.end(), [&](const LinkCfg* c) { return c->linkId == link; })) {
      refused = error_reply("that link exists");
      return;
    }
    std::size_t helpers = 0;
    for (const LinkCfg* c : all) {
      // Counts only guest links to the PC that asks, so the helpers of another PC do not use up
      // its places.
      if (c->role != "guest" || c->name != via->name) continue;
      // The same lead in other letter case counts as already served, and the reply carries that
      // link's id.
      if (lower(c->leadName) == lower(lead)) {
        bj::object exists = error_reply(peer_err("moreExists", {lead}));
        exists["exists"] = c->linkId;
        refused = std::move(exists);
        return;
      }
      ++helpers;
    }
    // The count leaves out the new helper, so `>=` lets the total reach the cap but not pass it.
    if (helpers >= kMoreHelpersCap) {
      refused = error_reply(peer_err("moreFull", {via->myName, std::to_string(kMoreHelpersCap)}));
      return;
    }
    // Holds just the fields the checks above read; the full record replaces it before the link is
    // queued.
    LinkCfg reserved;
    reserved.linkId = link;
    reserved.role = "guest";
    reserved.name = via->name;
    reserved.leadName = lead;
    pending.push_back(std::move(reserved));
  });
  if (refused) co_return std::move(*refused);
  // Takes the reservation back. Each failing return below calls it, or the id and the lead's place
  // would stay taken.
  auto release = [&] {
    state->moreAccepted.with(
        [&](auto& pending) { std::erase_if(pending, [&](const LinkCfg& p) { return p.linkId == link; }); });
  };

  const HelperPlaces& places = places_of(*state);
  auto search = [&places, pc = via->name, lead_key, project, remote] {
    return choose_folder(places, pc, lead_key, project, remote);
  };
  auto chosen = co_await common::run_blocking(state->deps.blocking, std::move(search));
  // A search that fails does not refuse the ask; the folder then goes on as an empty text.
  const std::string folder = chosen ? *chosen : std::string();
  auto keys = generate_ed25519_key();
  if (!keys) {
    release();
    co_return error_reply(keys.error());
  }
  // The private half is stored on this PC under the new link's id; the reply carries only the
  // public line.
  if (auto saved = save_link_key(link, keys->private_text); !saved) {
    release();
    co_return error_reply(saved.error());
  }
  // Starts as a copy of the carrying link, so its server and address fields come along; the lines
  // below replace what belongs to the new helper.
  LinkCfg made = *via;
  made.linkId = link;
  made.role = "guest";
  made.state = "linked";
  made.leadName = lead;
  made.helperName = lead + " 도우미";
  made.helperNamed = false;
  made.parent = link_id;
  made.helperCwd = folder;
  made.created = now_seconds();
  // Done before the send, so the pending entry already holds the full record while the link is on
  // its way into the table.
  state->moreAccepted.with([&](auto& pending) {
    for (auto& p : pending)
      if (p.linkId == link) p = made;
  });
  // The key was saved by now, so it is deleted together with the reservation.
  if (!state->startQueue.send(made)) {
    release();
    delete_link_key(link);
    co_return error_reply("peer link not started");
  }
  // Emitted only after the link is queued. deps.events may be unset, and the ask is answered all
  // the same.
  if (state->deps.events)
    state->deps.events->emit("peer-open-helper", bj::value(bj::object{{"linkId", link},
                                                                      {"hostName", made.name},
                                                                      {"leadName", lead},
                                                                      {"name", made.helperName},
                                                                      {"named", false},
                                                                      {"briefing", mouse_note(made)},
                                                                      {"parent", link_id},
                                                                      {"cwd", folder}}));
  co_return bj::object{{"ok", true}, {"pub", keys->public_line}, {"cwd", folder}, {"pc", via->myName}};
}

}  // namespace corvella::peer
