// Coordination requests across a link: the times a request waits, the
// refusals of the serving PC by its role, and a lead's read of its helper's
// screen from one PC's coordination state to the other's over a real LAN
// channel in one process.

#include "peer/remote/requests.hpp"

#include "common/base64.hpp"
#include "common/unicode.hpp"
#include "coord/approval.hpp"
#include "coord/desktop_env.hpp"
#include "coord/dispatch.hpp"
#include "coord/fake_env.hpp"
#include "peer/ending.hpp"
#include "peer/identity.hpp"
#include "peer/keys.hpp"
#include "peer/recording_events.hpp"
#include "peer/remote/more.hpp"
#include "peer/remote/presence.hpp"
#include "peer/transport/lan_server.hpp"
#include "peer/transport/letters.hpp"
#include "peer/transport/supervisor.hpp"
#include "ssh/peers.hpp"
#include "ssh/runtime.hpp"
#include "support/patience.hpp"
#include "support/temp_dir.hpp"
#include "transfer/endpoint.hpp"
#include "transfer/staging.hpp"

#include <gtest/gtest.h>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_future.hpp>

#include <atomic>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace corvella::peer {
namespace {

namespace fs = std::filesystem;
namespace bj = boost::json;
using namespace corvella::ssh::testing;
using corvella::coord::testing::FakeEnv;
using corvella::testing::eventually;
using corvella::testing::TempDir;
using testing::RecordingEvents;

TEST(RequestTimes, WaitAtLeastFiveSecondsAndLeaveTheOtherPcFourLess) {
  using std::chrono::seconds;
  struct Case {
    std::optional<std::chrono::steady_clock::duration> left;
    std::uint64_t wait, budget;
  } cases[] = {
      {std::nullopt, 3600, 3596}, {seconds(7200), 3600, 3596}, {seconds(10), 10, 6}, {seconds(6), 6, 3},
      {seconds(2), 5, 3},         {seconds(0), 5, 3},          {seconds(-3), 5, 3},
  };
  for (const auto& c : cases) {
    const auto t = request_times(c.left);
    EXPECT_EQ(t.wait, c.wait);
    EXPECT_EQ(t.budget, c.budget);
  }
}

// One PC: its link state, coordination state and environment.
struct Pc {
  Pc(Runtime& rt, const fs::path& dir, const std::string& name, boost::asio::any_io_executor blocking)
      : env(std::make_shared<FakeEnv>(blocking)), places(make_places(dir / name)) {
    coord->enabled = true;
    env->live = std::set<std::string>{};
    env->on_emit = [this](const coord::testing::Event& e) {
      coord::testing::answer_card(*coord, e, decision);
      if (e.name != "coord-screen") return;
      auto it = screens.find(std::string(e.payload.at("sessionId").as_string()));
      if (it != screens.end()) coord->screen_reply(coord::testing::req_id_of(e), it->second);
    };
    state = std::make_shared<PeerState>(
        PeerDeps{.events = &events,
                 .coord = coord,
                 .io = rt.executor(),
                 .blocking = rt.executor(),
                 .peers_file = dir / (name + "-peers.json"),
                 .supervisor = make_link_supervisor({}),
                 .handle_request =
                     [env = env](std::shared_ptr<PeerState> s, std::string link, Letter letter) {
                       return handle_peer_request(std::move(s), env, std::move(link), std::move(letter));
                     },
                 .places = places});
    state->loaded = true;
    boost::asio::co_spawn(rt.executor(), start_link_task(state, state->take_start_queue()),
                          boost::asio::detached);
  }
  void add_pane(const std::string& sid, const std::string& name, const std::string& cwd = "/work") {
    env->live->insert(sid);
    auto pane = coord::testing::report(sid, name);
    pane.cwd = cwd;
    coord->update_pane(std::move(pane), [] { return coord::StoreView{}; });
  }
  bj::value ask(Runtime& rt, bj::object request, const std::string& entry_id) {
    auto entry = coord->find_pane(entry_id);
    EXPECT_TRUE(entry) << entry_id;
    if (!entry) return nullptr;
    const std::string from(request.at("from").as_string());
    return rt.run(peer_request(state, env.get(), coord::RequestContext{}, std::move(request), *entry, from));
  }

  // This PC's saved local folders: "api" at <dir>/src/api.
  static std::shared_ptr<HelperPlaces> make_places(const fs::path& root) {
    auto p = std::make_shared<HelperPlaces>();
    p->folders_file = root / "peer-folders.json";
    p->home = root / "home";
    fs::create_directories(root / "src" / "api");
    p->local_folders = [root] {
      return std::vector<FolderCandidate>{{"api", (root / "src" / "api").string(), ""}};
    };
    p->git_remote = [](const std::string&) { return std::string(); };
    return p;
  }

  RecordingEvents events;
  std::shared_ptr<coord::CoordState> coord =
      std::make_shared<coord::CoordState>(coord::testing::quick_timings());
  std::shared_ptr<FakeEnv> env;
  std::shared_ptr<HelperPlaces> places;
  std::shared_ptr<PeerState> state;
  std::map<std::string, std::vector<std::string>> screens;
  std::optional<std::string> decision = "allow";  // the person's answer to every card
};

// The guest PC with the desktop's own environment: real staging and copies
// on this disk, and a window that records the cards it is shown and, once
// `answering`, gives each the answer `decision`.
struct DesktopGuest {
  struct Window final : commands::EventSink {
    coord::CoordState& st;
    std::atomic<bool> answering = false;
    std::string decision = "allow";
    std::mutex mu;
    std::vector<bj::object> cards;
    explicit Window(coord::CoordState& s) : st(s) {}
    void emit(std::string_view event, commands::PageJson payload_page) override {
      std::string payload = std::move(payload_page).take();
      if (event != "coord-approve") return;
      auto card = bj::parse(payload).as_object();
      const std::string id(card.at("reqId").as_string());
      std::string answer;
      {
        std::lock_guard lock(mu);
        cards.push_back(std::move(card));
        answer = decision;
      }
      if (answering) st.approved(id, answer);
    }
    void emit_to(std::string_view, std::string_view event, commands::PageJson payload) override {
      emit(event, std::move(payload));
    }
    std::vector<bj::object> shown() {
      std::lock_guard lock(mu);
      return cards;
    }
  };
  DesktopGuest(Pc& pc, boost::asio::any_io_executor blocking) : window(*pc.coord) {
    ctx->blocking = blocking;
    ctx->local_home = [home = pc.places->home.string()] { return std::optional<std::string>(home); };
    ctx->reach.blocking = blocking;
    ctx->reach.server_params = [](std::string_view) -> std::expected<config::ConnectParams, std::string> {
      return std::unexpected(std::string("no saved servers here"));
    };
    env = coord::make_desktop_env({.events = window,
                                   .panes = {},
                                   .processes = nullptr,
                                   .blocking = blocking,
                                   .home = [home = pc.places->home] { return home; },
                                   .updater = nullptr,
                                   .transfer = ctx});
  }
  std::shared_ptr<transfer::TransferContext> ctx = std::make_shared<transfer::TransferContext>();
  Window window;
  std::shared_ptr<coord::CoordEnv> env;
};

class LinkedPcs : public ::testing::Test {
 protected:
  LinkedPcs() {
    const fs::path key = dir.path() / "guest-key";
    EXPECT_TRUE(sh("ssh-keygen -q -t ed25519 -N '' -C '' -f " + key.string()));
    link = new_link_id();
    LinkCfg on_host;
    on_host.linkId = link;
    on_host.role = "host";
    on_host.state = "linked";
    on_host.name = "Laptop";
    on_host.myName = "Desk";
    on_host.leadSid = "lead-1";
    on_host.leadName = "build";
    on_host.leadBound = true;
    on_host.guestPub = read_text(key.string() + ".pub");
    host.add_pane("lead-1", "build");
    host.add_pane("other-1", "notes");
    start_link(on_host, host.state);
    LanSettings settings;
    settings.bind_address = "127.0.0.1";
    settings.port = 0;
    server = LanServer::create(rt.executor(), settings);
    rt.run(server->listen(host.state));
    const auto info = host.state->lanInfo.copy().value();

    EXPECT_TRUE(save_link_key(link, read_text(key)));
    LinkCfg on_guest;
    on_guest.linkId = link;
    on_guest.role = "guest";
    on_guest.state = "linked";
    on_guest.name = "Desk";
    on_guest.myName = "Laptop";
    on_guest.helperName = "Scout";
    on_guest.lanAddr = "127.0.0.1";
    on_guest.lanPort = info.port;
    on_guest.lanFp = info.fp;
    guest.add_pane("helper-1", "scout");
    guest.add_pane("private-1", "diary");
    start_link(on_guest, guest.state);
    guest.state->links.with([&](auto& t) { t.at(link).helperSid = "helper-1"; });
  }
  ~LinkedPcs() override {
    server->stop();
    host.state->stop_all();
    guest.state->stop_all();
    // The links' tasks let go of their connections before the runtime stops.
    (void)eventually([&] { return host.state.use_count() == 1 && guest.state.use_count() == 1; });
    rt.stop();
    delete_link_key(link);
  }
  bool both_see_each_other() {
    return host.coord->find_pane(remote_pane_id(link, "helper-1")).has_value() &&
           guest.coord->find_pane(remote_pane_id(link, "lead-1")).has_value();
  }

