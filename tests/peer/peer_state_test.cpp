// The link table with a real coordination state and a supervisor that only
// records what happens to it, and the start-up pass over peers.json.

#include "peer/peer_state.hpp"

#include "common/json.hpp"
#include "common/set_aside.hpp"
#include "coord/coord_state.hpp"
#include "peer/recording_events.hpp"
#include "support/patience.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

namespace corvella::peer {
namespace {

namespace fs = std::filesystem;
using corvella::testing::eventually;
using testing::RecordingEvents;

// What happened to each supervisor, in the order they were started.
struct SupervisorLog {
  // One start of the fake supervisor. `stopped` is set when its stop signal arrives, and
  // `letters_closed` once its letter queue has also run out.
  struct Run {
    std::string link;
    bool stopped = false;
    bool letters_closed = false;
  };
  // Pool threads write the runs while the test thread reads them. It is mutable so that the const
  // copy() can lock it.
  mutable std::mutex mu;
  std::vector<Run> runs;
  // Hands out a snapshot, so that checks can look through the runs without holding the lock.
  std::vector<Run> copy() const {
    std::lock_guard lock(mu);
    return runs;
  }
};

// A file that does not exist reads as empty text, so a poll may call this before the first save.
std::string read_all(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// The defaults make a finished guest link, the kind that starts no LAN channel. Tests name a role
// or state only where it matters.
LinkCfg cfg_of(std::string id, std::string role = "guest", std::string state = "linked") {
  LinkCfg c;
  c.linkId = std::move(id);
  c.role = std::move(role);
  c.state = std::move(state);
  return c;
}

// Builds a real PeerState on a real coordination state and thread pool. Only the edges are
// replaced: the supervisor, the LAN listener and the key deletion merely note that they were
// called, and events are recorded as text.
class PeerStateTest : public ::testing::Test {
 protected:
  PeerStateTest() {
    auto log = supervisors;
    state = std::make_shared<PeerState>(PeerDeps{
        .events = &events,
        .coord = coord,
        .io = pool.get_executor(),
        .blocking = pool.get_executor(),
        .peers_file = dir.path() / "peers.json",
        .supervisor = [log](std::shared_ptr<PeerState>, std::string id, QueueReceiver<Letter> letters,
                            StopReceiver stop) -> boost::asio::awaitable<void> {
          // The run is remembered by its index, not by a reference, because a later push_back may
          // move the vector's elements.
          std::size_t n;
          {
            // Each lock ends with its block, before the next co_await: the coroutine may resume on
            // the other pool thread, and a mutex has to be unlocked by the thread that locked it.
            std::lock_guard lock(log->mu);
            n = log->runs.size();
            log->runs.push_back({id});
          }
          co_await stop.wait();
          {
            std::lock_guard lock(log->mu);
            log->runs[n].stopped = true;
          }
          // Reads until receive() yields nothing, which is how the queue reports its end. A queue
          // left open would keep the run here and letters_closed false.
          while (co_await letters.receive()) {
          }
          std::lock_guard lock(log->mu);
          log->runs[n].letters_closed = true;
        },
        .lan_listen = [this](std::shared_ptr<PeerState>) -> boost::asio::awaitable<void> {
          ++lan_listens;
          co_return;
        },
        .delete_key =
            [this](const std::string& id) {
              // The deletion may be called from a pool thread while the test reads the list, hence
              // the lock here and in keys_deleted().
              std::lock_guard lock(keys_mu);
              deleted_keys.push_back(id);
            }});
  }
  // The stop has to come first: join() waits for every coroutine spawned on the pool, and each
  // fake supervisor sleeps until its stop signal arrives. After the join no coroutine is left that
  // could touch the members destroyed next.
  ~PeerStateTest() override {
    state->stop_all();
    pool.join();
  }

  // Runs a coroutine on the pool and blocks the test thread for its result. Exceeding the patience
  // is reported as a failure, and get() passes on an exception the task threw.
  template <typename T>
  T run(boost::asio::awaitable<T> task) {
    auto done = boost::asio::co_spawn(pool, std::move(task), boost::asio::use_future);
    EXPECT_EQ(done.wait_for(corvella::testing::kPatience), std::future_status::ready);
    return done.get();
  }
  void run_start_up() { run(peer_start_task(state)); }
  std::vector<std::string> keys_deleted() {
    std::lock_guard lock(keys_mu);
    return deleted_keys;
  }
  // Sorted, so that expectations do not depend on the order in which the table is walked.
  std::vector<std::string> table_ids() {
    std::vector<std::string> ids;
    state->links.with([&](auto& t) {
      for (auto& [id, l] : t) ids.push_back(id);
    });
    std::sort(ids.begin(), ids.end());
    return ids;
  }
  // Copies, under the table's lock, the fields the checks read. The carrier is left out, so the
  // copy does not tell whether a link has one.
  Link link_copy(const std::string& id) {
    return state->links.with([&](auto& t) {
      const Link& l = t.at(id);
      Link c;
      c.cfg = l.cfg;
      c.status = l.status;
      c.error = l.error;
      c.panes = l.panes;
      c.route = l.route;
      c.lastSeen = l.lastSeen;
      c.carrierStatus = l.carrierStatus;
      c.carrierError = l.carrierError;
      if (l.joinAsk) c.joinAsk = l.joinAsk;
      return c;
    });
  }
  // "peer:{link}:{n}" for a linked PC's pane, which names its link as its server.
  void add_peer_pane(const std::string& sid, const std::string& kind = "peer") {
    // Skips the five characters of "peer:" and takes the twelve of the link id:
    // "peer:aaaaaaaaaaaa:1" gives "aaaaaaaaaaaa". A pane added here as a peer pane therefore needs
    // an id of exactly that length.
    const std::string link = kind == "peer" ? sid.substr(5, 12) : "";
    coord->panes.with([&](auto& panes) {
      panes[sid] =
          coord::CoordPane{.sessionId = sid, .name = sid, .state = "idle", .kind = kind, .serverId = link};
    });
  }
  // A missing pane gives "(gone)", which cannot be mistaken for a state that is merely unchanged
  // or empty.
  std::string pane_state(const std::string& sid) {
    return coord->panes.with([&](auto& panes) { return panes.count(sid) ? panes.at(sid).state : "(gone)"; });
  }

  // Members are destroyed from the last to the first, so `state` is let go before the events, the
  // pool and the folder that it was given.
  corvella::testing::TempDir dir;
  boost::asio::thread_pool pool{2};
  RecordingEvents events;
  std::shared_ptr<coord::CoordState> coord = std::make_shared<coord::CoordState>();
  std::shared_ptr<SupervisorLog> supervisors = std::make_shared<SupervisorLog>();
  std::atomic<int> lan_listens{0};
  std::mutex keys_mu;
  std::vector<std::string> deleted_keys;
  std::shared_ptr<PeerState> state;
};

// Starting a link whose id is already in the table replaces its configuration and sets it back to
// connecting, while last-seen time, route, error and panes stay. The old supervisor is told to
// stop and a second one takes over.
TEST_F(PeerStateTest, ARestartKeepsOneEntryStopsTheOldSupervisorAndKeepsRuntimeFields) {
  start_link(cfg_of("aaaaaaaaaaaa"), state);
  // Waits for the first supervisor to be logged before the restart. Otherwise the two could
  // register in either order on the two threads, and runs[0] would not surely be the old one.
  ASSERT_TRUE(eventually([&] { return supervisors->copy().size() == 1; }));
  state->links.with([](auto& t) {
    Link& l = t.at("aaaaaaaaaaaa");
    l.lastSeen = 42;
    l.route = "lan";
    l.error = "peer.err.lanLost";
    l.status = "offline";
    l.panes = {RemotePane{.sid = "s"}};
  });
  LinkCfg renamed = cfg_of("aaaaaaaaaaaa");
  renamed.name = "Desk";
  start_link(renamed, state);

  EXPECT_EQ(table_ids(), std::vector<std::string>{"aaaaaaaaaaaa"});
  const Link l = link_copy("aaaaaaaaaaaa");
  EXPECT_EQ(l.cfg.name, "Desk");
  EXPECT_EQ(l.status, "connecting");
  EXPECT_EQ(l.lastSeen, 42u);
  EXPECT_EQ(l.route, "lan");
  EXPECT_EQ(l.error, "peer.err.lanLost");
  EXPECT_EQ(l.panes.size(), 1u);
  // The old supervisor winds down on the pool after start_link has returned, so its end is polled
  // for.
  ASSERT_TRUE(eventually([&] {
    auto runs = supervisors->copy();
    return runs.size() == 2 && runs[0].stopped && runs[0].letters_closed;
  }));
  const auto runs = supervisors->copy();
  EXPECT_FALSE(runs[1].stopped) << "the new supervisor runs on";
  // One event for each start; stopping the old supervisor adds none.
  EXPECT_EQ(events.seen(), (std::vector<std::string>{"peer-changed {}", "peer-changed {}"}));
}

// The key in joinPub decides whether an ask is pending. With a key but no name the ask exists with
// an empty name; with a name but no key there is none.
TEST_F(PeerStateTest, APendingJoinAskComesFromTheRecordsKey) {
  LinkCfg asked = cfg_of("a", "host", "inviting");
  asked.joinPub = "ssh-ed25519 AAAA";
  EXPECT_TRUE(new_link_entry(asked).joinAsk);
  EXPECT_EQ(new_link_entry(asked).joinAsk->name, "");
  LinkCfg name_only = asked;
  name_only.joinPub = "";
  name_only.joinName = "Laptop";
  EXPECT_FALSE(new_link_entry(name_only).joinAsk);
}

// Two links are used so that each change can be seen to leave the other link's panes, and a local
// tab, alone.
TEST_F(PeerStateTest, ShownStatusFollowsTheCarrierAndOfflineMarksTheLinksPanes) {
  start_link(cfg_of("aaaaaaaaaaaa"), state);
  start_link(cfg_of("bbbbbbbbbbbb"), state);
  add_peer_pane("peer:aaaaaaaaaaaa:1");
  add_peer_pane("peer:bbbbbbbbbbbb:1");
  add_peer_pane("local-1", "local");
  events.clear();

  // The first call turns connecting into online and sends one event. The second repeats what is
  // already shown and must stay silent, so the total remains one.
  set_link_online(state, "aaaaaaaaaaaa", "online", "");
  const std::uint64_t first_seen = link_copy("aaaaaaaaaaaa").lastSeen;
  EXPECT_GT(first_seen, 0u);
  set_link_online(state, "aaaaaaaaaaaa", "online", "");  // nothing shown changes
  EXPECT_EQ(events.seen(), std::vector<std::string>{"peer-changed {}"});

  set_link_online(state, "aaaaaaaaaaaa", "offline", "peer.err.lanLost");
  EXPECT_EQ(pane_state("peer:aaaaaaaaaaaa:1"), "offline");
  EXPECT_EQ(pane_state("peer:bbbbbbbbbbbb:1"), "idle");
  EXPECT_EQ(pane_state("local-1"), "idle");
  EXPECT_EQ(link_copy("aaaaaaaaaaaa").error, "peer.err.lanLost");

  // From "connecting" straight to "offline" marks the panes too.
  set_link_online(state, "bbbbbbbbbbbb", "offline", "");
  EXPECT_EQ(pane_state("peer:bbbbbbbbbbbb:1"), "offline");
  // Three since the list was cleared: the first link going online, the same link going offline,
  // and the second link going offline.
  EXPECT_EQ(events.seen().size(), 3u);

  // A link on a LAN carrier shows online whatever the transport says.
  auto [tx, rx] = make_queue<Letter>();
  auto [stop_tx, stop_rx] = make_stop_signal();
  // The carrier is put in by hand, because the fake supervisor never sets one up.
  state->links.with([&](auto& t) {
    Link& l = t.at("bbbbbbbbbbbb");
    l.carrier = Carrier{tx, 7, std::move(stop_tx)};
    l.status = "online";
    l.error = "";
  });
  // A fresh pane is needed here: the link's first pane is already offline and could not show
  // whether the next call marks panes.
  add_peer_pane("peer:bbbbbbbbbbbb:2");
  events.clear();
  // While a carrier is set, the report lands in carrierStatus and carrierError only. Status and
  // error as shown stay the same, so there is no event and no pane is marked.
  set_link_online(state, "bbbbbbbbbbbb", "offline", "peer.err.serverSilent");
  const Link b = link_copy("bbbbbbbbbbbb");
  EXPECT_EQ(b.carrierStatus, "offline");
  EXPECT_EQ(b.carrierError, "peer.err.serverSilent");
  EXPECT_EQ(b.status, "online");
  EXPECT_EQ(b.error, "");
  EXPECT_TRUE(events.seen().empty());
  EXPECT_EQ(pane_state("peer:bbbbbbbbbbbb:2"), "idle");

  // An id that is not in the table is passed over without an event.
  set_link_online(state, "nobody", "online", "");
  EXPECT_TRUE(events.seen().empty());
}

// Dropping a link has to end everything tied to it: its waiting requests, key, panes, table entry,
// saved record and supervisor. The second link has one of nearly each, to show that nothing of it
// is taken along.
TEST_F(PeerStateTest, DropAnswersWaitingRequestsClearsEverythingAndSaves) {
  start_link(cfg_of("aaaaaaaaaaaa"), state);
  start_link(cfg_of("bbbbbbbbbbbb"), state);
  add_peer_pane("peer:aaaaaaaaaaaa:1");
  add_peer_pane("peer:bbbbbbbbbbbb:1");
  // Both supervisors have to be running before the drop, so that there is one to stop and one to
  // leave alone.
  ASSERT_TRUE(eventually([&] { return supervisors->copy().size() == 2; }));

  common::AnswerSlot<boost::json::value> waiting(pool.get_executor());
  common::AnswerSlot<boost::json::value> other(pool.get_executor());
  // r1 waits on the link about to be dropped and r2 on the other one, so only r1 may be answered.
  state->pendingRequests.with([&](auto& p) {
    p.emplace("r1", PendingRequest{"aaaaaaaaaaaa", waiting});
    p.emplace("r2", PendingRequest{"bbbbbbbbbbbb", other});
  });
  // Waits on r1 as a real caller would. The callable takes the request out of the table and says
  // whether it was still there.
  auto answer = boost::asio::co_spawn(
      pool,
      waiting.wait_for(
          std::chrono::minutes(5),
          [&] { return state->pendingRequests.with([](auto& p) { return p.erase("r1") > 0; }); }),
      boost::asio::use_future);
  events.clear();
  run(drop_link(state, "aaaaaaaaaaaa"));

  // The answer comes from the drop itself, as an ordinary reply with ok false, so the waiting
  // caller gets a value and not an error.
  ASSERT_EQ(answer.wait_for(corvella::testing::kPatience), std::future_status::ready);
  EXPECT_EQ(json::to_string(answer.get().value()), R"({"ok":false,"error":"that PC is no longer linked"})");
  EXPECT_EQ(state->pendingRequests.with([](auto& p) { return p.count("r2"); }), 1u);
  EXPECT_EQ(table_ids(), std::vector<std::string>{"bbbbbbbbbbbb"});
  EXPECT_EQ(keys_deleted(), std::vector<std::string>{"aaaaaaaaaaaa"});
  EXPECT_EQ(pane_state("peer:aaaaaaaaaaaa:1"), "(gone)");
  EXPECT_EQ(pane_state("peer:bbbbbbbbbbbb:1"), "idle");
  // The lapse of a join ask is announced even though this link had none pending, and it comes
  // before the change of the list.
  EXPECT_EQ(events.seen(), (std::vector<std::string>{R"(peer-join-ask-lapsed {"linkId":"aaaaaaaaaaaa"})",
                                                     "peer-changed {}"}));
  // drop_link has saved by the time it ends, so the file is read once without polling.
  auto saved = read_peers_text(read_all(dir.path() / "peers.json"));
  ASSERT_TRUE(saved);
  ASSERT_EQ(saved->size(), 1u);
  EXPECT_EQ(saved->at(0).linkId, "bbbbbbbbbbbb");
  // The two supervisors start on a pool of two threads, in either order.
  ASSERT_TRUE(eventually([&] {
    for (const auto& run : supervisors->copy())
      if (run.link == "aaaaaaaaaaaa") return run.stopped && run.letters_closed;
    return false;
  }));

  // An id that is not there still deletes its key and tells the window.
  events.clear();
  // With no entry to remove, the key deletion and both events still happen, in the same order as
  // for a known link.
  run(drop_link(state, "gone"));
  EXPECT_EQ(keys_deleted().back(), "gone");
  EXPECT_EQ(events.seen(),
            (std::vector<std::string>{R"(peer-join-ask-lapsed {"linkId":"gone"})", "peer-changed {}"}));
}

// Each round adds a link and starts a save without waiting, so many saves overlap on two threads.
// If one begun with a smaller table could write last, fewer than 60 records would be left in the
// file.
TEST_F(PeerStateTest, ConcurrentSavesLeaveTheNewestTableOnDisk) {
  std::vector<std::future<void>> saves;
  for (int i = 0; i < 60; ++i) {
    start_link(cfg_of("link" + std::to_string(100 + i)), state);
    saves.push_back(boost::asio::co_spawn(pool, save_peers(state), boost::asio::use_future));
  }
  // Only when all saves have finished is the file final, so none is read before that.
  for (auto& s : saves) ASSERT_EQ(s.wait_for(corvella::testing::kPatience), std::future_status::ready);
  auto saved = read_peers_text(read_all(dir.path() / "peers.json"));
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(saved->size(), 60u);
}

// One state of peers.json before the start-up and what must be left afterwards.
struct StartCase {
  const char* name;
  // Puts the file, or whatever stands in its place, into the test's folder before the start-up
  // reads it.
  std::function<void(const fs::path&)> prepare;
  // True when the file could not be read at all. Saving is then switched off for this run, so that
  // unread records are not overwritten.
  bool no_save;
  std::optional<std::string> file_after;  // none: the file is not touched
  std::optional<std::string> bad_after;   // what peers.json.bad holds, when it should
};

// Adds the case as a parameter to the ordinary fixture, so each case gets its own folder, pool and
// table.
class StartUp : public PeerStateTest, public ::testing::WithParamInterface<StartCase> {};

// Separates two kinds of trouble. Content that was read but makes no sense is moved to
// peers.json.bad and an empty list is written; a file that cannot be read stays where it is and
// saving is blocked.
TEST_P(StartUp, ReadsSetsAsideOrRefusesTheFile) {
  const auto& c = GetParam();
  const fs::path file = dir.path() / "peers.json";
  // The list of files set aside is emptied after this, so that what is taken from it later stems
  // from this start-up alone.
  c.prepare(file);
  (void)common::take_set_aside();
  run_start_up();
  // A file set aside is named to the person; nothing else is.
  EXPECT_EQ(common::take_set_aside(),
            c.bad_after ? std::vector<std::string>{file.string() + ".bad"} : std::vector<std::string>{});
  EXPECT_TRUE(state->loaded);
  EXPECT_EQ(state->noSave.load(), c.no_save);
  // A failure is on record exactly when saving is blocked; a file that was set aside does not
  // count as one.
  EXPECT_EQ(state->read_failure().has_value(), c.no_save);
  EXPECT_TRUE(table_ids().empty());
  // The window is told once that loading is over, even though no link was started.
  EXPECT_EQ(events.seen(), std::vector<std::string>{"peer-changed {}"});
  EXPECT_EQ(lan_listens.load(), 0);
  if (c.file_after) {
    EXPECT_EQ(read_all(file), *c.file_after);
  }
  if (c.bad_after) {
    EXPECT_EQ(read_all(dir.path() / "peers.json.bad"), *c.bad_after);
  }
  if (c.no_save) {
    // A link made later is not written over the file that could not be read.
    start_link(cfg_of("later"), state);
    run(save_peers(state));
    if (c.file_after) {
      EXPECT_EQ(read_all(file), *c.file_after);
    }
    EXPECT_FALSE(fs::exists(dir.path() / "peers.json.bad"));
  }
}

// Missing and EmptyList both end as "[]", because the start-up saves the table even when it is
// empty. The last argument makes the case's name the end of the test's name.
INSTANTIATE_TEST_SUITE_P(
    Files, StartUp,
    ::testing::Values(StartCase{"Missing", [](const fs::path&) {}, false, "[]", std::nullopt},
                      StartCase{"EmptyList", [](const fs::path& f) { std::ofstream(f) << "[]"; }, false, "[]",
                                std::nullopt},
                      StartCase{"Unparsable",
                                [](const fs::path& f) {
                                  // An earlier .bad file is already there; the case expects its
                                  // text to be replaced by the newly set-aside "[".
                                  std::ofstream(f.string() + ".bad") << "older";
                                  std::ofstream(f) << "[";
                                },
                                false, "[]", "["},
                      StartCase{"NotUtf8", [](const fs::path& f) { std::ofstream(f) << "[\"\xff\xfe\"]"; },
                                false, "[]", "[\"\xff\xfe\"]"},
                      // Tests run as root, so a permission cannot make the read fail: a folder does.
                      StartCase{"ReadError", [](const fs::path& f) { fs::create_directory(f); }, true,
                                std::nullopt, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// Six records go in and three come back: the finished guest, the host invite still within its
// hour, and the linked record with a role of its own. The unfinished guest join is dropped
// together with its key; the expired invite and the record without role or state are just left
// out.
TEST_F(PeerStateTest, WhichRecordsComeBack) {
  const std::uint64_t now = now_seconds();
  // The start-up reads the clock itself, a moment (and on a loaded machine
  // perhaps a second boundary) after `now`: the stored invites stay a minute
  // clear of the hour's edge, which the checks at the end take exactly.
  LinkCfg just_out = cfg_of("hostexpired0", "host", "inviting");
  // Ran out 3660 seconds ago, one minute past the hour for which a host's invite is kept.
  just_out.until = now - 3600 - 60;
  LinkCfg just_in = cfg_of("hostinhour00", "host", "inviting");
  // Ran out 3540 seconds ago, so one minute of the hour remains.
  just_in.until = now - 3600 + 60;
  LinkCfg odd_role = cfg_of("oddrole00000", "helper", "linked");
  LinkCfg guest_unfinished = cfg_of("guestpending", "guest", "inviting");
  LinkCfg other = cfg_of("nothing00000", "", "");
  LinkCfg guest = cfg_of("guestlinked0");
  ASSERT_TRUE(
      write_peers_file(dir.path() / "peers.json",
                       std::vector<LinkCfg>{just_out, just_in, odd_role, guest_unfinished, other, guest}));
  run_start_up();
  EXPECT_EQ(table_ids(), (std::vector<std::string>{"guestlinked0", "hostinhour00", "oddrole00000"}));
  // The expired host invite is left out as well, but no key is deleted for it.
  EXPECT_EQ(keys_deleted(), std::vector<std::string>{"guestpending"});
  EXPECT_EQ(lan_listens.load(), 1) << "a host link came back";
  auto saved = read_peers_text(read_all(dir.path() / "peers.json"));
  ASSERT_TRUE(saved);
  // The start-up writes the table back, so the three records that were left out are gone from the
  // file too.
  EXPECT_EQ(saved->size(), 3u);
  const auto seen = events.seen();
  EXPECT_EQ(seen.size(), 4u) << "one per started link and one when loaded";

  // comeback_of gets the time as an argument, so the edge can be tested to the second: at exactly
  // 3600 seconds after `until` the record is left out, at 3599 it still starts.
  LinkCfg edge = just_in;
  edge.until = now - 3600;
  EXPECT_EQ(comeback_of(edge, now), Comeback::leave_out);
  edge.until = now - 3599;
  EXPECT_EQ(comeback_of(edge, now), Comeback::start);
}

// A link id goes onto the mailbox server's command line and names the
// link's key file: a record whose id is more than letters, digits and '-'
// is never started and its key never touched. The log says why, the other
// records come back, and the record stays in the file through every save.
TEST_F(PeerStateTest, ARecordWithAnUnusableLinkIdIsKeptInTheFileButNeverStarted) {
  // Apart from its id this is an ordinary linked host, which would start the LAN channel if it
  // came back. The count of zero below shows that it did not.
  LinkCfg hostile = cfg_of("x;touch${IFS}$HOME/pwned;", "host");
  hostile.serverId = "srv";
  hostile.name = "Laptop";
  // An unfinished guest join normally has its key deleted at start-up, so the empty list of
  // deleted keys shows that this id was stopped before that step.
  const LinkCfg climbing = cfg_of("../../elsewhere", "guest", "inviting");
  const fs::path file = dir.path() / "peers.json";
  ASSERT_TRUE(write_peers_file(file, std::vector<LinkCfg>{hostile, climbing, cfg_of("guestlinked0")}));
  ::testing::internal::CaptureStderr();
  run_start_up();
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(table_ids(), std::vector<std::string>{"guestlinked0"});
  EXPECT_TRUE(keys_deleted().empty());
  EXPECT_EQ(lan_listens.load(), 0);
  // The message has to name both the file and the id, so that the record can be found.
  EXPECT_NE(log.find(file.string() + ": link \"x;touch${IFS}$HOME/pwned;\" is not started"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("link \"../../elsewhere\" is not started"), std::string::npos) << log;

  // A link started later forces another save from the table, which does not contain the two
  // refused records. They have to be added to the file again each time.
  start_link(cfg_of("later0000000"), state);
  run(save_peers(state));
  auto saved = read_peers_text(read_all(file));
  ASSERT_TRUE(saved) << saved.error();
  std::map<std::string, LinkCfg> by_id;
  for (const auto& c : *saved) by_id.emplace(c.linkId, c);
  // The two refused records, the guest that came back and the link started later.
  EXPECT_EQ(by_id.size(), 4u);
  // Compared as their text, which reads better when they differ.
  for (const LinkCfg& kept : {hostile, climbing})
    EXPECT_EQ(peers_text(std::vector<LinkCfg>{by_id[kept.linkId]}), peers_text(std::vector<LinkCfg>{kept}));
  EXPECT_TRUE(by_id.contains("guestlinked0") && by_id.contains("later0000000"));
}

// The LAN channel is there for hosts to be dialled, so a table with only guests must not open it.
TEST_F(PeerStateTest, OnlyGuestsBackStartsNoLanChannel) {
  ASSERT_TRUE(write_peers_file(dir.path() / "peers.json", std::vector<LinkCfg>{cfg_of("guestlinked0")}));
  run_start_up();
  EXPECT_EQ(table_ids(), std::vector<std::string>{"guestlinked0"});
  EXPECT_EQ(lan_listens.load(), 0);
}

// start_link_task takes records from the queue one after another, starts and saves each, and opens
// the LAN channel for a host. The guest goes first, so that the count of zero can be checked
// before the host raises it.
TEST_F(PeerStateTest, QueuedRecordsAreStartedSavedAndAHostStartsTheLanChannel) {
  auto task =
      boost::asio::co_spawn(pool, start_link_task(state, state->take_start_queue()), boost::asio::use_future);
  ASSERT_TRUE(state->startQueue.send(cfg_of("queuedguest0")));
  ASSERT_TRUE(eventually(
      [&] { return read_all(dir.path() / "peers.json").find("queuedguest0") != std::string::npos; }));
  EXPECT_EQ(lan_listens.load(), 0);
  ASSERT_TRUE(state->startQueue.send(cfg_of("queuedhost00", "host")));
  ASSERT_TRUE(eventually([&] { return lan_listens.load() == 1; }));
  EXPECT_EQ(table_ids(), (std::vector<std::string>{"queuedguest0", "queuedhost00"}));
  // Read once without polling: the host's record must already be saved when the LAN channel is
  // started.
  auto saved = read_peers_text(read_all(dir.path() / "peers.json"));
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->size(), 2u);
  // stop_all() closes the start queue. The task would otherwise wait for the next record and its
  // future would not become ready.
  state->stop_all();
  EXPECT_EQ(task.wait_for(corvella::testing::kPatience), std::future_status::ready)
      << "the task ends with its queue";
}

}  // namespace
}  // namespace corvella::peer
