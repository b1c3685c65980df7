// Letters on a link: how they are queued for a carrier, how a request
// waits for its answer, and what the dispatcher does with each letter a
// carrier brings in. Links are put into the table by hand, so the test
// holds the receiving end of every queue.

#include "peer/transport/letters.hpp"
#include "peer/incoming.hpp"

#include "common/sorted_json.hpp"
#include "coord/coord_state.hpp"
#include "peer/invite.hpp"
#include "peer/recording_events.hpp"
#include "peer/remote/presence.hpp"
#include "support/patience.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <fstream>
#include <future>
#include <mutex>
#include <regex>

namespace corvella::peer {
namespace {

using corvella::testing::eventually;
using corvella::testing::kPatience;
using testing::RecordingEvents;

constexpr const char* kLink = "aaaaaaaaaaaa";
constexpr const char* kOther = "bbbbbbbbbbbb";
constexpr const char* kGuestKey =
    "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIOMqqnkVzrm0SdG6UOoqKLsabgH5C9okWi0dh2l9GKJl";
constexpr const char* kOtherKey =
    "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIB0dh2l9GKJlOMqqnkVzrm0SdG6UOoqKLsabgH5C9okW";

boost::json::value js(std::string_view text) {
  return boost::json::parse(text);
}

// Requests of the other PC, held until the test lets them go.
struct HeldRequests {
  std::mutex mu;
  std::vector<std::string> served;  // the `req` of each, in order
  int held = 0;
  bool open = false;
  void release() {
    std::lock_guard lock(mu);
    open = true;
  }
  bool is_open() {
    std::lock_guard lock(mu);
    return open;
  }
  std::vector<std::string> copy() {
    std::lock_guard lock(mu);
    return served;
  }
  int in_service() {
    std::lock_guard lock(mu);
    return held;
  }
};

class LettersTest : public ::testing::Test {
 protected:
  LettersTest() {
    auto held = requests;
    state = std::make_shared<PeerState>(
        PeerDeps{.events = &events,
                 .coord = coord,
                 .io = pool.get_executor(),
                 .blocking = pool.get_executor(),
                 .peers_file = dir.path() / "peers.json",
                 .handle_request = [held](std::shared_ptr<PeerState>, std::string,
                                          Letter letter) -> boost::asio::awaitable<boost::json::value> {
                   {
                     std::lock_guard lock(held->mu);
                     held->served.push_back(json::to_sorted_string(letter.at("req")));
                     ++held->held;
                   }
                   // Polled, so a held request leaves the pool's threads free.
                   while (!held->is_open()) {
                     boost::asio::steady_timer t(co_await boost::asio::this_coro::executor,
                                                 std::chrono::milliseconds(10));
                     co_await t.async_wait(boost::asio::use_awaitable);
                   }
                   {
                     std::lock_guard lock(held->mu);
                     --held->held;
                   }
                   co_return boost::json::object{{"ok", true}};
                 },
                 .delete_key = [](const std::string&) {}});
  }
  ~LettersTest() override {
    requests->release();
    state->stop_all();
    pool.join();
  }

  // A link in the table whose queue the test reads.
  QueueReceiver<Letter> add_link(const std::string& id, std::string role = "guest",
                                 std::string link_state = "linked", std::string server = "") {
    auto [tx, rx] = make_queue<Letter>();
    auto [stop_tx, stop_rx] = make_stop_signal();
    stops.push_back(stop_rx);
    LinkCfg cfg;
    cfg.linkId = id;
    cfg.role = std::move(role);
    cfg.state = std::move(link_state);
    cfg.name = "Desk";
    cfg.serverId = std::move(server);
    Link link = new_link_entry(cfg);
    link.outbox = std::move(tx);
    link.stopSignal = std::move(stop_tx);
    state->links.with([&](auto& t) { t.insert_or_assign(id, std::move(link)); });
    return rx;
  }
  // A LAN connection serving the link; its queue is the one returned.
  QueueReceiver<Letter> add_carrier(const std::string& id) {
    auto [tx, rx] = make_queue<Letter>();
    state->links.with([&](auto& t) { t.at(id).carrier = Carrier{.letters = std::move(tx), .id = 7}; });
    return rx;
  }

  template <typename T>
  T run(boost::asio::awaitable<T> task) {
    auto done = boost::asio::co_spawn(pool, std::move(task), boost::asio::use_future);
    EXPECT_EQ(done.wait_for(kPatience), std::future_status::ready);
    return done.get();
  }
  void deliver(const std::string& link, std::string_view letter, std::uint64_t carrier = 1) {
    run(handle_letter(state, link, js(letter), carrier));
  }
  // Every letter queued so far, as sorted text.
  static std::vector<std::string> drain(QueueReceiver<Letter>& q) {
    std::vector<std::string> out;
    while (auto l = q.try_receive()) out.push_back(json::to_sorted_string(*l));
    return out;
  }
  std::vector<std::string> events_named(std::string_view name) {
    std::vector<std::string> out;
    for (auto& e : events.seen())
      if (e.starts_with(std::string(name) + " ")) out.push_back(e.substr(name.size() + 1));
    return out;
  }
  std::future<std::expected<boost::json::object, std::string>> ask(const std::string& link,
                                                                   std::uint64_t budget) {
    return boost::asio::co_spawn(pool, request_on_link(state, link, js(R"({"op":"read"})"), budget),
                                 boost::asio::use_future);
  }
  // The rid of the request that `ask` put on a queue.
  static std::string rid_on(QueueReceiver<Letter>& q) {
    std::optional<Letter> l;
    EXPECT_TRUE(eventually([&] { return (l = q.try_receive()).has_value(); }));
    return l ? std::string(l->at("rid").as_string()) : "";
  }
  bool pending_empty() {
    return state->pendingRequests.with([](auto& p) { return p.empty(); });
  }