  TempDir dir;
  Runtime rt;
  boost::asio::thread_pool blocking{2};
  Pc host{rt, dir.path(), "host", blocking.get_executor()};
  Pc guest{rt, dir.path(), "guest", blocking.get_executor()};
  std::shared_ptr<LanServer> server;
  std::string link;
};

TEST_F(LinkedPcs, TheLeadReadsItsHelpersScreenOnTheOtherPc) {
  ASSERT_TRUE(eventually([&] { return both_see_each_other(); }));
  guest.screens["helper-1"] = {"compiling", "done"};
  const auto reply = host.ask(rt, {{"op", "read"}, {"from", "lead-1"}}, remote_pane_id(link, "helper-1"));
  ASSERT_TRUE(reply.is_object());
  EXPECT_EQ(reply.at("ok"), true) << bj::serialize(reply);
  EXPECT_EQ(reply.at("output"), "compiling\ndone\n");
  // The pane's name is the one the asking PC shows.
  EXPECT_EQ(reply.at("name"), bj::string_view(host.coord->find_pane(remote_pane_id(link, "helper-1"))->name));
  // The helper learned who its lead is.
  EXPECT_EQ(guest.coord->lead_of("helper-1"), remote_pane_id(link, "lead-1"));
  EXPECT_EQ(host.coord->find_pane(remote_pane_id(link, "helper-1"))->kind, "peer");
}

// Who asks is named by the other PC: a name with terminal escapes, bidi
// marks (kept by name), any C0 or C1 control or 10 KB is stored cleaned and bounded, as
// presence names are, before `corvella list` or a card shows it.
TEST_F(LinkedPcs, TheNameOfWhoAsksFromTheOtherPcIsStoredCleanedAndBounded) {
  ASSERT_TRUE(eventually([&] { return both_see_each_other(); }));
  guest.screens["helper-1"] = {"ok"};
  std::vector<std::pair<std::string, std::string>> cases{
      {"evil\x1b]0;PWNED\x07\x1b[2J\x1b[31mRED\u202e", "Desk:evil]0;PWNED[2J[31mRED\u27E8U+202E\u27E9"},
      {std::string(10 * 1024, 'n'), "Desk:" + std::string(80, 'n')},
      {"\x1b\u202e\u200b", "Desk:\u27E8U+202E\u27E9\u27E8U+200B\u27E9"},
      {"\x1b\x07", "Desk:lead"},
  };
  for (char32_t c = 0; c <= 0x9F; c = c == 0x1F ? 0x7F : c + 1) {
    std::string name = "a";
    common::append_utf8(name, c);
    cases.emplace_back(name + "b", "Desk:ab");
  }
  int n = 0;
  for (const auto& [given, stored] : cases) {
    SCOPED_TRACE(show_hidden_chars(given.substr(0, 60)));
    const std::string from = "asker-" + std::to_string(++n);
    const bj::object req{{"op", "read"}, {"target", "helper-1"}, {"from", from}};
    const auto reply = rt.run(
        handle_peer_request(guest.state, guest.env, link, bj::object{{"req", req}, {"fromName", given}}));
    EXPECT_EQ(reply.at("ok"), true) << bj::serialize(reply);
    const auto pane = guest.coord->find_pane(remote_pane_id(link, from));
    ASSERT_TRUE(pane.has_value());
    EXPECT_EQ(pane->name, stored);
    EXPECT_FALSE(has_hidden_chars(pane->name));
    // A link keeps only a few of the other PC's asking tabs: this one goes,
    // as presence lets it go, so that the next case is a new tab too.
    guest.coord->panes.with([&](auto& registry) { registry.erase(remote_pane_id(link, from)); });
  }
}

TEST_F(LinkedPcs, TheWindowSeesTheHelpersScreenOrWhyNot) {
  ASSERT_TRUE(eventually([&] { return both_see_each_other(); }));
  guest.screens["helper-1"] = {"step 1", "step 2"};
  EXPECT_EQ(rt.run(peer_screen_body(host.state, link, "helper-1")), "step 1\nstep 2\n");
  // The helper's PC sees its lead the same way.
  host.screens["lead-1"] = {"plan"};
  EXPECT_EQ(rt.run(peer_screen_body(guest.state, link, "lead-1")), "plan\n");
  EXPECT_EQ(rt.run(peer_screen_body(host.state, link, "nobody")).error(), "peer.err.tabGone");
  EXPECT_EQ(rt.run(peer_screen_body(nullptr, link, "helper-1")).error(), "peer link not started");
  // Without its own tab of the link this PC has nobody to ask as.
  guest.state->links.with([&](auto& t) { t.at(link).helperSid.clear(); });
  EXPECT_EQ(rt.run(peer_screen_body(guest.state, link, "lead-1")).error(), "peer.err.noLocalTab");
}

// The lead's prompt into its helper on the other PC is typed only once the
// person at the helper's PC allows it, unless they let that link's helper
// run without asking; a refusal is the lead's answer.
TEST_F(LinkedPcs, ALeadsPromptWaitsForTheHelpersPersonUnlessTheyLetItRunUnasked) {
  ASSERT_TRUE(eventually([&] { return both_see_each_other(); }));
  const struct {
    bool skips;
    std::optional<std::string> decision;
    bool card, typed;
  } cases[] = {
      {false, "allow", true, true},
      {false, "deny", true, false},
      {true, std::nullopt, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.skips ? "skips" : "asks");
    guest.state->links.with([&](auto& t) { t.at(link).helperSkips = c.skips; });
    guest.decision = c.decision;
    guest.env->typed.clear();
    const std::size_t cards = guest.env->events_named("coord-approve").size();
    const auto reply = host.ask(rt, {{"op", "prompt"}, {"from", "lead-1"}, {"text", "run the tests"}},
                                remote_pane_id(link, "helper-1"));
    EXPECT_EQ(reply.at("ok"), c.typed) << bj::serialize(reply);
    if (!c.typed) EXPECT_EQ(reply.at("error"), "refused");
    EXPECT_EQ(guest.env->events_named("coord-approve").size(), cards + (c.card ? 1 : 0));
    EXPECT_EQ(guest.env->typed_into("helper-1"), c.typed ? "run the tests\r" : "");
  }
  // The helper's report to its lead asks nobody at the lead's PC.
  host.decision.reset();
  const auto report = guest.ask(rt, {{"op", "prompt"}, {"from", "helper-1"}, {"text", "done"}},
                                remote_pane_id(link, "lead-1"));
  EXPECT_EQ(report.at("ok"), true) << bj::serialize(report);
  EXPECT_TRUE(host.env->events_named("coord-approve").empty());
}

// This PC's own switches and remembered answers speak for its own panes,
// not for text from the other PC: that is typed into the helper here only
// once its person allows it, unless they let that link's helper run without
// asking. The card names the other PC and its asking tab, and offers no
// answer that would be kept.
TEST_F(LinkedPcs, TextFromTheOtherPcAsksHereWhateverThisPcsOwnSwitchesSay) {
  ASSERT_TRUE(eventually([&] { return both_see_each_other(); }));
  coord::CoordState& st = *guest.coord;
  const struct {
    const char* what;
    std::function<void()> set;
    bool skips, card;
  } cases[] = {
      {"ask before acting off", [&] { st.approveRequired = false; }, false, true},
      {"allow all this session", [&] { st.sessionAllow = true; }, false, true},
      {"don't ask again", [&] { st.autoApprove = true; }, false, true},
      {"prompts into the helper always allowed",
       [&] { st.approvalMemory.with([](auto& t) { t["prompt:helper-1"] = true; }); }, false, true},
      {"the link's helper may skip", [] {}, true, false},
      {"the link's helper may skip, ask before acting off", [&] { st.approveRequired = false; }, true, false},
  };
  guest.decision = "allow";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    st.approveRequired = true;
    st.sessionAllow = false;
    st.autoApprove = false;
    st.approvalMemory.with([](auto& t) { t.clear(); });
    c.set();
    guest.state->links.with([&](auto& t) { t.at(link).helperSkips = c.skips; });
    guest.env->typed.clear();
    const std::size_t cards = guest.env->events_named("coord-approve").size();
    const auto reply = host.ask(rt, {{"op", "prompt"}, {"from", "lead-1"}, {"text", "tidy up"}},
                                remote_pane_id(link, "helper-1"));
    EXPECT_EQ(reply.at("ok"), true) << bj::serialize(reply);
    EXPECT_EQ(guest.env->typed_into("helper-1"), "tidy up\r");
    ASSERT_EQ(guest.env->events_named("coord-approve").size(), cards + (c.card ? 1 : 0));
    if (!c.card) continue;
    const auto card = guest.env->events_named("coord-approve").back().payload.as_object();
    EXPECT_EQ(card.at("name"), "scout");
    // The host as this PC calls it, and its lead as the host named it.
    EXPECT_EQ(card.if_contains("pc") ? *card.if_contains("pc") : bj::value(), "Desk") << bj::serialize(card);
    EXPECT_EQ(card.if_contains("pcTab") ? *card.if_contains("pcTab") : bj::value(), "build");
    EXPECT_EQ(card.if_contains("eachTime") ? *card.if_contains("eachTime") : bj::value(), true);
  }
}

