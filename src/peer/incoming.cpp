/*
 * Sorts the letters that arrive for a link and acts on each by its kind. A letter first passes
 * take_in, which drops repeats and notes the arrival; only then is it handled as a request, reply,
 * goodbye, presence or join. Requests run as tasks of their own, limited by the link's slots, and
 * are answered under the same request id. Links are found by id in short calls on the shared
 * table, never held across a wait.
 */
#include "peer/incoming.hpp"

#include "commands/events.hpp"
#include "common/unicode.hpp"
#include "peer/identity.hpp"
#include "peer/invite.hpp"
#include "peer/remote/presence.hpp"
#include "peer/transport/letters.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include <algorithm>

namespace corvella::peer {

namespace {

// A key whose value is not a text reads as "".
std::string text_of(const Letter& letter, std::string_view key) {
  const auto* obj = letter.if_object();
  if (!obj) return {};
  const auto* v = obj->if_contains(key);
  if (!v || !v->is_string()) return {};
  return std::string(v->get_string());
}

std::string busy_refusal() {
  return "the other PC is already answering " + std::to_string(RequestSlots::kSlots) +
         " requests from this one; try again when one finishes";
}

enum class Taken : std::uint8_t { no, yes };

// Notes the letter on its link; no when it is for no link of ours, for an
// invite that is not joined yet (only its join letter counts), or a repeat.
Taken take_in(PeerState& state, const std::string& link_id, const std::string& id, const std::string& kind) {
  return state.links.with([&](auto& table) {
    auto it = table.find(link_id);
    if (it == table.end()) return Taken::no;
    Link& link = it->second;
    // Stands before the notes below, so a letter dropped here leaves neither a time nor an id, and
    // the same letter can still be taken in once the link has left this state.
    if (link.cfg.role == "host" && link.cfg.state == "inviting" && kind != "join") return Taken::no;
    link.lastLetterAt = std::chrono::steady_clock::now();
    // Without an id a letter cannot be recognised as a repeat, so it passes each time and is not
    // remembered.
    if (id.empty()) return Taken::yes;
    if (std::find(link.recentIds.begin(), link.recentIds.end(), id) != link.recentIds.end()) return Taken::no;
    link.recentIds.push_back(id);
    // One id is added per letter, so dropping one keeps the limit. With 2000 remembered, a new id
    // pushes out the oldest, and a repeat of that one would pass again.
    if (link.recentIds.size() > kRecentIds) link.recentIds.pop_front();
    return Taken::yes;
  });
}

void take_request(const std::shared_ptr<PeerState>& state, const std::string& link_id, Letter letter) {
  auto slots = state->links.with([&](auto& table) -> std::optional<RequestSlots> {
    auto it = table.find(link_id);
    if (it == table.end()) return std::nullopt;
    return it->second.requestSlots;
  });
  if (!slots) return;
  // The letter is moved only when a slot was won, so the refusal below can still read its rid. The
  // permit goes along into the task.
  if (auto slot = slots->try_take()) {
    boost::asio::co_spawn(state->deps.io,
                          serve_request_letter(state, link_id, std::move(letter), std::move(*slot)),
                          boost::asio::detached);
    return;
  }
  // Refused rather than queued: the other side's wait covers a lost refusal.
  (void)send_letter(state, link_id,
                    boost::json::object{
                        {"k", "rep"}, {"rid", text_of(letter, "rid")}, {"rep", error_reply(busy_refusal())}});
}

void take_reply(PeerState& state, const std::string& link_id, const Letter& letter) {
  const std::string rid = text_of(letter, "rid");
  state.pendingRequests.with([&](auto& pending) {
    auto it = pending.find(rid);
    // An answer that came over another link never completes this one's request.
    if (it == pending.end() || it->second.linkId != link_id) return;
    // Only an object can have had the kind "rep", so as_object cannot fail here. A missing "rep"
    // completes the request with null rather than leaving it waiting.
    const auto* rep = letter.as_object().if_contains("rep");
    it->second.answer.give(rep ? *rep : boost::json::value(nullptr));
    // Erased in the same call that answers, so a second reply with this rid finds nothing.
    pending.erase(it);
  });
}

// The stop signal sits in the link's table entry, so it is raised before drop_link runs.
boost::asio::awaitable<void> take_bye(std::shared_ptr<PeerState> state, std::string link_id) {
  state->links.with([&](auto& table) {
    auto it = table.find(link_id);
    if (it != table.end()) it->second.stopSignal.raise();
  });
  co_await drop_link(state, link_id);
}

boost::asio::awaitable<void> take_join(std::shared_ptr<PeerState> state, std::string link_id, Letter letter,
                                       std::uint64_t carrier_id) {
  const auto cfg = link_cfg_of(state, link_id);
  if (!cfg || cfg->role != "host" || cfg->state != "inviting") co_return;
  std::string guest = clean_pc_name(text_of(letter, "pc"));
  if (guest.empty()) guest = "PC";
  const std::string pub = text_of(letter, "pub");
  // Checked before anything is stored, so a malformed key cannot occupy the link's single ask.
  if (!parse_ssh_public_key(pub)) co_return;
  const std::string os = clean_text(text_of(letter, "os"), 16);
  const bool kept = state->links.with([&](auto& table) {
    auto it = table.find(link_id);
    if (it == table.end()) return false;
    // The same key asking again passes without changing the stored ask, so the window is told once
    // more under the first name. Another key gets false, which ends the join without an event.
    Link& link = it->second;
    // The first joining key keeps the ask; another PC cannot take it over.
    if (link.joinAsk) return common::trim_white_space(link.joinAsk->pub) == common::trim_white_space(pub);
    link.joinAsk = JoinAsk{guest, pub};
    link.joinCarrier = carrier_id;
    link.cfg.joinOs = os;
    // With a server mailbox the guest may come back after a restart, so the ask is stored.
    if (!link.cfg.serverId.empty()) {
      link.cfg.joinName = guest;
      link.cfg.joinPub = pub;
    }
    return true;
  });
  if (!kept) co_return;
  co_await save_peers(state);
  // Read again because the save may suspend and the link can be gone by now. The pictures come
  // from the stored key text, so a repeat that differs only in outer white space shows the same
  // ones.
  auto ask = state->links.with([&](auto& table) -> std::optional<JoinAsk> {
    auto it = table.find(link_id);
    if (it == table.end()) return std::nullopt;
    return it->second.joinAsk;
  });
  if (!ask || !state->deps.events) co_return;
  boost::json::array emoji;
  for (auto& e : join_emoji(link_id, ask->pub)) emoji.emplace_back(e);
  state->deps.events->emit(
      "peer-join-ask",
      boost::json::value(boost::json::object{
          {"linkId", link_id}, {"guestName", ask->name}, {"emoji", std::move(emoji)}, {"os", os}}));
}

}  // namespace

boost::asio::awaitable<void> handle_letter(std::shared_ptr<PeerState> state, std::string link_id,
                                           Letter letter, std::uint64_t carrier_id) {
  const std::string kind = text_of(letter, "k");
  if (take_in(*state, link_id, text_of(letter, "id"), kind) == Taken::no) co_return;
  if (kind == "req") {
    take_request(state, link_id, std::move(letter));
  } else if (kind == "rep") {
    take_reply(*state, link_id, letter);
  } else if (kind == "bye") {
    co_await take_bye(state, link_id);
  } else if (kind == "presence") {
    co_await apply_presence(state, link_id, std::move(letter));
  } else if (kind == "join") {
    co_await take_join(state, link_id, std::move(letter), carrier_id);
  }
}

boost::asio::awaitable<void> serve_request_letter(std::shared_ptr<PeerState> state, std::string link_id,
                                                  Letter letter, RequestSlots::Permit slot) {
  // Read before the letter is moved into the handler, as the reply must carry the same rid.
  const std::string rid = text_of(letter, "rid");
  boost::json::value answer = co_await state->deps.handle_request(state, link_id, std::move(letter));
  // A reply that cannot be queued is lost; the asking side's budget covers it.
  (void)send_letter(state, link_id,
                    boost::json::object{{"k", "rep"}, {"rid", rid}, {"rep", std::move(answer)}});
  (void)slot;
}

boost::asio::awaitable<boost::json::value> refuse_peer_request(std::shared_ptr<PeerState>, std::string,
                                                               Letter) {
  co_return error_reply("requests from a linked PC are not available in this Corvella yet");
}

}  // namespace corvella::peer