  corvella::testing::TempDir dir;
  boost::asio::thread_pool pool{4};
  RecordingEvents events;
  std::shared_ptr<coord::CoordState> coord = std::make_shared<coord::CoordState>();
  std::shared_ptr<HeldRequests> requests = std::make_shared<HeldRequests>();
  std::vector<StopReceiver> stops;
  std::shared_ptr<PeerState> state;
};

// ---- sending ----

TEST_F(LettersTest, ALetterWithoutIdGetsAFreshUuidAndOneWithAnIdKeepsIt) {
  auto outbox = add_link(kLink);
  ASSERT_TRUE(send_letter(state, kLink, js(R"({"k":"bye"})")));
  ASSERT_TRUE(send_letter(state, kLink, js(R"({"k":"bye"})")));
  ASSERT_TRUE(send_letter(state, kLink, js(R"({"k":"bye","id":"mine"})")));
  ASSERT_TRUE(send_letter(state, kLink, js(R"([1,2])")));
  auto sent = drain(outbox);
  ASSERT_EQ(sent.size(), 4u);
  const std::regex uuid(R"(\{"id":"[0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{15}","k":"bye"\})");
  EXPECT_TRUE(std::regex_match(sent[0], uuid)) << sent[0];
  EXPECT_TRUE(std::regex_match(sent[1], uuid)) << sent[1];
  EXPECT_NE(sent[0], sent[1]);
  EXPECT_EQ(sent[2], R"({"id":"mine","k":"bye"})");
  EXPECT_EQ(sent[3], "[1,2]");
}

TEST_F(LettersTest, ALetterTakesTheLanConnectionWhileItIsOpenAndTheLinksQueueAfterIt) {
  auto outbox = add_link(kLink);
  {
    auto lan = add_carrier(kLink);
    ASSERT_TRUE(send_letter(state, kLink, js(R"({"id":"1"})")));
    EXPECT_EQ(drain(lan), std::vector<std::string>{R"({"id":"1"})"});
    EXPECT_TRUE(drain(outbox).empty());
    lan.close();
  }
  ASSERT_TRUE(send_letter(state, kLink, js(R"({"id":"2"})")));
  EXPECT_EQ(drain(outbox), std::vector<std::string>{R"({"id":"2"})"});
}

TEST_F(LettersTest, SendingFailsForAMissingLinkALinkWithoutQueueAndAClosedQueue) {
  EXPECT_EQ(send_letter(state, kLink, js("{}")).error(), "peer.err.noLink");
  {
    auto outbox = add_link(kLink);
    outbox.close();
    EXPECT_EQ(send_letter(state, kLink, js("{}")).error(), "peer.err.linkClosed");
  }
  state->links.with([](auto& t) { t.at(kLink).outbox = {}; });
  EXPECT_EQ(send_letter(state, kLink, js("{}")).error(), "peer.err.noLink");
}

TEST_F(LettersTest, TheRouteChangeIsToldOnce) {
  auto outbox = add_link(kLink);
  set_link_route(state, kLink, "lan");
  set_link_route(state, kLink, "lan");
  set_link_route(state, kOther, "lan");
  EXPECT_EQ(events_named("peer-changed"), std::vector<std::string>{"{}"});
  EXPECT_EQ(link_cfg_of(state, kLink)->name, "Desk");
  EXPECT_FALSE(link_cfg_of(state, kOther));
}

// ---- requests ----

TEST_F(LettersTest, ARequestGetsTheAnswerThatComesBackOnItsLink) {
  auto outbox = add_link(kLink);
  auto answer = ask(kLink, 600);
  const std::string rid = rid_on(outbox);
  EXPECT_EQ(rid.size(), 32u);
  deliver(kLink, R"({"k":"rep","rid":")" + rid + R"(","rep":{"ok":true,"text":"hi"}})");
  ASSERT_EQ(answer.wait_for(kPatience), std::future_status::ready);
  auto got = answer.get();
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(json::to_sorted_string(*got), R"({"ok":true,"text":"hi"})");
  EXPECT_TRUE(pending_empty());
}

TEST_F(LettersTest, TheRequestLetterCarriesTheRequestAndItsBudget) {
  auto outbox = add_link(kLink);
  auto answer = ask(kLink, 0);
  ASSERT_EQ(answer.wait_for(kPatience), std::future_status::ready);
  EXPECT_EQ(answer.get().error(), "peer.err.noReply|Desk|0");
  auto sent = drain(outbox);
  ASSERT_EQ(sent.size(), 1u);
  auto letter = js(sent[0]).as_object();
  EXPECT_EQ(letter.at("k"), "req");
  EXPECT_EQ(letter.at("budget"), 0);
  EXPECT_EQ(json::to_sorted_string(letter.at("req")), R"({"op":"read"})");
  EXPECT_TRUE(pending_empty());
}

TEST_F(LettersTest, AnAnswerThatIsNoObjectEndsTheWaitAtOnce) {
  for (const char* rep : {R"("text")", "3", "null"}) {
    auto outbox = add_link(kLink);
    auto answer = ask(kLink, 100000);
    const std::string rid = rid_on(outbox);
    deliver(kLink, R"({"k":"rep","rid":")" + rid + R"(","rep":)" + rep + "}");
    ASSERT_EQ(answer.wait_for(kPatience), std::future_status::ready) << rep;
    EXPECT_EQ(answer.get().error(), "peer.err.noReply|Desk|100000") << rep;
  }
  // A reply without `rep` answers null, which is no object either.
  auto outbox = add_link(kLink);
  auto answer = ask(kLink, 100000);
  deliver(kLink, R"({"k":"rep","rid":")" + rid_on(outbox) + R"("})");
  ASSERT_EQ(answer.wait_for(kPatience), std::future_status::ready);
  EXPECT_EQ(answer.get().error(), "peer.err.noReply|Desk|100000");
  EXPECT_TRUE(pending_empty());
}

TEST_F(LettersTest, AnAnswerOnAnotherLinkLeavesTheRequestWaitingUntilItsBudgetEnds) {
  auto outbox = add_link(kLink);
  auto other = add_link(kOther);
  auto answer = ask(kLink, 2);
  const std::string rid = rid_on(outbox);
  deliver(kOther, R"({"k":"rep","rid":")" + rid + R"(","rep":{"ok":true}})");
  ASSERT_EQ(answer.wait_for(kPatience), std::future_status::ready);
  // Both links go to a PC named "Desk": the failure names the one that kept
  // silent by its label.
  EXPECT_EQ(answer.get().error(), "peer.err.noReply|Desk #aaaa|2");
  EXPECT_TRUE(pending_empty());
}

TEST_F(LettersTest, ARequestOnAClosedLinkFailsWithTheSendErrorAndLeavesNoEntry) {
  auto outbox = add_link(kLink);
  outbox.close();
  auto answer = ask(kLink, 600);
  ASSERT_EQ(answer.wait_for(kPatience), std::future_status::ready);
  EXPECT_EQ(answer.get().error(), "peer.err.linkClosed");
  EXPECT_TRUE(pending_empty());
}

TEST_F(LettersTest, RemovingTheLinkAnswersItsWaitingRequestAtOnce) {
  auto outbox = add_link(kLink);
  auto answer = ask(kLink, 100000);
  (void)rid_on(outbox);
  run(drop_link(state, kLink));
  ASSERT_EQ(answer.wait_for(kPatience), std::future_status::ready);
  auto got = answer.get();
  ASSERT_TRUE(got);
  EXPECT_EQ(json::to_sorted_string(*got), R"({"error":"that PC is no longer linked","ok":false})");
}

// ---- the dispatcher ----

// Whatever waits on a link ends when the link stops carrying: every status
// the link can leave for another, and every presence the other PC can send
// (a first one, the same run, a new run after its program started again).
// A wait that ends gets the offline answer and the cards of the other PC's
// requests go; one that lives on gets the other PC's reply.
struct LinkTurn {
  std::string name;
  std::string from;                    // the status while the request is sent
  std::string to;                      // the status set while it waits; empty: none
  std::vector<std::string> presences;  // letters that arrive while it waits
  bool ends = false;
};

std::vector<LinkTurn> link_turns() {
  std::vector<LinkTurn> out;
  for (const std::string from : {"online", "connecting", "offline"})
    for (const std::string to : {"online", "connecting", "offline"})
      out.push_back({from + "To" + to, from, to, {}, from == "online" && to != "online"});
  const std::string first = R"({"k":"presence","pc":"Desk","panes":[],"run":111})";
  const std::string again = R"({"k":"presence","pc":"Desk","panes":[],"run":111})";
  const std::string restarted = R"({"k":"presence","pc":"Desk","panes":[],"run":222})";
  const std::string silent = R"({"k":"presence","pc":"Desk","panes":[]})";
  out.push_back({"FirstPresence", "online", "", {first}, false});
  out.push_back({"SameRun", "online", "", {first, again}, false});
  out.push_back({"NoRunSaid", "online", "", {first, silent}, false});
  out.push_back({"NewRun", "online", "", {first, restarted}, true});
  return out;
}

class LinkTurns : public LettersTest, public ::testing::WithParamInterface<LinkTurn> {};

TEST_P(LinkTurns, AWaitOnTheLinkEndsExactlyWhenTheLinkStopsCarrying) {
  const LinkTurn& turn = GetParam();
  auto outbox = add_link(kLink);
  set_link_online(state, kLink, turn.from, "");
  int presence = 0;
  // Every presence but the last comes before the wait.
  for (std::size_t i = 0; i + 1 < turn.presences.size(); ++i)
    deliver(kLink, R"({"id":"p)" + std::to_string(++presence) + R"(",)" + turn.presences[i].substr(1));
  auto asks = state->links.with([&](auto& t) { return t.at(kLink).asks; });
  std::atomic<bool> card_gone = false;
  asks->on_leave([&] { card_gone = true; });
  auto answer = ask(kLink, 100000);
  const std::string rid = rid_on(outbox);
  if (!turn.to.empty()) set_link_online(state, kLink, turn.to, "peer.err.lanLost");
  if (!turn.presences.empty())
    deliver(kLink, R"({"id":"p)" + std::to_string(++presence) + R"(",)" + turn.presences.back().substr(1));
  if (!turn.ends) {
    EXPECT_FALSE(card_gone);
    deliver(kLink, R"({"k":"rep","id":"r1","rid":")" + rid + R"(","rep":{"ok":true}})");
  }
  const bool ready = answer.wait_for(kPatience) == std::future_status::ready;
  // A wait that did not end is ended here, so the test itself ends.
  if (!ready) run(drop_link(state, kLink));
  ASSERT_TRUE(ready);
  auto got = answer.get();
  ASSERT_TRUE(got);
  if (turn.ends) {
    EXPECT_TRUE(card_gone);
    EXPECT_EQ(got->at("code"), "peer.err.peerOffline|Desk");
    EXPECT_EQ(got->at("ok"), false);
    // The link serves later requests with a fresh watch.
    EXPECT_FALSE(state->links.with([&](auto& t) { return t.at(kLink).asks->gone(); }));
  } else {
    EXPECT_EQ(json::to_sorted_string(*got), R"({"ok":true})");
  }
  EXPECT_TRUE(pending_empty());
}

INSTANTIATE_TEST_SUITE_P(Turns, LinkTurns, ::testing::ValuesIn(link_turns()),
                         [](const auto& info) { return info.param.name; });

TEST_F(LettersTest, RemovingTheLinkTakesTheCardsOfItsRequestsAway) {
  (void)add_link(kLink);
  auto asks = state->links.with([&](auto& t) { return t.at(kLink).asks; });
  run(drop_link(state, kLink));
  EXPECT_TRUE(asks->gone());
}

TEST_F(LettersTest, ALetterIdIsHandledOnceWhicheverConnectionBringsItAndALetterWithoutIdEveryTime) {
  auto outbox = add_link(kLink);
  deliver(kLink, R"({"k":"req","id":"x1","rid":"r","req":{"n":1}})", 1);
  deliver(kLink, R"({"k":"req","id":"x1","rid":"r","req":{"n":1}})", 2);
  deliver(kLink, R"({"k":"req","rid":"r","req":{"n":2}})", 1);
  deliver(kLink, R"({"k":"req","id":"","rid":"r","req":{"n":2}})", 1);
  ASSERT_TRUE(eventually([&] { return requests->copy().size() >= 3; }));
  auto served = requests->copy();
  std::sort(served.begin(), served.end());
  EXPECT_EQ(served, (std::vector<std::string>{R"({"n":1})", R"({"n":2})", R"({"n":2})"}));
}

TEST_F(LettersTest, AnIdComesBackAfterTwoThousandNewerOnes) {
  auto outbox = add_link(kLink);
  deliver(kLink, R"({"k":"x","id":"old"})");
  for (int i = 0; i < 1999; ++i) deliver(kLink, R"({"k":"x","id":"n)" + std::to_string(i) + R"("})");
  deliver(kLink, R"({"k":"req","id":"old","req":{"n":1}})");
  EXPECT_TRUE(requests->copy().empty());
  deliver(kLink, R"({"k":"x","id":"one more"})");
  deliver(kLink, R"({"k":"req","id":"old","req":{"n":1}})");
  EXPECT_TRUE(eventually([&] { return requests->copy().size() == 1; }));
}

TEST_F(LettersTest, AnInviteNotJoinedYetTakesNothingButItsJoinLetter) {
  auto outbox = add_link(kLink, "host", "inviting");
  for (const char* letter :
       {R"({"k":"req","id":"q","rid":"r","req":{}})",
        R"({"k":"presence","id":"p","panes":[{"sid":"s","name":"n"}]})", R"({"k":"bye","id":"b"})"})
    deliver(kLink, letter);
  EXPECT_TRUE(
      state->links.with([](auto& t) { return !t.at(kLink).lastLetterAt && t.at(kLink).recentIds.empty(); }));
  EXPECT_TRUE(link_cfg_of(state, kLink));
  EXPECT_TRUE(coord->panes.copy().empty());
  // Nothing was noted, so the same request counts once the link is joined.
  state->links.with([](auto& t) { t.at(kLink).cfg.state = "linked"; });
  deliver(kLink, R"({"k":"req","id":"q","rid":"r","req":{}})");
  EXPECT_TRUE(eventually([&] { return requests->copy().size() == 1; }));
}

TEST_F(LettersTest, ANinthRequestIsRefusedAtOnceAndAFreedSlotServesTheNext) {
  auto outbox = add_link(kLink);
  for (int i = 0; i < RequestSlots::kSlots; ++i)
    deliver(kLink, R"({"k":"req","rid":"r)" + std::to_string(i) + R"(","req":{}})");
  ASSERT_TRUE(eventually([&] { return requests->in_service() == RequestSlots::kSlots; }));
  deliver(kLink, R"({"k":"req","rid":"ninth","req":{}})");
  deliver(kLink, R"({"k":"req","rid":7,"req":{}})");
  auto refused = drain(outbox);
  ASSERT_EQ(refused.size(), 2u);
  const std::string why =
      "the other PC is already answering 8 requests from this one; try again when one finishes";
  for (std::size_t i = 0; i < 2; ++i) {
    auto l = js(refused[i]).as_object();
    EXPECT_EQ(l.at("k"), "rep");
    EXPECT_EQ(l.at("rid"), i == 0 ? "ninth" : "");
    EXPECT_EQ(json::to_sorted_string(l.at("rep")), R"({"error":")" + why + R"(","ok":false})");
  }
  requests->release();
  // Every served request answers with its own rid, then frees its slot.
  std::vector<std::string> answered;
  ASSERT_TRUE(eventually([&] {
    for (auto& l : drain(outbox)) answered.push_back(l);
    return answered.size() == RequestSlots::kSlots;
  }));
  EXPECT_TRUE(eventually([&] {
    return state->links.with(
        [](auto& t) { return t.at(kLink).requestSlots.available() == RequestSlots::kSlots; });
  }));
  for (auto& a : answered) EXPECT_NE(a.find(R"("rep":{"ok":true})"), std::string::npos) << a;
  deliver(kLink, R"({"k":"req","rid":"tenth","req":{"n":10}})");
  EXPECT_TRUE(eventually([&] { return requests->copy().size() == RequestSlots::kSlots + 1; }));
}

TEST_F(LettersTest, WithoutAHandlerARequestIsAnsweredWithARefusal) {
  auto plain = std::make_shared<PeerState>(
      PeerDeps{.io = pool.get_executor(), .delete_key = [](const std::string&) {}});
  auto [tx, rx] = make_queue<Letter>();
  plain->links.with([&](auto& t) {
    Link l = new_link_entry(LinkCfg{.linkId = kLink, .role = "guest", .state = "linked"});
    l.outbox = tx;
    t.insert_or_assign(kLink, std::move(l));
  });
  run(handle_letter(plain, kLink, js(R"({"k":"req","rid":"r1","req":{"op":"read"}})"), 1));
  std::optional<Letter> answer;
  ASSERT_TRUE(eventually([&] { return (answer = rx.try_receive()).has_value(); }));
  EXPECT_EQ(answer->at("rid"), "r1");
  EXPECT_EQ(json::to_sorted_string(answer->at("rep")),
            R"({"error":"requests from a linked PC are not available in this Corvella yet","ok":false})");
  plain->stop_all();
}

TEST_F(LettersTest, AByeStopsTheLinkAndRemovesIt) {
  auto outbox = add_link(kLink);
  deliver(kLink, R"({"k":"bye"})");
  EXPECT_TRUE(stops.front().raised());
  EXPECT_FALSE(link_cfg_of(state, kLink));
  EXPECT_EQ(events_named("peer-join-ask-lapsed").size(), 1u);
  // A link whose stop signal is gone is still removed.
  auto again = add_link(kOther);
  state->links.with([](auto& t) { t.at(kOther).stopSignal = {}; });
  deliver(kOther, R"({"k":"bye"})");
  EXPECT_FALSE(link_cfg_of(state, kOther));
}

TEST_F(LettersTest, UnknownKindsAreNotedAndOtherwiseIgnored) {
  auto outbox = add_link(kLink);
  for (const char* letter : {R"({"k":"welcome","id":"w"})", R"({"k":"deny","id":"d"})", R"({"id":"n"})",
                             R"({"k":5,"id":"five"})", R"([1])", R"("text")"})
    deliver(kLink, letter);
  EXPECT_TRUE(state->links.with([](auto& t) {
    const Link& l = t.at(kLink);
    return l.lastLetterAt && l.recentIds == std::deque<std::string>{"w", "d", "n", "five"};
  }));
  EXPECT_TRUE(drain(outbox).empty());
  EXPECT_EQ(events.seen(), std::vector<std::string>{});
}

// ---- the join ask ----

struct JoinCase {
  const char* name;
  const char* pc;  // JSON of the letter's `pc`, "" to leave it out
  const char* os;
  const char* guest;
  const char* shown_os;
};

class JoinNames : public LettersTest, public ::testing::WithParamInterface<JoinCase> {};

TEST_P(JoinNames, TheAskShowsACleanNameAndSystem) {
  const auto& c = GetParam();
  auto outbox = add_link(kLink, "host", "inviting");
  std::string letter = R"({"k":"join","pub":")" + std::string(kGuestKey) + R"(","os":)" + c.os;
  if (*c.pc) letter += std::string(R"(,"pc":)") + c.pc;
  deliver(kLink, letter + "}", 5);
  auto asks = events_named("peer-join-ask");
  ASSERT_EQ(asks.size(), 1u);
  boost::json::array emoji;
  for (auto& e : join_emoji(kLink, kGuestKey)) emoji.emplace_back(e);
  EXPECT_EQ(js(asks[0]),
            (boost::json::value(boost::json::object{
                {"linkId", kLink}, {"guestName", c.guest}, {"emoji", emoji}, {"os", c.shown_os}})));
  auto cfg = link_cfg_of(state, kLink);
  EXPECT_EQ(cfg->joinOs, c.shown_os);
  EXPECT_TRUE(state->links.with([](auto& t) { return t.at(kLink).joinCarrier == 5; }));
}

INSTANTIATE_TEST_SUITE_P(Cases, JoinNames,
                         ::testing::Values(JoinCase{"Plain", R"("Laptop")", R"("windows")", "Laptop",
                                                    "windows"},
                                           JoinCase{"Missing", "", R"("windows")", "PC", "windows"},
                                           JoinCase{"NotText", "3", R"("windows")", "PC", "windows"},
                                           JoinCase{"OnlyControlsAndColons", R"("\u0001::\u0007")",
                                                    R"("windows")", "PC", "windows"},
                                           JoinCase{"Colon", R"("a:b")", R"(null)", "a b", ""},
                                           JoinCase{"LongSystem", R"("Laptop")", R"("abcdefghijklmnopqrst")",
                                                    "Laptop", "abcdefghijklmnop"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LettersTest, TheFirstJoiningKeyKeepsTheAskAndTheSameKeyShowsItAgain) {
  auto outbox = add_link(kLink, "host", "inviting");
  deliver(kLink, R"({"k":"join","pc":"One","os":"windows","pub":")" + std::string(kGuestKey) + R"("})");
  deliver(kLink, R"({"k":"join","pc":"Two","os":"linux","pub":")" + std::string(kOtherKey) + R"("})");
  deliver(kLink,
          R"({"k":"join","pc":"One again","os":"mac","pub":"  )" + std::string(kGuestKey) + R"( \n"})");
  auto asks = events_named("peer-join-ask");
  ASSERT_EQ(asks.size(), 2u);
  EXPECT_EQ(js(asks[0]).at("guestName"), "One");
  EXPECT_EQ(js(asks[1]).at("guestName"), "One");
  EXPECT_EQ(js(asks[1]).at("emoji"), js(asks[0]).at("emoji"));
  EXPECT_EQ(js(asks[1]).at("os"), "mac");
  EXPECT_TRUE(state->links.with([](auto& t) { return t.at(kLink).joinAsk->pub == kGuestKey; }));
}

TEST_F(LettersTest, AJoinIsDroppedWithAnUnreadableKeyOrOnALinkThatIsNotAnOpenInvite) {
  auto inviting = add_link(kLink, "host", "inviting");
  deliver(kLink, R"({"k":"join","pc":"One","pub":"ssh-rsa AAAAB3NzaC1yc2E"})");
  deliver(kLink, R"({"k":"join","pc":"One"})");
  auto linked = add_link(kOther, "host", "linked");
  deliver(kOther, R"({"k":"join","pc":"One","pub":")" + std::string(kGuestKey) + R"("})");
  EXPECT_TRUE(events_named("peer-join-ask").empty());
  EXPECT_TRUE(state->links.with([](auto& t) { return !t.at(kLink).joinAsk && !t.at(kOther).joinAsk; }));
}

TEST_F(LettersTest, AJoinAskIsStoredOnlyWhenTheLinkHasAServerMailbox) {
  auto lan_only = add_link(kLink, "host", "inviting");
  auto boxed = add_link(kOther, "host", "inviting", "srv1");
  const std::string join =
      R"({"k":"join","pc":"One","os":"windows","pub":")" + std::string(kGuestKey) + R"("})";
  deliver(kLink, join);
  deliver(kOther, join);
  auto a = link_cfg_of(state, kLink);
  EXPECT_EQ(a->joinOs, "windows");
  EXPECT_EQ(a->joinName, "");
  EXPECT_EQ(a->joinPub, "");
  auto b = link_cfg_of(state, kOther);
  EXPECT_EQ(b->joinName, "One");
  EXPECT_EQ(b->joinPub, kGuestKey);
  // The stored ask is on disk, so it outlives a restart.
  EXPECT_TRUE(eventually([&] {
    std::ifstream f(dir.path() / "peers.json");
    std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    return text.find(kGuestKey) != std::string::npos;
  }));
}

// ---- presence ----

std::vector<std::string> remote_ids(coord::CoordState& c) {
  std::vector<std::string> ids;
  c.panes.with([&](auto& panes) {
    for (auto& [id, p] : panes)
      if (p.kind == "peer") ids.push_back(id);
  });
  std::sort(ids.begin(), ids.end());
  return ids;
}

TEST_F(LettersTest, PresenceRegistersTheOtherPcsPanesAndTellsTheWindowOnlyOfAChange) {
  auto outbox = add_link(kLink);
  const std::string presence =
      R"({"k":"presence","pc":"x","lead":"y","ver":"2.40.3","panes":[{"sid":"s1","name":"Lead","state":"working","agent":true,"cwd":"/w"}]})";
  deliver(kLink, presence);
  deliver(kLink, presence);
  EXPECT_EQ(events_named("peer-changed").size(), 1u);
  auto entry = coord->find_pane("peer:aaaaaaaaaaaa:s1");
  ASSERT_TRUE(entry);
  EXPECT_EQ(*entry, (coord::CoordPane{.sessionId = "peer:aaaaaaaaaaaa:s1",
                                      .name = "Desk:Lead",
                                      .cwd = "/w",
                                      .state = "working",
                                      .kind = "peer",
                                      .lead = "",
                                      .serverId = kLink,
                                      .tui = true,
                                      .agent = true,
                                      .allowed = true,
                                      .peerTab = "Lead",
                                      .peerPc = "Desk"}));
  EXPECT_TRUE(
      state->links.with([](auto& t) { return t.at(kLink).version == "2.40.3" && t.at(kLink).lastSeen > 0; }));
}

TEST_F(LettersTest, APresenceWhosePanesCannotBeReadRemovesTheLinksPanes) {
  auto outbox = add_link(kLink);
  auto other = add_link(kOther);
  deliver(kOther, R"({"k":"presence","panes":[{"sid":"o"}]})");
  for (const char* bad :
       {R"("panes":"s1")", R"("panes":[{"sid":"s1","agent":"yes"}])", R"("panes":[{"sid":"s1"},3])"}) {
    deliver(kLink, R"({"k":"presence","panes":[{"sid":"s1"},{"sid":"s2"}]})");
    ASSERT_EQ(remote_ids(*coord).size(), 3u);
    deliver(kLink, std::string(R"({"k":"presence",)") + bad + "}");
    EXPECT_EQ(remote_ids(*coord), std::vector<std::string>{"peer:bbbbbbbbbbbb:o"}) << bad;
    EXPECT_TRUE(state->links.with([](auto& t) { return t.at(kLink).panes.empty(); })) << bad;
  }
}

// A PC lists its one tab of the link: a letter with fifty thousand panes
// leaves only its first few in the registry and in the link's list.
TEST_F(LettersTest, APresenceKeepsOnlyItsFirstFewPanes) {
  auto outbox = add_link(kLink);
  std::string panes;
  for (int i = 0; i < 50000; ++i) panes += (i ? ",{\"sid\":\"s" : "{\"sid\":\"s") + std::to_string(i) + "\"}";
  deliver(kLink, R"({"k":"presence","panes":[)" + panes + "]}");
  const auto kept = state->links.with([](auto& t) { return t.at(kLink).panes; });
  ASSERT_FALSE(kept.empty());
  EXPECT_LE(kept.size(), 8u);
  EXPECT_EQ(kept.front().sid, "s0");
  EXPECT_EQ(remote_ids(*coord).size(), kept.size());
}

TEST_F(LettersTest, PresenceTextsAreCleanedToTheirLimits) {
  auto outbox = add_link(kLink);
  state->links.with([](auto& t) { t.at(kLink).cfg.name = ""; });
  deliver(kLink, R"({"k":"presence","ver":")" + std::string(40, 'v') +
                     R"(","panes":[{"sid":"s","name":"\u0001)" + std::string(100, 'n') + R"(  "}]})");
  auto entry = coord->find_pane("peer:aaaaaaaaaaaa:s");
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->name, "PC:" + std::string(80, 'n'));
  EXPECT_TRUE(state->links.with([](auto& t) { return t.at(kLink).version == std::string(32, 'v'); }));
}

struct LanCase {
  const char* name;
  const char* lan;
  std::uint16_t port;
  const char* addr;
};

class PresenceLan : public LettersTest, public ::testing::WithParamInterface<LanCase> {};

TEST_P(PresenceLan, AGuestKeepsTheHostsLanServerInItsRecord) {
  auto outbox = add_link(kLink);
  state->links.with([](auto& t) {
    auto& c = t.at(kLink).cfg;
    c.lanAddr = "10.0.0.9";
    c.lanPort = 47321;
    c.lanFp = "SHA256:old";
  });
  deliver(kLink, std::string(R"({"k":"presence","panes":[],"lan":)") + GetParam().lan + "}");
  auto cfg = link_cfg_of(state, kLink);
  EXPECT_EQ(cfg->lanPort, GetParam().port);
  EXPECT_EQ(cfg->lanAddr, GetParam().addr);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PresenceLan,
    ::testing::Values(LanCase{"Moved", R"({"addr":"10.0.0.5","port":47322,"fp":"SHA256:new"})", 47322,
                              "10.0.0.5"},
                      LanCase{"LowSixteenBits", R"({"addr":"10.0.0.5","port":70000})", 4464, "10.0.0.5"},
                      LanCase{"Negative", R"({"addr":"10.0.0.5","port":-1})", 0, "10.0.0.5"},
                      LanCase{"Decimal", R"({"addr":"10.0.0.5","port":5.0})", 0, "10.0.0.5"},
                      LanCase{"Empty", "{}", 0, ""}, LanCase{"NotAnObject", "3", 0, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LettersTest, AChangedLanServerIsSavedOnceAndAHostIgnoresIt) {
  auto outbox = add_link(kLink);
  const std::string presence = R"({"k":"presence","lan":{"addr":"10.0.0.5","port":47322,"fp":"SHA256:x"}})";
  deliver(kLink, presence);
  const auto file = dir.path() / "peers.json";
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(file); }));
  std::filesystem::remove(file);
  deliver(kLink, presence);
  // Unchanged: nothing is written, so the removed file stays away.
  EXPECT_FALSE(std::filesystem::exists(file));
  auto hosted = add_link(kOther, "host");
  deliver(kOther, presence);
  EXPECT_EQ(link_cfg_of(state, kOther)->lanAddr, "");
}

TEST_F(LettersTest, OnTheHostRemoteHelpersNameTheLocalLeadAndOnTheGuestTheHelperFollowsTheRemoteLead) {
  auto hosted = add_link(kLink, "host");
  state->links.with([](auto& t) { t.at(kLink).cfg.leadSid = "local-lead"; });
  coord->panes.with(
      [](auto& p) { p["local-lead"] = coord::CoordPane{.sessionId = "local-lead", .kind = "local"}; });
  deliver(kLink, R"({"k":"presence","panes":[{"sid":"h"}]})");
  EXPECT_EQ(coord->find_pane("peer:aaaaaaaaaaaa:h")->lead, "local-lead");

  auto guest = add_link(kOther);
  state->links.with([](auto& t) { t.at(kOther).helperSid = "my-helper"; });
  deliver(kOther, R"({"k":"presence","panes":[{"sid":"L"},{"sid":"M"}]})");
  EXPECT_EQ(coord->ties.copy().at("my-helper"), "peer:bbbbbbbbbbbb:L");
  deliver(kOther, R"({"k":"presence","panes":[]})");
  EXPECT_EQ(coord->ties.copy().at("my-helper"), "peer:bbbbbbbbbbbb:L");
}

TEST_F(LettersTest, TheLeadTabIsFoundByNameOnceWhenItWasNotBound) {
  auto hosted = add_link(kLink, "host");
  state->links.with([](auto& t) {
    t.at(kLink).cfg.leadSid = "gone";
    t.at(kLink).cfg.leadName = "Lead Tab";
  });
  coord->panes.with([](auto& p) {
    p["p1"] = coord::CoordPane{.sessionId = "p1", .name = "LEAD tab", .kind = "local"};
    p["peer:x:1"] = coord::CoordPane{.sessionId = "peer:x:1", .name = "lead tab", .kind = "peer"};
  });
  EXPECT_EQ(find_link_pane(state, kLink)->sessionId, "p1");
  EXPECT_EQ(link_cfg_of(state, kLink)->leadSid, "p1");

  coord->panes.with(
      [](auto& p) { p["p2"] = coord::CoordPane{.sessionId = "p2", .name = "lead TAB", .kind = "ssh"}; });
  state->links.with([](auto& t) { t.at(kLink).cfg.leadSid = "gone"; });
  EXPECT_FALSE(find_link_pane(state, kLink));
  coord->panes.with([](auto& p) { p.erase("p2"); });
  state->links.with([](auto& t) { t.at(kLink).cfg.leadBound = true; });
  EXPECT_FALSE(find_link_pane(state, kLink));
}

TEST_F(LettersTest, PresenceIsDueWhileTheOtherPcIsHeardAndRarelyWhenItIsSilent) {
  using namespace std::chrono_literals;
  auto outbox = add_link(kLink);
  auto set = [&](std::optional<Instant> heard, std::optional<Instant> sent) {
    state->links.with([&](auto& t) {
      t.at(kLink).lastLetterAt = heard;
      t.at(kLink).presenceResentAt = sent;
    });
  };
  const auto now = std::chrono::steady_clock::now();
  set(now, now);
  EXPECT_TRUE(presence_due(state, kLink));
  EXPECT_TRUE(presence_due(state, kLink));
  set(now - 61s, std::nullopt);
  EXPECT_TRUE(presence_due(state, kLink));
  EXPECT_FALSE(presence_due(state, kLink));
  set(now - 61s, now - 299s);
  EXPECT_FALSE(presence_due(state, kLink));
  set(now - 61s, now - 301s);
  EXPECT_TRUE(presence_due(state, kLink));
  EXPECT_FALSE(presence_due(state, kOther));
}

}  // namespace
}  // namespace corvella::peer