TEST_F(LinkedPcs, FilesTravelInTheLetterAndAskThePersonWhereTheyWouldWriteOrRead) {
  ASSERT_TRUE(eventually([&] { return both_see_each_other(); }));
  const std::string helper = remote_pane_id(link, "helper-1");
  auto cards = [](Pc& pc) { return pc.env->events_named("coord-approve").size(); };

  // The lead sends into its helper's inbox: nobody is asked.
  auto sent =
      host.ask(rt, {{"op", "send"}, {"from", "lead-1"}, {"paths", bj::array{"a.txt", "docs"}}}, helper);
  ASSERT_EQ(sent.at("ok"), true) << bj::serialize(sent);
  EXPECT_EQ(cards(guest), 0u);
  ASSERT_EQ(host.env->stage_asks.size(), 1u);
  EXPECT_EQ(host.env->stage_asks[0].first.cwd, "/work");
  ASSERT_EQ(guest.env->transfer_asks.size(), 1u);
  const auto& landed = guest.env->transfer_asks[0];
  EXPECT_EQ(landed.from.name, "Desk:build");
  EXPECT_EQ(landed.dest, "");
  ASSERT_EQ(landed.paths.size(), 2u);
  EXPECT_TRUE(landed.paths[0].ends_with("/a.txt")) << landed.paths[0];
  // The staging folder is gone once the copy is done.
  EXPECT_FALSE(fs::exists(landed.from.cwd));

  // A named folder on the helper's PC is its person's to allow.
  guest.decision = "deny";
  auto refused = host.ask(
      rt, {{"op", "send"}, {"from", "lead-1"}, {"paths", bj::array{"a.txt"}}, {"to", "src"}}, helper);
  EXPECT_EQ(refused.at("ok"), false);
  EXPECT_EQ(cards(guest), 1u);
  EXPECT_EQ(guest.env->transfers_run, 1);

  // Fetching reads the helper's files: asked there too, with how many files
  // and bytes would leave, and the files come to the lead's tab named after
  // the helper's tab.
  guest.decision = "allow";
  auto fetched = host.ask(
      rt, {{"op", "fetch"}, {"from", "lead-1"}, {"paths", bj::array{"out.log", "notes.md"}}}, helper);
  ASSERT_EQ(fetched.at("ok"), true) << bj::serialize(fetched);
  ASSERT_EQ(cards(guest), 2u);
  const auto card = guest.env->events_named("coord-approve").back().payload;
  EXPECT_EQ(card.at("op"), "fetch");
  EXPECT_EQ(card.at("count").to_number<std::uint64_t>(), 2u) << bj::serialize(card);
  // The fake stages each name as its own bytes.
  EXPECT_EQ(card.at("bytes").to_number<std::uint64_t>(), std::string("out.lognotes.md").size());
  // Into the lead's inbox there: its card names no folder of this PC.
  EXPECT_EQ(card.at("dest"), "");
  ASSERT_EQ(host.env->transfer_asks.size(), 1u);
  EXPECT_EQ(host.env->transfer_asks[0].from.name, "scout");
  EXPECT_EQ(host.env->transfer_asks[0].to.cwd, "/work");
  ASSERT_EQ(host.env->transfer_asks[0].paths.size(), 2u);
  EXPECT_TRUE(host.env->transfer_asks[0].paths[0].ends_with("/out.log"));
  guest.decision = "deny";
  EXPECT_EQ(host.ask(rt, {{"op", "fetch"}, {"from", "lead-1"}, {"paths", bj::array{"x"}}, {"to", " got/in "}},
                     helper)
                .at("ok"),
            false);
  EXPECT_EQ(cards(guest), 3u);
  // The folder the lead asked for on its own PC, as it typed it.
  EXPECT_EQ(guest.env->events_named("coord-approve").back().payload.at("dest"), "got/in");
  EXPECT_EQ(host.env->transfer_asks.size(), 1u);
  // Files that cannot be read ask nobody: the lead hears why.
  guest.env->stage_error = "no such file: gone.txt";
  const auto unread =
      host.ask(rt, {{"op", "fetch"}, {"from", "lead-1"}, {"paths", bj::array{"gone.txt"}}}, helper);
  EXPECT_EQ(unread.at("error"), "no such file: gone.txt") << bj::serialize(unread);
  EXPECT_EQ(cards(guest), 3u);
  guest.env->stage_error.reset();

  // A helper's files land in the lead's inbox whatever folder it names.
  const auto to_lead =
      guest.ask(rt, {{"op", "send"}, {"from", "helper-1"}, {"paths", bj::array{"r.md"}}, {"to", "src"}},
                remote_pane_id(link, "lead-1"));
  ASSERT_EQ(to_lead.at("ok"), true) << bj::serialize(to_lead);
  EXPECT_EQ(to_lead.at("note"),
            "--to was ignored: the lead's PC keeps a helper's files in its inbox (path above)");
  EXPECT_EQ(host.env->transfer_asks.back().dest, "");
  EXPECT_EQ(host.env->transfer_asks.back().from.name, "Laptop:Scout");
  EXPECT_EQ(cards(host), 0u);
}

