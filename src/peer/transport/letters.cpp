/*
 * Hands letters to whichever carrier serves a link and ties a question to its answer. The link
 * table and the pending requests in PeerState are the shared state, both reached through `with`.
 * request_on_link wraps a request for ask_on_link, which files an answer slot under a new rid,
 * sends through send_letter and then sleeps on the slot until an answer, a drop or the time limit.
 */
#include "peer/transport/letters.hpp"

#include "common/sorted_json.hpp"
#include "common/uuid.hpp"
#include "peer/errors.hpp"
#include "peer/pc_label.hpp"

#include <algorithm>
#include <chrono>

namespace corvella::peer {

namespace {

// A budget beyond any real wait (about thirty years) stands for "no end"
// rather than overflowing the clock.
constexpr std::uint64_t kEndlessSeconds = 946'080'000;

}  // namespace

std::string letter_text(const Letter& letter) {
  return json::to_sorted_string(letter);
}

std::expected<void, std::string> send_letter(const std::shared_ptr<PeerState>& state,
                                             const std::string& link_id, Letter letter) {
  // An id already present is kept, so a letter sent again can still be recognised as the same one.
  if (auto* obj = letter.if_object(); obj && !obj->contains("id")) (*obj)["id"] = common::new_uuid_v4_hex();
  return state->links.with([&](auto& table) -> std::expected<void, std::string> {
    auto it = table.find(link_id);
    if (it == table.end()) return std::unexpected(peer_err("noLink"));
    Link& link = it->second;
    // A LAN session that has ended closes its queue before the link hears
    // of it; its letters then take the link's own road.
    if (link.carrier && link.carrier->letters.send(letter)) return {};
    if (!link.outbox) return std::unexpected(peer_err("noLink"));
    // The last use of the letter, so it may be moved; the carrier above gets it without a move
    // because a refusal there must leave it for this queue.
    if (!link.outbox.send(std::move(letter))) return std::unexpected(peer_err("linkClosed"));
    return {};
  });
}

boost::asio::awaitable<std::expected<boost::json::object, std::optional<std::string>>> ask_on_link(
    std::shared_ptr<PeerState> state, std::string link_id, boost::json::object letter, std::chrono::seconds wait) {
  const std::string rid = common::new_uuid_v4_hex();
  common::AnswerSlot<boost::json::value> slot(state->deps.io);
  // Filed before the letter goes out: an answer that came first would find nobody waiting.
  state->pendingRequests.with([&](auto& pending) {
    pending.insert_or_assign(rid, PendingRequest{link_id, slot});
  });
  auto withdraw = [&] {
    return state->pendingRequests.with([&](auto& pending) { return pending.erase(rid) > 0; });
  };
  letter["k"] = "req";
  letter["rid"] = rid;
  auto sent = send_letter(state, link_id, std::move(letter));
  if (!sent) {
    withdraw();
    co_return std::unexpected(std::move(sent.error()));
  }
  auto answer = co_await slot.wait_for(wait, withdraw);
  if (answer && answer->is_object()) co_return std::move(answer->as_object());
  // A slot dropped without an answer or a non-object answer ends the wait
  // here; its entry may still stand.
  withdraw();
  co_return std::unexpected(std::nullopt);
}

boost::asio::awaitable<std::expected<boost::json::object, std::string>> request_on_link(
    std::shared_ptr<PeerState> state, std::string link_id, boost::json::value request,
    std::uint64_t budget_seconds) {
  boost::json::object letter{{"req", std::move(request)}, {"budget", budget_seconds}};
  // Only the wait is clamped: a budget of 2,000,000,000 waits 946,080,000 s, while the letter and
  // the error text keep the figure asked for.
  const auto wait = std::chrono::seconds(std::min(budget_seconds, kEndlessSeconds));
  auto answer = co_await ask_on_link(state, link_id, std::move(letter), wait);
  if (answer) co_return std::move(*answer);
  // An error with text means the letter was not queued; without text, no answer object came.
  if (answer.error()) co_return std::unexpected(std::move(*answer.error()));
  const std::string seconds = std::to_string(budget_seconds);
  co_return std::unexpected(
      state->links.with([&](auto& table) { return pc_error(table, link_id, "noReply", {seconds}); }));
}

boost::json::object error_reply(std::string_view error) {
  return boost::json::object{{"ok", false}, {"error", error}};
}

// Returns a copy, which stays usable across a co_await even if the link changes or goes.
std::optional<LinkCfg> link_cfg_of(const std::shared_ptr<PeerState>& state, const std::string& link_id) {
  return state->links.with([&](const auto& table) -> std::optional<LinkCfg> {
    auto it = table.find(link_id);
    if (it == table.end()) return std::nullopt;
    return it->second.cfg;
  });
}

void set_link_route(const std::shared_ptr<PeerState>& state, const std::string& link_id,
                    const std::string& route) {
  const bool changed = state->links.with([&](auto& table) {
    auto it = table.find(link_id);
    if (it == table.end() || it->second.route == route) return false;
    it->second.route = route;
    return true;
  });
  // Told after `with` has returned, so the event is not raised from inside the table's access.
  if (changed) emit_peer_changed(*state);
}

}  // namespace corvella::peer
