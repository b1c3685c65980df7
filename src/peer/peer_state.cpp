/*
 * Keeps the table of links and runs each link's life: start, status reports, end of its waits,
 * removal, and storage in the peers file. At start-up the stored records are read, the ones worth
 * resuming are started, and the table is saved; later links arrive through the start queue and
 * take the same path. Changes are made under the table's lock, while answers, pane updates, events
 * and disk writes follow after it is released. Saves carry a generation number taken together with
 * the copy of the table, so a late writer can't put back older records.
 */
#include "peer/peer_state.hpp"

#include "commands/events.hpp"
#include "common/file_error.hpp"
#include "common/file_read.hpp"
#include "common/json.hpp"
#include "common/set_aside.hpp"
#include "common/unicode.hpp"
#include "coord/coord_state.hpp"
#include "peer/errors.hpp"
#include "peer/incoming.hpp"
#include "peer/keys.hpp"
#include "peer/pc_label.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/json/object.hpp>

#include <cerrno>
#include <cstdio>
#include <utility>

namespace corvella::peer {

namespace {

// Thousands of links stay far below this; a larger file is not ours.
constexpr std::size_t kPeersFileLimit = 64u << 20;

const boost::json::value& no_longer_linked() {
  static const boost::json::value answer =
      boost::json::object{{"ok", false}, {"error", "that PC is no longer linked"}};
  return answer;
}

// Whatever waits on a link belongs to it: once the link stops carrying, a
// reply can no longer come and a card serves nobody, so both end with it.
void answer_link_waits(PeerState& state, const std::string& link_id,
                       const std::shared_ptr<coord::Requester>& asks, const boost::json::value& answer) {
  // `asks` is null when the link was not found; the pending requests are still searched by id.
  if (asks) asks->leave();
  state.pendingRequests.with([&](auto& pending) {
    for (auto it = pending.begin(); it != pending.end();) {
      if (it->second.linkId != link_id) {
        ++it;
        continue;
      }
      it->second.answer.give(answer);
      // erase returns the next entry, so the loop advances here without the increment used for the
      // entries of other links.
      it = pending.erase(it);
    }
  });
}

boost::asio::awaitable<void> wait_for_stop(std::shared_ptr<PeerState>, std::string, QueueReceiver<Letter>,
                                           StopReceiver stop) {
  co_await stop.wait();
}

// Parameters, not a lambda's captures: they live in the coroutine's frame.
boost::asio::awaitable<void> write_generation(std::shared_ptr<PeerState> state, std::uint64_t generation,
                                              std::vector<LinkCfg> records) {
  // Suppose saves 4 and 5 are both queued and 5 is written first: 4 then finds 5 recorded here and
  // leaves the newer file alone.
  if (generation <= state->writtenGeneration) co_return;
  // A failed write leaves the old file whole; the records stay in memory
  // and the next save writes the whole table again.
  (void)write_peers_file(state->deps.peers_file, records);
  state->writtenGeneration = generation;
}

// Fills the empty hooks once, before the state stores its dependencies as const, so the rest of
// the code calls the supervisor and delete_key without testing them. `lan_listen`, `events` and
// `coord` get no default and are tested at each use.
PeerDeps with_defaults(PeerDeps d) {
  if (!d.supervisor) d.supervisor = wait_for_stop;
  if (!d.handle_request) d.handle_request = refuse_peer_request;
  if (!d.delete_key) d.delete_key = [](const std::string& id) { delete_link_key(id); };
  if (!d.blocking) d.blocking = d.io;
  return d;
}

}  // namespace

void emit_peer_changed(const PeerState& s) {
  if (s.deps.events) s.deps.events->emit("peer-changed", boost::json::value(boost::json::object{}));
}

std::uint64_t now_ms() {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

std::uint64_t now_seconds() {
  return now_ms() / 1000;
}

// The strand is built from `deps.blocking`, which has its default by then because `deps` is
// declared, and so initialized, before `saveStrand`.
PeerState::PeerState(PeerDeps d)
    : deps(with_defaults(std::move(d))),
      startedAt(now_ms()),
      saveStrand(boost::asio::make_strand(deps.blocking)) {
  auto [tx, rx] = make_queue<LinkCfg>();
  startQueue = std::move(tx);
  startReceiver_ = std::move(rx);
}

QueueReceiver<LinkCfg> PeerState::take_start_queue() {
  return *startReceiver_;
}

// Entries stay in the table; only their signals are raised and their senders replaced by empty
// ones. The start queue is closed first, which ends start_link_task once its receive yields
// nothing.
void PeerState::stop_all() {
  startReceiver_->close();
  links.with([](auto& table) {
    for (auto& [id, link] : table) {
      link.stopSignal.raise();
      link.outbox = {};
      if (link.carrier) {
        link.carrier->stop.raise();
        link.carrier->letters = {};
      }
    }
  });
}

Link new_link_entry(const LinkCfg& cfg) {
  Link link;
  link.cfg = cfg;
  if (!cfg.joinPub.empty()) link.joinAsk = JoinAsk{cfg.joinName, cfg.joinPub};
  return link;
}

// Works for a new link and for a restart. An entry already in the table keeps its live fields,
// such as panes, carrier and `asks`, and gets a new record, letter queue and stop signal. The
// supervisor is spawned after the entry is in place, so it can find its link by id.
void start_link(const LinkCfg& cfg, const std::shared_ptr<PeerState>& state) {
  const std::string id = cfg.linkId;
  auto [letters_tx, letters_rx] = make_queue<Letter>();
  auto [stop_tx, stop_rx] = make_stop_signal();
  state->links.with([&](auto& table) {
    auto node = table.extract(id);
    Link link = node.empty() ? new_link_entry(cfg) : std::move(node.mapped());
    // Raised before the sender is overwritten below; otherwise the supervisor of the earlier run
    // would never be told to stop, and two would serve one link.
    link.stopSignal.raise();
    link.cfg = cfg;
    link.outbox = std::move(letters_tx);
    link.stopSignal = std::move(stop_tx);
    link.status = "connecting";
    table.insert_or_assign(id, std::move(link));
  });
  emit_peer_changed(*state);
  boost::asio::co_spawn(state->deps.io,
                        state->deps.supervisor(state, id, std::move(letters_rx), std::move(stop_rx)),
                        boost::asio::detached);
}

// Takes a report from the transport and works out what the window shows. The report is stored as
// it came in `carrierStatus` and `carrierError`, while `status` and `error` also take the LAN
// carrier into account. An unknown link, or a report that changes nothing shown, ends without an
// event.
void set_link_online(const std::shared_ptr<PeerState>& state, const std::string& link_id,
                     const std::string& status, const std::string& error) {
  bool known = false;
  bool changed = false;
  bool left_online = false;
  std::string settled = status;
  state->links.with([&](auto& table) {
    auto it = table.find(link_id);
    if (it == table.end()) return;
    known = true;
    Link& link = it->second;
    link.carrierStatus = status;
    link.carrierError = error;
    std::string shown_error = error;
    // A LAN carrier outweighs the report: if the transport says "offline" while a carrier is set,
    // the link still shows "online" with no error, and its waits go on.
    if (link.carrier) {
      settled = "online";
      shown_error.clear();
    }
    changed = settled != link.status || shown_error != link.error;
    // Must be read before `link.status` is overwritten. Only a step away from "online" ends the
    // waits; going from "connecting" to "offline" does not.
    left_online = link.status == "online" && settled != "online";
    link.status = settled;
    link.error = shown_error;
    if (settled == "online") link.lastSeen = now_ms();
  });
  if (!known || !changed) return;
  // Called after the table's lock is released, since end_link_waits takes that lock itself.
  if (left_online) end_link_waits(state, link_id);
  if (settled == "offline" && state->deps.coord) {
    // A linked PC's pane names its link in `serverId`; it stays registered.
    state->deps.coord->panes.with([&](auto& panes) {
      for (auto& [sid, pane] : panes)
        if (pane.kind == "peer" && pane.serverId == link_id) pane.state = "offline";
    });
  }
  emit_peer_changed(*state);
}

void end_link_waits(const std::shared_ptr<PeerState>& state, const std::string& link_id) {
  std::shared_ptr<coord::Requester> asks;
  boost::json::value offline;
  state->links.with([&](auto& table) {
    auto it = table.find(link_id);
    if (it == table.end()) return;
    // The swap happens under the lock, so each request belongs either to the old requester, which
    // is about to leave, or to the fresh one.
    asks = std::exchange(it->second.asks, std::make_shared<coord::Requester>());
    offline = link_offline_reply(table, link_id);
  });
  if (asks) answer_link_waits(*state, link_id, asks, std::move(offline));
}

void stop_link_work(const std::shared_ptr<PeerState>& state, const std::string& link_id) {
  // Not replaced by a fresh one: what the other PC asks after this moment
  // finds the link's work stopped too.
  const auto asks = state->links.with([&](auto& table) -> std::shared_ptr<coord::Requester> {
    auto it = table.find(link_id);
    return it == table.end() ? nullptr : it->second.asks;
  });
  if (asks) answer_link_waits(*state, link_id, asks, no_longer_linked());
}

// Reads the table directly, so a caller with a shared table calls it under the table's lock, as
// end_link_waits does. `error` holds a readable sentence and `code` the coded form, both with the
// same label.
boost::json::value link_offline_reply(const std::unordered_map<std::string, Link>& table,
                                      std::string_view link_id) {
  const std::string pc_name = pc_label_of(table, link_id);
  return boost::json::object{
      {"ok", false},
      {"error",
       "'" + pc_name +
           "' PC 와 연결이 끊겨 있습니다 — 다시 붙으면 다시 시도하세요 (Corvella 사이드바 '연결된 PC')"},
      {"code", pc_error(table, link_id, "peerOffline")}};
}

// The entry leaves the table first, so no later lookup finds the link while its key, waits and
// panes are cleared. An id that is not in the table still goes through the remaining steps.
boost::asio::awaitable<void> drop_link(std::shared_ptr<PeerState> state, std::string link_id) {
  std::optional<Link> removed;
  std::shared_ptr<coord::Requester> asks;
  state->links.with([&](auto& table) {
    auto node = table.extract(link_id);
    if (node.empty()) return;
    Link& link = node.mapped();
    link.stopSignal.raise();
    if (link.carrier) {
      link.carrier->stop.raise();
      link.carrier->letters = {};
    }
    // Copied before the entry is moved away, because the requester is still needed after `removed`
    // is reset.
    asks = link.asks;
    removed = std::move(link);
  });
  // Dropping the entry closes its letter queue, outside the table's lock.
  removed.reset();
  state->deps.delete_key(link_id);
  // After an earlier stop_link_work this catches the requests that were added in between.
  answer_link_waits(*state, link_id, asks, no_longer_linked());
  if (state->deps.events)
    state->deps.events->emit("peer-join-ask-lapsed",
                             boost::json::value(boost::json::object{{"linkId", link_id}}));
  if (state->deps.coord) state->deps.coord->forget_link(link_id);
  co_await save_peers(state);
  emit_peer_changed(*state);
}

boost::asio::awaitable<void> save_peers(std::shared_ptr<PeerState> state) {
  // Every change of the links is saved: a name or link that came or went
  // may have given a PC a twin or taken it away.
  relabel_linked_panes(*state);
  if (state->noSave) co_return;
  // Records that were set aside never enter the table, so they are added here; without this the
  // first save would erase them from the file.
  std::vector<LinkCfg> records = state->setAside.copy();
  std::uint64_t generation = 0;
  state->links.with([&](auto& table) {
    records.reserve(records.size() + table.size());
    for (const auto& [id, link] : table) records.push_back(link.cfg);
    // Taken under the same lock as the copy, so a higher number always means a later state of the
    // table.
    generation = ++state->saveGeneration;
  });
  // The write runs on the save strand, off the table's lock; one copy at a
  // time, and never one older than a copy already written.
  co_await boost::asio::co_spawn(state->saveStrand, write_generation(state, generation, std::move(records)),
                                 boost::asio::use_awaitable);
}

// "linked" is tested first, so the expiry time matters only for an invite still open. With `until`
// at 10000, a host record starts at 13599 (3599 < 3600) and is left out at 13600. Testing `until >
// now` first keeps the unsigned subtraction from wrapping for an invite that has not expired.
Comeback comeback_of(const LinkCfg& cfg, std::uint64_t now) {
  if (cfg.state == "linked") return Comeback::start;
  // An invite may still be joined for an hour after it expired.
  if (cfg.role == "host")
    return cfg.until > now || now - cfg.until < 3600 ? Comeback::start : Comeback::leave_out;
  if (cfg.role == "guest") return Comeback::leave_out_and_delete_key;
  return Comeback::leave_out;
}

boost::asio::awaitable<void> peer_start_task(std::shared_ptr<PeerState> state) {
  const auto& path = state->deps.peers_file;
  std::vector<LinkCfg> stored;
  auto bytes = common::read_whole_file(path, kPeersFileLimit);
  if (!bytes) {
    // A file that does not exist is an ordinary first start with no links. After any other read
    // error saving is turned off, so the unread file is not overwritten with an empty table.
    if (bytes.error() != ENOENT) {
      state->noSave = true;
      state->set_read_failure(common::file_error("read", path, bytes.error()));
    }
  } else {
    auto parsed = common::is_valid_utf8(*bytes)
                      ? read_peers_text(*bytes)
                      : std::expected<std::vector<LinkCfg>, std::string>(std::unexpected("not UTF-8"));
    if (parsed) {
      stored = std::move(*parsed);
    } else {
      // Content that can't be parsed is moved out of the way, and the start goes on with no links.
      // If that fails, saving is turned off to leave the file as it is.
      if (auto aside = common::set_aside(path); !aside) {
        state->noSave = true;
        state->set_read_failure(std::move(aside.error()));
      }
    }
  }
  const std::uint64_t now = now_seconds();
  bool host_back = false;
  for (const auto& cfg : stored) {
    if (!is_link_id(cfg.linkId)) {
      // Neither started nor its key touched: the id would run on the
      // mailbox server's shell, or name a key file elsewhere.
      std::string id;
      json::write_string(id, cfg.linkId);
      std::fprintf(
          stderr,
          "[peer] %s: link %s is not started: a link id holds only letters, digits and '-'; its record "
          "stays in the file\n",
          path.c_str(), id.c_str());
      std::fflush(stderr);
      state->setAside.with([&](auto& kept) { kept.push_back(cfg); });
      continue;
    }
    switch (comeback_of(cfg, now)) {
      case Comeback::start:
        start_link(cfg, state);
        host_back = host_back || cfg.role == "host";
        break;
      case Comeback::leave_out_and_delete_key:
        state->deps.delete_key(cfg.linkId);
        break;
      // Nothing to do: a record that is not started is not in the table, so the save below drops
      // it from the file.
      case Comeback::leave_out:
        break;
    }
  }
  // Must come after the loop: a save made earlier would write a table that still lacks the stored
  // links.
  co_await save_peers(state);
  state->loaded = true;
  emit_peer_changed(*state);
  // One call after the loop serves all returning host links, however many there are.
  if (host_back && state->deps.lan_listen) co_await state->deps.lan_listen(state);
}

// Each link is started, saved and, for a host, given the LAN channel before the next one is
// received. An empty result from the queue ends the task.
boost::asio::awaitable<void> start_link_task(std::shared_ptr<PeerState> state, QueueReceiver<LinkCfg> queue) {
  for (;;) {
    auto cfg = co_await queue.receive();
    if (!cfg) co_return;
    start_link(*cfg, state);
    co_await save_peers(state);
    if (cfg->role == "host" && state->deps.lan_listen) co_await state->deps.lan_listen(state);
  }
}

}  // namespace corvella::peer