// A NUL draws nothing on a card but cuts the name where the file system
// reads it ("id_ed25519\0.pub" reads the private key). Such a request is
// refused before anything is read, written or asked, whichever PC it comes
// from.
TEST_F(LinkedPcs, APathCutByANulIsRefusedBeforeAnythingIsReadOrAsked) {
  ASSERT_TRUE(eventually([&] { return both_see_each_other(); }));
  const std::string nul(1, '\0');
  const bj::object file{{"rel", "a.txt"}, {"b64", "YQ=="}};
  const struct {
    const char* name;
    bj::object req;
    std::string shown;
  } cases[] = {
      {"fetch of a path cut at a NUL",
       {{"op", "send_files"}, {"paths", bj::array{"notes.md", "~/.ssh/id_ed25519" + nul + ".pub"}}},
       "~/.ssh/id_ed25519\\u0000.pub"},
      {"send into a folder cut at a NUL",
       {{"op", "recv_files"}, {"items", bj::array{file}}, {"to", "sub" + nul + "/../../../../etc"}},
       "sub\\u0000/../../../../etc"},
      {"send of a name cut at a NUL",
       {{"op", "recv_files"},
        {"items", bj::array{file, bj::object{{"rel", "b" + nul + ".txt"}, {"b64", ""}}}}},
       "b\\u0000.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bj::object req = c.req;
    req["target"] = "helper-1";
    req["from"] = "lead-1";
    const auto reply =
        rt.run(handle_peer_request(guest.state, guest.env, link, bj::object{{"req", std::move(req)}}));
    const bj::value refused =
        bj::object{{"ok", false}, {"error", "a NUL cuts this path short: \"" + c.shown + "\""}};
    EXPECT_EQ(reply, refused);
  }
  // The lead's own PC refuses such a fetch before any letter leaves.
  const auto asked =
      host.ask(rt, {{"op", "fetch"}, {"from", "lead-1"}, {"paths", bj::array{"/etc/passwd" + nul + ".txt"}}},
               remote_pane_id(link, "helper-1"));
  EXPECT_EQ(asked, bj::value(bj::object{
                       {"ok", false}, {"error", "a NUL cuts this path short: \"/etc/passwd\\u0000.txt\""}}));
  EXPECT_TRUE(guest.env->stage_asks.empty());
  EXPECT_TRUE(guest.env->transfer_asks.empty());
  EXPECT_TRUE(guest.env->events_named("coord-approve").empty());
}

// Files on their way between PCs sit in a staging folder of the PC that
// reads or writes them; when that fails, the other PC hears why but not
// where this PC keeps them.
TEST_F(LinkedPcs, AFileErrorReachesTheOtherPcWithoutThisPcsStagingPaths) {
  ASSERT_TRUE(eventually([&] { return both_see_each_other(); }));
  auto folder = transfer::create_staging_dir();
  ASSERT_TRUE(folder) << folder.error();
  fs::remove(*folder);
  const struct {
    std::string staging_error, told;
  } cases[] = {
      {*folder + "/notes.md: No space left on device", "notes.md: No space left on device"},
      {"create " + *folder + ": Permission denied", "create the staging folder: Permission denied"},
      {"/work/notes.md \u2192 " + *folder + "/notes.md: stalled", "/work/notes.md \u2192 notes.md: stalled"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.staging_error);
    guest.env->stage_error = c.staging_error;
    const auto fetched = host.ask(rt, {{"op", "fetch"}, {"from", "lead-1"}, {"paths", bj::array{"notes.md"}}},
                                  remote_pane_id(link, "helper-1"));
    EXPECT_EQ(fetched.at("error"), bj::string_view(c.told)) << bj::serialize(fetched);
  }
  guest.env->stage_error.reset();
  // Files whose names clash while the helper's PC unpacks them.
  const bj::object clash{{"op", "recv_files"},
                         {"target", "helper-1"},
                         {"from", "lead-1"},
                         {"items", bj::array{bj::object{{"rel", "a"}, {"b64", "eA=="}},
                                             bj::object{{"rel", "a/b"}, {"b64", "eA=="}}}}};
  const auto sent = rt.run(handle_peer_request(guest.state, guest.env, link, bj::object{{"req", clash}}));
  ASSERT_EQ(sent.at("ok"), false);
  const std::string error(sent.at("error").as_string());
  EXPECT_TRUE(error.starts_with("a: ")) << error;
  EXPECT_EQ(error.find(transfer::kStagingPrefix), std::string::npos) << error;
}

// The lead names a folder on the helper's PC: it is taken as that disk has
// it and only inside the helper's folder or the inbox, and the card there
// shows where the files would really go and who on which PC sends them.
TEST_F(LinkedPcs, ANamedFolderOnTheHelpersPcIsShownResolvedAndKeptInsideItsFolderOrInbox) {
  ASSERT_TRUE(eventually([&] { return both_see_each_other(); }));
  const fs::path helper_dir = dir.path() / "guest" / "helper";
  fs::create_directories(helper_dir / "src");
  guest.add_pane("helper-1", "scout", helper_dir.string());
  const std::string helper = remote_pane_id(link, "helper-1");
  const auto real = [](const fs::path& p) { return fs::weakly_canonical(p).string(); };
  auto cards = [&] { return guest.env->events_named("coord-approve"); };
  auto send_to = [&](const std::string& to) {
    return host.ask(rt, {{"op", "send"}, {"from", "lead-1"}, {"paths", bj::array{"a.txt"}}, {"to", to}},
                    helper);
  };
  guest.decision = "allow";
  const struct {
    std::string to;
    fs::path lands;
  } inside[] = {
      {"src/../out", helper_dir / "out"},
      {helper_dir.string() + "/src/./deep/..", helper_dir / "src"},
      {"~/.corvella/inbox/extra", guest.places->home / ".corvella" / "inbox" / "extra"},
  };
  for (const auto& c : inside) {
    SCOPED_TRACE(c.to);
    const auto sent = send_to(c.to);
    ASSERT_EQ(sent.at("ok"), true) << bj::serialize(sent);
    EXPECT_EQ(guest.env->transfer_asks.back().dest, real(c.lands));
    const auto card = cards().back().payload.as_object();
    EXPECT_EQ(card.at("op"), "send");
    EXPECT_EQ(card.at("dest"), bj::string_view(real(c.lands)));
    EXPECT_EQ(card.at("fromName"), "Desk:build");
    EXPECT_EQ(card.if_contains("pc") ? *card.if_contains("pc") : bj::value(), "Desk") << bj::serialize(card);
    EXPECT_EQ(card.if_contains("pcTab") ? *card.if_contains("pcTab") : bj::value(), "build");
  }

  // Anywhere else is refused before anything is unpacked, planned or asked.
  const std::size_t planned = guest.env->transfer_asks.size();
  const std::size_t shown = cards().size();
  for (const std::string to : {"../../x", "src/../../x", "/etc", "~/elsewhere", "~/.corvella/inbox/../x"}) {
    SCOPED_TRACE(to);
    const auto refused = send_to(to);
    EXPECT_EQ(refused.at("ok"), false);
    const std::string error(refused.at("error").as_string());
    EXPECT_NE(error.find("outside the helper's folder (" + real(helper_dir) + ")"), std::string::npos)
        << error;
    EXPECT_NE(error.find("nothing was written"), std::string::npos) << error;
  }
  EXPECT_EQ(guest.env->transfer_asks.size(), planned);
  EXPECT_EQ(cards().size(), shown);

  // A fetch card names the PC and its lead the same way.
  const auto fetched =
      host.ask(rt, {{"op", "fetch"}, {"from", "lead-1"}, {"paths", bj::array{"out.log"}}}, helper);
  ASSERT_EQ(fetched.at("ok"), true) << bj::serialize(fetched);
  const auto card = cards().back().payload.as_object();
  EXPECT_EQ(card.at("op"), "fetch");
  EXPECT_EQ(card.if_contains("pc") ? *card.if_contains("pc") : bj::value(), "Desk") << bj::serialize(card);
  EXPECT_EQ(card.if_contains("pcTab") ? *card.if_contains("pcTab") : bj::value(), "build");
  EXPECT_EQ(card.at("eachTime"), true);

  // Whatever this PC's switches and kept answers say, a fetch from the
  // other PC asks here, and its card keeps no answer.
  using Flag = std::atomic<bool> coord::CoordState::*;
  const std::pair<Flag, bool> switches[] = {{&coord::CoordState::approveRequired, false},
                                            {&coord::CoordState::autoApprove, true},
                                            {&coord::CoordState::sessionAllow, true}};
  for (const auto& [flag, to] : switches) {
    guest.coord->approveRequired = true;
    guest.coord->autoApprove = false;
    guest.coord->sessionAllow = false;
    (*guest.coord).*flag = to;
    guest.coord->approvalMemory.with([&](auto& t) { t["fetch:helper-1"] = true; });
    const std::size_t before = cards().size();
    guest.decision = "session";
    const auto asked = host.ask(rt, {{"op", "fetch"}, {"from", "lead-1"}, {"paths", bj::array{"out.log"}}}, helper);
    EXPECT_EQ(asked.at("ok"), false) << bj::serialize(asked);
    EXPECT_EQ(cards().size(), before + 1);
  }
}

// As the desktop copies them: a folder that climbs out of the helper's
// folder gets nothing, and one that only passes through ".." gets the files
// where the card would say.
TEST_F(LinkedPcs, FilesFromTheOtherPcAreNeverWrittenOutsideTheHelpersFolder) {
  const fs::path helper_dir = dir.path() / "guest" / "helper";
  fs::create_directories(helper_dir);
  guest.add_pane("helper-1", "scout", helper_dir.string());
  // A named folder is the other PC's choice of where to write here: with
  // "ask before acting" off the person here is still asked, and the folder
  // rule stands before the card.
  guest.coord->approveRequired = false;
  DesktopGuest desk(guest, blocking.get_executor());
  std::atomic<bool>& answering = desk.window.answering;
  auto& window = desk.window;
  const auto& desktop = desk.env;
  auto receive = [&](const std::string& to) {
    const bj::array items{bj::object{{"rel", "x.txt"}, {"b64", base64::encode("hello")}}};
    const bj::object req{
        {"op", "recv_files"}, {"target", "helper-1"}, {"from", "lead-1"}, {"items", items}, {"to", to}};
    return rt.run(
        handle_peer_request(guest.state, desktop, link, bj::object{{"req", req}, {"fromName", "build"}}));
  };
  const auto refused = receive("../escaped");
  EXPECT_EQ(refused.at("ok"), false) << bj::serialize(refused);
  EXPECT_FALSE(fs::exists(dir.path() / "guest" / "escaped"));

  EXPECT_TRUE(window.shown().empty());
  answering = true;
  const auto kept = receive("sub/../kept");
  ASSERT_EQ(window.shown().size(), 1u);
  EXPECT_EQ(window.shown()[0].at("eachTime"), true);
  ASSERT_EQ(kept.at("ok"), true) << bj::serialize(kept);
  EXPECT_EQ(kept.at("dest"), bj::string_view(fs::weakly_canonical(helper_dir / "kept").string()));
  std::ifstream in(helper_dir / "kept" / "x.txt");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "hello");
}

// Paths the other PC names, over links at every depth, "..", a link that
// leads out of the helper's folder and names no card could show plainly:
// the card shows what is read or written, anything outside the helper's
// folder and inbox is refused before a card, and what travels or lands is
// exactly what the card listed.
TEST_F(LinkedPcs, ACardShowsTheFilesAsTheyAreReadOrWrittenAndOnlyThoseMove) {
  const fs::path home = guest.places->home;
  const fs::path helper_dir = home / "Corvella-helper";
  const auto write = [](const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
  };
  write(home / ".ssh" / "id_ed25519", "PRIVATE KEY");
  write(helper_dir / "notes.md", "notes");
  write(helper_dir / "deep" / "a" / "f.txt", "deep file");
  write(home / ".corvella" / "inbox" / "Desk" / "in.txt", "landed before");
  const std::string rlo = "rlo\u202efdp.exe", nl = "c\nd.txt";
  write(helper_dir / "odd" / rlo, "x");
  write(helper_dir / "odd" / nl, "y");
  fs::create_directory_symlink(home / ".ssh", helper_dir / "sshdir");
  fs::create_directory_symlink(helper_dir / "deep", helper_dir / "l1");
  fs::create_directory_symlink(helper_dir / "deep" / "a", helper_dir / "deep" / "l2");
  fs::create_symlink(helper_dir / "deep" / "a" / "f.txt", helper_dir / "lf");
  fs::create_directories(helper_dir / "src");
  const fs::path real_helper = fs::canonical(helper_dir);
  const fs::path real_home = fs::canonical(home);
  guest.add_pane("helper-1", "scout", helper_dir.string());
  DesktopGuest desk(guest, blocking.get_executor());
  desk.window.answering = true;
  auto serve = [&](bj::object req) {
    req["target"] = "helper-1";
    req["from"] = "lead-1";
    return rt.run(handle_peer_request(guest.state, desk.env, link,
                                      bj::object{{"req", std::move(req)}, {"fromName", "build"}}));
  };
  auto names_of = [](const bj::object& card) {
    std::vector<std::string> out;
    for (const auto& n : card.at("names").as_array()) out.emplace_back(n.as_string());
    return out;
  };
  const auto refused_outside = [](const bj::value& reply, std::string_view nothing) {
    const std::string error(reply.at("error").as_string());
    EXPECT_EQ(reply.at("ok"), false);
    EXPECT_NE(error.find("outside the helper's folder"), std::string::npos) << error;
    EXPECT_NE(error.find(nothing), std::string::npos) << error;
  };

  // Fetch: each asked path and the files that will be read (none: refused).
  const struct {
    const char* what;
    std::string asked;
    std::optional<std::vector<std::pair<fs::path, std::string>>> read;  // real file, its rel
  } fetches[] = {
      {"plain", "notes.md", {{{real_helper / "notes.md", "notes.md"}}}},
      {"a link at the first depth", "l1/a/f.txt", {{{real_helper / "deep/a/f.txt", "f.txt"}}}},
      {"a link at the second depth", "deep/l2/f.txt", {{{real_helper / "deep/a/f.txt", "f.txt"}}}},
      {"a link as the last name", "lf", {{{real_helper / "deep/a/f.txt", "f.txt"}}}},
      {"a link to a folder", "l1/l2", {{{real_helper / "deep/a/f.txt", "a/f.txt"}}}},
      {"\"..\" that stays inside", "deep/../notes.md", {{{real_helper / "notes.md", "notes.md"}}}},
      {"the inbox",
       "~/.corvella/inbox/Desk/in.txt",
       {{{real_home / ".corvella/inbox/Desk/in.txt", "in.txt"}}}},
      {"\"..\" out of the folder", "../.ssh/id_ed25519", std::nullopt},
      {"a link out of the folder", "sshdir/id_ed25519", std::nullopt},
      {"a link out of the folder, named whole", "sshdir", std::nullopt},
      {"a link out, then back in by \"..\"",
       "sshdir/../Corvella-helper/notes.md",
       {{{real_helper / "notes.md", "notes.md"}}}},
      {"a folder with hidden characters in its names",
       "odd",
       {{{real_helper / "odd" / nl, "odd/" + nl}, {real_helper / "odd" / rlo, "odd/" + rlo}}}},
  };
  for (const auto& c : fetches) {
    SCOPED_TRACE(std::string("fetch: ") + c.what);
    const std::size_t shown = desk.window.shown().size();
    const auto reply = serve({{"op", "send_files"}, {"paths", bj::array{bj::string_view(c.asked)}}});
    if (!c.read) {
      refused_outside(reply, "nothing was read");
      EXPECT_EQ(desk.window.shown().size(), shown);
      continue;
    }
    ASSERT_EQ(reply.at("ok"), true) << bj::serialize(reply);
    ASSERT_EQ(desk.window.shown().size(), shown + 1);
    const auto card = desk.window.shown().back();
    const std::vector<std::string> lines = names_of(card);
    // The first line is what is read: the file, or the folder whose files follow.
    ASSERT_FALSE(lines.empty());
    const fs::path top = c.read->front().second.find('/') == std::string::npos
                             ? c.read->front().first
                             : c.read->front().first.parent_path();
    const bool folder = c.read->front().second.find('/') != std::string::npos;
    EXPECT_EQ(lines[0], top.string() + (folder ? "/" : ""));
    // What travels is exactly what the card listed and counted, byte for byte.
    std::map<std::string, std::string> travelled;
    for (const auto& item : reply.at("items").as_array())
      travelled[std::string(item.at("rel").as_string())] =
          base64::decode(std::string(item.at("b64").as_string())).value();
    std::map<std::string, std::string> wanted;
    std::uint64_t bytes = 0;
    for (const auto& [real, rel] : *c.read) {
      std::ifstream in(real, std::ios::binary);
      wanted[rel] = std::string(std::istreambuf_iterator<char>(in), {});
      bytes += wanted[rel].size();
      if (folder) {
        EXPECT_NE(std::find(lines.begin(), lines.end(), rel), lines.end()) << rel;
      }
    }
    EXPECT_EQ(travelled, wanted);
    EXPECT_EQ(lines.size(), folder ? 1 + c.read->size() : 1u);
    EXPECT_EQ(card.at("count").to_number<std::uint64_t>(), c.read->size());
    EXPECT_EQ(card.at("bytes").to_number<std::uint64_t>(), bytes);
  }

  // Send into a named folder: where the files land and which ones.
  const bj::array items{bj::object{{"rel", "r.md"}, {"b64", base64::encode("report")}},
                        bj::object{{"rel", "odd/" + rlo}, {"b64", base64::encode("x")}},
                        bj::object{{"rel", "odd/" + nl}, {"b64", base64::encode("y")}}};
  const struct {
    const char* what;
    std::string to;
    std::optional<fs::path> lands;  // none: refused
  } sends[] = {
      {"plain", "src", real_helper / "src"},
      {"a link at the first depth", "l1/a", real_helper / "deep/a"},
      {"a link at the second depth", "deep/l2", real_helper / "deep/a"},
      {"\"..\" that stays inside", "deep/../src", real_helper / "src"},
      {"\"..\" out of the folder", "../.ssh", std::nullopt},
      {"a link out of the folder", "sshdir", std::nullopt},
      {"a link out, deeper", "sshdir/new", std::nullopt},
  };
  for (const auto& c : sends) {
    SCOPED_TRACE(std::string("send: ") + c.what);
    const std::size_t shown = desk.window.shown().size();
    const auto reply = serve({{"op", "recv_files"}, {"items", items}, {"to", bj::string_view(c.to)}});
    if (!c.lands) {
      refused_outside(reply, "nothing was written");
      EXPECT_EQ(desk.window.shown().size(), shown);
      continue;
    }
    ASSERT_EQ(reply.at("ok"), true) << bj::serialize(reply);
    ASSERT_EQ(desk.window.shown().size(), shown + 1);
    const auto card = desk.window.shown().back();
    EXPECT_EQ(card.at("dest"), bj::string_view(c.lands->string()));
    EXPECT_EQ(reply.at("dest"), bj::string_view(c.lands->string()));
    const std::vector<std::string> lines = names_of(card);
    EXPECT_EQ(lines, (std::vector<std::string>{"r.md", "odd/", "odd/" + rlo, "odd/" + nl}));
    EXPECT_EQ(card.at("count").to_number<std::uint64_t>(), 3u);
    // What landed is what the card listed, and under the folder it named.
    std::set<std::string> landed;
    for (const auto& f : reply.at("files").as_array()) {
      const fs::path path(std::string(f.at("path").as_string()));
      landed.insert(path.lexically_relative(*c.lands).string());
    }
    EXPECT_EQ(landed, (std::set<std::string>{"r.md", "odd/" + rlo, "odd/" + nl}));
    std::ifstream in(*c.lands / "odd" / nl, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "y");
    fs::remove(*c.lands / "r.md");
    fs::remove_all(*c.lands / "odd");
  }
  // Nothing reached the key's folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(home / ".ssh"), fs::directory_iterator()), 1);
}

// Removing a link while files it carried are still being written here:
// whatever the moment, nothing of them is kept after the removal unless the
// answer says they landed, and then all of them landed before it.
TEST_F(LinkedPcs, ARemovedLinkKeepsNothingStillOnItsWayAndTheAnswerSaysWhatLanded) {
  const fs::path helper_dir = dir.path() / "guest" / "helper";
  fs::create_directories(helper_dir);
  guest.add_pane("helper-1", "scout", helper_dir.string());
  DesktopGuest desk(guest, blocking.get_executor());
  const fs::path inbox = guest.places->home / ".corvella" / "inbox";
  std::map<std::string, std::string> sent;
  bj::array items;
  for (int i = 0; i < 8; ++i) {
    std::string bytes(1 << 20, static_cast<char>('a' + i));
    const std::string rel = i % 2 ? "part/" + std::to_string(i) + ".bin" : std::to_string(i) + ".bin";
    items.emplace_back(bj::object{{"rel", rel}, {"b64", base64::encode(bytes)}});
    sent[rel] = std::move(bytes);
  }
  // What the inbox holds, read while a copy may still write or take back files.
  auto files_in = [&] {
    std::map<std::string, std::string> found;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(inbox, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code type_ec;
      if (!it->is_regular_file(type_ec)) continue;
      std::ifstream in(it->path(), std::ios::binary);
      if (!in) continue;
      // Below the sender's folder of the inbox, as the items name them.
      const fs::path rel = it->path().lexically_relative(inbox);
      found[rel.lexically_relative(*rel.begin()).generic_string()] =
          std::string(std::istreambuf_iterator<char>(in), {});
    }
    return found;
  };
  const LinkCfg base = link_cfg_of(guest.state, link).value();
  // One transfer on a link of its own, removed `offset` after it starts
  // (none: once it answered).
  auto race = [&](std::optional<std::chrono::microseconds> offset) {
    fs::remove_all(inbox);
    LinkCfg cfg = base;
    cfg.linkId = new_link_id();
    cfg.lanAddr.clear();
    cfg.lanPort = 0;
    start_link(cfg, guest.state);
    guest.state->links.with([&](auto& t) { t.at(cfg.linkId).helperSid = "helper-1"; });
    const bj::object req{{"op", "recv_files"}, {"target", "helper-1"}, {"from", "lead-1"}, {"items", items}};
    auto answer = boost::asio::co_spawn(
        rt.executor(), handle_peer_request(guest.state, desk.env, cfg.linkId, bj::object{{"req", req}}),
        boost::asio::use_future);
    if (offset)
      std::this_thread::sleep_for(*offset);
    else
      answer.wait();
    rt.run(peer_remove_body(guest.state, cfg.linkId, EndingTimings{.bye = std::chrono::milliseconds(0)}));
    const auto at_removal = files_in();
    EXPECT_EQ(answer.wait_for(corvella::testing::kPatience), std::future_status::ready);
    const bj::value reply = answer.get();
    const auto kept = files_in();
    // Whatever is kept was whole already when the link was removed.
    for (const auto& [rel, bytes] : kept) {
      const auto then = at_removal.find(rel);
      EXPECT_TRUE(then != at_removal.end() && then->second == bytes) << rel << " landed after the removal";
    }
    if (reply.at("ok") == true) {
      EXPECT_EQ(kept, sent) << "the answer says the files landed";
    } else {
      // Refused at whichever step the removal met it, and nothing kept.
      EXPECT_TRUE(kept.empty()) << kept.size()
                                << " files kept, yet the answer says: " << bj::serialize(reply);
      EXPECT_FALSE(reply.at("error").as_string().empty());
    }
  };
  // The moments span the whole of one transfer, from before it starts to after it ends.
  const auto started = std::chrono::steady_clock::now();
  race(std::nullopt);
  const auto whole =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
  for (int step = 0; step <= 12; ++step) {
    SCOPED_TRACE("removed at " + std::to_string(step) + "/10 of one transfer's time");
    race(whole * step / 10);
  }
}

TEST_F(LinkedPcs, ALeadGetsOneMoreHelperOnTheOtherPcInTheFolderOfItsProject) {
  ASSERT_TRUE(eventually([&] { return both_see_each_other(); }));
  // The link's own lead already has its helper there.
  auto same = rt.run(peer_open_more_body(host.state, "laptop", "lead-1"));
  ASSERT_TRUE(same) << same.error();
  EXPECT_EQ(same->at("linkId"), bj::string_view(link));
  EXPECT_EQ(same->at("exists"), true);
  EXPECT_EQ(same->at("pc"), "Laptop");

  // A direction mark in the lead's name, which the other PC shows by name
  // and leaves aside when it looks for the folder.
  host.add_pane("lead-2", "api\u202E");
  EXPECT_EQ(rt.run(peer_open_more_body(host.state, "Nobody", "lead-2")).error(), "peer.err.noPc|Nobody");
  EXPECT_EQ(rt.run(peer_open_more_body(host.state, "Laptop", "missing")).error(), "peer.err.noLead");
  auto opened = rt.run(peer_open_more_body(host.state, " LAP top", "lead-2"));
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(opened->at("exists"), false);
  EXPECT_EQ(opened->at("pc"), "Laptop");
  const std::string api = (dir.path() / "guest" / "src" / "api").string();
  EXPECT_EQ(opened->at("cwd"), bj::string_view(api));
  const std::string helper_link(opened->at("linkId").as_string());

  // Both PCs hold the new link, a child of the first one.
  ASSERT_TRUE(eventually(
      [&] { return link_cfg_of(host.state, helper_link) && link_cfg_of(guest.state, helper_link); }));
  const auto on_host = *link_cfg_of(host.state, helper_link);
  EXPECT_EQ(on_host.role, "host");
  EXPECT_EQ(on_host.parent, link);
  EXPECT_EQ(on_host.leadSid, "lead-2");
  EXPECT_TRUE(on_host.leadBound);
  const auto on_guest = *link_cfg_of(guest.state, helper_link);
  EXPECT_EQ(on_guest.role, "guest");
  EXPECT_EQ(on_guest.leadName, "api\u27E8U+202E\u27E9");
  // The new link's row names the lead as the other PC knows it.
  EXPECT_EQ(on_host.leadName, on_guest.leadName);
  EXPECT_EQ(on_guest.helperName, "api\u27E8U+202E\u27E9 도우미");
  EXPECT_EQ(on_guest.helperCwd, api);
  EXPECT_EQ(on_guest.parent, link);
  EXPECT_TRUE(load_link_key(helper_link));
  bool asked = false;
  for (const auto& e : guest.events.seen())
    asked = asked || (e.starts_with("peer-open-helper ") && e.find(helper_link) != std::string::npos &&
                      e.find("\"parent\":\"" + link + "\"") != std::string::npos);
  EXPECT_TRUE(asked);
  EXPECT_EQ(read_peer_folders(guest.places->folders_file),
            (std::map<std::string, std::string>{{"Desk\napi", api}}));
  // The new helper link comes up over the LAN with the new key.
  EXPECT_TRUE(eventually([&] {
    return host.state->links.with(
        [&](auto& t) { return t.contains(helper_link) && t.at(helper_link).status == "online"; });
  }));
  // Asked again, the lead's link is found and nothing is sent.
  auto again = rt.run(peer_open_more_body(host.state, helper_link, "lead-2"));
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->at("exists"), true);
  EXPECT_EQ(again->at("pc"), "Laptop");
  EXPECT_EQ(again->at("linkId"), bj::string_view(helper_link));
  delete_link_key(helper_link);
}

TEST_F(LinkedPcs, TheInvitedPcRefusesWhatItWasNotAskedToTake) {
  auto more = [&](bj::object req) {
    req["op"] = "more";
    return rt.run(accept_more(guest.state, link, std::move(req)));
  };
  EXPECT_EQ(more({{"link", "short"}, {"lead", "api"}}).at("error"), "bad link id");
  EXPECT_EQ(more({{"link", "abcdef012345"}, {"lead", " \u0007 "}}).at("error"), "no lead named");
  EXPECT_EQ(more({{"link", link}, {"lead", "api"}}).at("error"), "that link exists");
  // The link's own lead ("build") has its helper: the same lead in other case is refused.
  guest.state->links.with([&](auto& t) { t.at(link).cfg.leadName = "build"; });
  auto exists = more({{"link", "abcdef012345"}, {"lead", "BUILD"}});
  EXPECT_EQ(exists.at("error"), "peer.err.moreExists|BUILD");
  EXPECT_EQ(exists.at("exists"), bj::string_view(link));
  // Three more leads fill the cap of four helper links from that PC.
  for (const char* lead : {"a1", "a2", "a3"}) {
    auto taken = more({{"link", std::string("abcdef0000") + lead}, {"lead", lead}});
    EXPECT_EQ(taken.at("ok"), true) << bj::serialize(taken);
    delete_link_key(std::string("abcdef0000") + lead);
  }
  EXPECT_EQ(more({{"link", "abcdef0000a4"}, {"lead", "a4"}}).at("error"), "peer.err.moreFull|Laptop|4");
  guest.state->links.with([&](auto& t) { t.at(link).cfg.noMore = true; });
  EXPECT_EQ(more({{"link", "abcdef0000a5"}, {"lead", "a5"}}).at("error"), "peer.err.moreOff|Laptop");
  EXPECT_EQ(rt.run(accept_more(guest.state, "gone", bj::object{})).at("error"), "peer.err.noLink");
}

TEST_F(LinkedPcs, EachPcServesOnlyItsOwnTabOfTheLinkAndTheOpsItsRoleAllows) {
  ASSERT_TRUE(eventually([&] { return both_see_each_other(); }));
  auto host_asks = [&](bj::object req) {
    return host.ask(rt, std::move(req), remote_pane_id(link, "helper-1")).at("error");
  };
  // From the helper's PC to the lead's PC.
  auto guest_asks = [&](bj::object req) {
    return guest.ask(rt, std::move(req), remote_pane_id(link, "lead-1")).at("error");
  };
  EXPECT_EQ(host_asks({{"op", "update"}, {"from", "lead-1"}}), "'update' does not reach across PCs yet");
  EXPECT_EQ(guest_asks({{"op", "close"}, {"from", "helper-1"}}), "'close' does not reach across PCs yet");
  // A caller that is itself a pane of a linked PC never hops on.
  EXPECT_EQ(host_asks({{"op", "read"}, {"from", "peer:x:y"}}), "requests do not hop across more than one PC");

  // The serving side, asked directly: a pane that is not the link's tab.
  auto served = [&](Pc& pc, bj::object req) {
    return rt.run(handle_peer_request(pc.state, pc.env, link, bj::object{{"req", std::move(req)}}))
        .at("error");
  };
  EXPECT_EQ(served(guest, {{"op", "read"}, {"target", "private-1"}, {"from", "lead-1"}}),
            "no such pane, or it is not yours to address");
  EXPECT_EQ(served(host, {{"op", "read"}, {"target", "other-1"}, {"from", "helper-1"}}),
            "no such pane, or it is not yours to address");
  EXPECT_EQ(served(host, {{"op", "send_files"}, {"target", "lead-1"}, {"from", "helper-1"}}),
            "a helper cannot fetch files from its lead's PC — ask the lead to `corvella send` them to you");
  EXPECT_EQ(served(host, {{"op", "read"}, {"target", "nobody"}, {"from", "helper-1"}}),
            "that tab is not open on the other PC any more");
  EXPECT_EQ(served(host, {{"op", "more"}}), "only the PC that was invited opens helpers");
  EXPECT_EQ(rt.run(handle_peer_request(host.state, host.env, link, bj::object{})).at("error"),
            "empty request");
  EXPECT_EQ(
      rt.run(handle_peer_request(host.state, host.env, "gone", bj::object{{"req", nullptr}})).at("error"),
      "link gone");
}

// Tabs of the other PC that ask something here are kept no more than
// presence keeps its panes, under names cut as presence cuts them, so fresh
// caller ids with long names cannot fill this PC's registry and lists.
TEST_F(LinkedPcs, ALinkKeepsAFewOfTheOtherPcsAskingTabsUnderShortNames) {
  ASSERT_TRUE(eventually([&] { return both_see_each_other(); }));
  const std::string long_name(10'000, 'n');
  auto read_from = [&](const std::string& from) {
    const bj::object req{{"op", "read"}, {"target", "helper-1"}, {"from", from}};
    return rt.run(handle_peer_request(guest.state, guest.env, link,
                                      bj::object{{"req", req}, {"fromName", long_name}}));
  };
  const auto of_link = [&] {
    std::vector<coord::CoordPane> kept;
    guest.coord->panes.with([&](const auto& registry) {
      for (const auto& [_, pane] : registry)
        if (pane.kind == "peer" && pane.serverId == link) kept.push_back(pane);
    });
    return kept;
  };
  std::string refused;
  for (int i = 0; i < 20 && refused.empty(); ++i) {
    const auto reply = read_from("tab-" + std::to_string(i) + std::string(5'000, 'x'));
    if (const auto* error = reply.as_object().if_contains("error"); error && error->is_string() &&
                                                                    error->get_string().starts_with("too many"))
      refused = std::string(error->get_string());
  }
  EXPECT_EQ(refused,
            "too many tabs of that PC are asking this PC at once (8) — ask again from a tab that asked before, or "
            "once the PCs have exchanged presence");
  const auto kept = of_link();
  EXPECT_EQ(kept.size(), kPanesKept);
  for (const auto& pane : kept) {
    EXPECT_LE(pane.name.size(), 200u);
    EXPECT_LE(pane.sessionId.size(), 200u);
  }
  // A tab that asked before is still served.
  const auto again = read_from("lead-1");
  const auto* error = again.as_object().if_contains("error");
  EXPECT_FALSE(error && error->is_string() && error->get_string().starts_with("too many")) << bj::serialize(again);
}

// A linked PC that floods this one (fresh caller ids, names of 10 KB that
// change with every request, every op) is served off the window's loop:
// each request hands the window no more than a few events, the link keeps
// no more of its tabs than presence does, one of its tabs has no more cards
// waiting than a pane here may have, whatever names it gives, `corvella
// list` and `whoami` stay short, and the window's loop still runs what is
// queued on it while the flood is served.
TEST_F(LinkedPcs, AFloodFromTheOtherPcHandsTheWindowABoundedShareOfWorkPerRequest) {
  ASSERT_TRUE(eventually([&] { return both_see_each_other(); }));
  guest.screens["helper-1"] = {"working"};
  guest.decision.reset();  // nobody answers: cards wait as long as the gate lets them

  // The window's loop: one thread that runs one work item per event handed to it.
  boost::asio::io_context window;
  auto keep = boost::asio::make_work_guard(window);
  std::thread window_thread([&] { window.run(); });
  std::atomic<std::size_t> handed{0};
  std::atomic<std::size_t> most_cards{0};
  const auto answer_screens = guest.env->on_emit;
  guest.env->on_emit = [&](const coord::testing::Event& e) {
    ++handed;
    boost::asio::post(window, [] {});
    const std::size_t waiting = guest.coord->askedCards.with([](const auto& t) { return t.size(); });
    for (std::size_t m = most_cards.load(); waiting > m && !most_cards.compare_exchange_weak(m, waiting);) {
    }
    answer_screens(e);
  };

  const std::vector<bj::object> ops{
      {{"op", "prompt"}, {"text", "hi"}, {"force", true}},
      {{"op", "read"}},
      {{"op", "prompt"}, {"text", std::string(10'000, 't')}},
      {{"op", "wait"}},
      {{"op", "result"}},
      {{"op", "close"}},
      {{"op", "list"}},
      {{"op", "whoami"}},
      {{"op", "spawn"}, {"agent", "claude"}},
      {{"op", "send_files"}, {"paths", bj::array{"a"}}},
      {{"op", "more"}},
      {{"op", std::string(10'000, 'o')}},
  };
  constexpr std::size_t kFlood = 600;
  const std::string long_name(10'000, 'n');
  std::atomic<std::size_t> served{0};
  for (std::size_t i = 0; i < kFlood; ++i) {
    bj::object req = ops[i % ops.size()];
    req["target"] = "helper-1";
    // Acting ops, which wait for a card, come from one tab; the rest from
    // fresh ids and from a few tabs that asked before.
    const auto& op = ops[i % ops.size()].at("op");
    const bool acting = op == "prompt" || op == "close" || op == "send_files";
    req["from"] = acting       ? std::string("tab-0")
                  : i % 2 == 0 ? "tab-" + std::to_string(i % 3)
                               : "fresh-" + std::to_string(i) + std::string(5'000, 'x');
    bj::object letter{{"req", std::move(req)}, {"fromName", std::to_string(i) + long_name}, {"budget", 4}};
    boost::asio::co_spawn(rt.executor(), handle_peer_request(guest.state, guest.env, link, std::move(letter)),
                          [&](std::exception_ptr, bj::value) { ++served; });
  }
  // The window's loop runs a task queued on it while the flood is served.
  std::promise<void> ran;
  boost::asio::post(window, [&] { ran.set_value(); });
  EXPECT_EQ(ran.get_future().wait_for(std::chrono::minutes(1)), std::future_status::ready);
  EXPECT_TRUE(eventually([&] { return served.load() == kFlood; }, std::chrono::minutes(2)));

  // An event or two for what the request did (its activity, its card and
  // the card's end) and the screen reads of a prompt or a read.
  EXPECT_LE(handed.load(), kFlood * 5);
  EXPECT_LE(most_cards.load(), coord::kCardsPerAsker);
  std::size_t kept = 0;
  guest.coord->panes.with([&](const auto& registry) {
    for (const auto& [_, pane] : registry) kept += pane.kind == "peer" && pane.serverId == link ? 1 : 0;
  });
  EXPECT_LE(kept, kPanesKept);
  // What this PC's own panes see of it stays short.
  for (const char* op : {"list", "whoami"}) {
    SCOPED_TRACE(op);
    const auto reply = coord::testing::run_on(
        blocking.get_executor(),
        coord::handle_coord_request(*guest.coord, *guest.env, bj::object{{"op", op}, {"from", "private-1"}}, {}));
    EXPECT_EQ(reply.at("ok"), true) << bj::serialize(reply).substr(0, 400);
    EXPECT_LE(bj::serialize(reply).size(), 16'000u);
  }
  keep.reset();
  window_thread.join();
}

TEST(PeerRequests, ADownLinkOrAGoneOneAnswersAtOnceAndBadStandInsAreRefused) {
  Runtime rt;
  TempDir dir;
  auto state = std::make_shared<PeerState>(
      PeerDeps{.io = rt.executor(), .blocking = rt.executor(), .peers_file = dir.path() / "p.json"});
  LinkCfg cfg;
  cfg.linkId = "down";
  cfg.role = "host";
  cfg.state = "linked";
  cfg.name = "Laptop";
  state->links.with([&](auto& t) {
    Link link = new_link_entry(cfg);
    link.status = "offline";
    t.insert_or_assign("down", std::move(link));
  });
  auto ask = [&](const std::string& id, const std::string& from) {
    const coord::CoordPane entry{.sessionId = id, .name = "Laptop:scout", .kind = "peer"};
    return rt.run(
        peer_request(state, nullptr, coord::RequestContext{}, bj::object{{"op", "read"}}, entry, from));
  };
  const auto offline = ask("peer:down:x", "lead-1");
  EXPECT_EQ(offline.at("ok"), false);
  EXPECT_EQ(offline.at("code"), "peer.err.peerOffline|Laptop");
  // The link's state is told before the hop rule.
  EXPECT_EQ(ask("peer:down:x", "peer:a:b").at("code"), "peer.err.peerOffline|Laptop");
  EXPECT_EQ(ask("peer:gone:x", "lead-1").at("error"), "that PC is no longer linked");
  EXPECT_EQ(ask("peer:nocolon", "lead-1").at("error"), "bad stand-in");
  EXPECT_EQ(ask("local", "lead-1").at("error"), "bad stand-in");
  state->stop_all();
  rt.stop();
}

TEST(LinkedPcNames, OnlyPcsThatJoinedThisOneSortedOnce) {
  Runtime rt;
  TempDir dir;
  auto state = std::make_shared<PeerState>(
      PeerDeps{.io = rt.executor(), .blocking = rt.executor(), .peers_file = dir.path() / "p.json"});
  auto put = [&](const std::string& id, const std::string& role, const std::string& st,
                 const std::string& name) {
    LinkCfg cfg;
    cfg.linkId = id;
    cfg.role = role;
    cfg.state = st;
    cfg.name = name;
    state->links.with([&](auto& t) { t.insert_or_assign(id, new_link_entry(cfg)); });
  };
  put("1", "host", "linked", "b");
  put("2", "host", "linked", "a");
  put("3", "host", "linked", "a");
  put("4", "guest", "linked", "c");
  put("5", "host", "inviting", "d");
  EXPECT_EQ(linked_pcs(state), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(linked_pcs(nullptr).empty());
  state->stop_all();
  rt.stop();
}

}  // namespace
}  // namespace corvella::peer
