// The desktop side of the link against a stand-in daemon: greeting, the
// routing of answers and output, the loss of the pipe, the stall probe,
// and the limits that keep one bad request from breaking the link.

#include "config/settings_commands.hpp"
#include "daemon_link/client.hpp"
#include "daemon_link/daemon_link.hpp"
#include "daemon_link/daemon_pane.hpp"
#include "daemon_link/requests.hpp"
#include "fake_daemon.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include <future>

namespace corvella::daemon_link {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using testing::FakeDaemon;

// Runs a real link on a pane runtime while the test thread plays the daemon. Each test keeps its
// FakeDaemon as a local, so the socket is gone before the fixture's pools are joined; a link task
// still waiting on it would hold up that join.
class LinkTest : public testing::DaemonEnv {
 protected:
  // Settings for a link that can reach a daemon only over the socket: the program lookup finds
  // nothing and is merely counted. With no retry gap, a second attempt is allowed at once. The
  // lookup captures the fixture, so a link must not use it after the test.
  LinkOptions options(bool use_daemon = true) {
    LinkOptions o;
    o.use_daemon = [use_daemon]() -> std::expected<bool, std::string> { return use_daemon; };
    o.find_exe = [this] {
      ++exe_lookups;
      return std::optional<std::filesystem::path>();
    };
    o.path_prepend = [] { return std::optional<std::string>("/opt/tools/bin"); };
    o.limits.retry_after = 0ms;
    o.limits.stall_tick = 100ms;
    return o;
  }
  std::shared_ptr<DaemonLink> link(LinkOptions o) { return make_daemon_link(panes.rt, std::move(o)); }

  // Runs a coroutine on the panes' pool and leaves the test thread free to answer it. Calling
  // get() before the fake has answered blocks the thread that should do the answering.
  template <typename T>
  std::future<T> start(asio::awaitable<T> aw) {
    return asio::co_spawn(panes.io, std::move(aw), asio::use_future);
  }
  // The order matters: the attempt starts first, the fake then accepts and answers the greeting,
  // and only after that is the result taken. A failed greeting is recorded without stopping the
  // test, so the client may be null.
  std::shared_ptr<DaemonClient> connect(DaemonLink& l, FakeDaemon& fake) {
    auto f = start(l.ensure_daemon());
    EXPECT_TRUE(fake.greet());
    return f.get();
  }

  testing::LinkPanes panes;
  // Atomic because the link's coroutines do the lookup on a pool thread while the test thread
  // reads the count.
  std::atomic<int> exe_lookups{0};
};

TEST_F(LinkTest, NoDaemonAndNoProgramGivesNoClientAndLaterCallsDoNotTry) {
  auto o = options();
  // The long gap puts the second call surely inside it; the fixture's default of zero would allow
  // a new lookup.
  o.limits.retry_after = 1h;
  auto l = link(o);
  EXPECT_EQ(start(l->ensure_daemon()).get(), nullptr);
  EXPECT_EQ(exe_lookups.load(), 1);
  EXPECT_EQ(start(l->ensure_daemon()).get(), nullptr);
  EXPECT_EQ(exe_lookups.load(), 1) << "a failed attempt is not repeated inside the retry gap";
  EXPECT_EQ(l->current_daemon(), nullptr);
}

TEST_F(LinkTest, GreetingDecidesTheConnection) {
  // Only the silent daemon is waited out: the greeting a loaded machine
  // answers in time may take longer than the short wait that keeps the
  // silent case quick.
  struct Case {
    const char* name;
    std::function<void(FakeDaemon&)> daemon;
    // How long the link waits for the greeting in this case.
    std::chrono::milliseconds hello;
    bool connected;
  };
  // Each script plays the daemon's side once. Version 3 is a well-formed greeting and still gives
  // no client, so the version alone decides there.
  const Case cases[] = {
      {"version 2", [](FakeDaemon& f) { f.greet(2); }, 60s, true},
      {"version 3", [](FakeDaemon& f) { f.greet(3); }, 60s, false},
      {"error first",
       [](FakeDaemon& f) {
         ASSERT_TRUE(f.accept());
         // Takes the link's greeting off the socket first, so that the error is an answer to it.
         f.next_op();
         f.send_event("", event::Error{std::nullopt, "busy"});
       },
       60s, false},
      {"silent",
       [](FakeDaemon& f) {
         ASSERT_TRUE(f.accept());
         f.next_op();
       },
       300ms, false},
  };
  for (const auto& c : cases) {
    // A new fake claims the same path in each round; the one before was destroyed with its round,
    // after its link.
    FakeDaemon fake(socket());
    auto o = options();
    o.limits.hello = c.hello;
    auto l = link(o);
    auto f = start(l->ensure_daemon());
    // Must run between the start and get(): the attempt is waiting for this answer. An ASSERT that
    // fails inside a script leaves the script only, not the test.
    c.daemon(fake);
    auto client = f.get();
    EXPECT_EQ(client != nullptr, c.connected) << c.name;
    // A daemon that holds the socket is never started a second time.
    EXPECT_EQ(exe_lookups.load(), 0) << c.name;
    if (client) {
      // 4242 is the pid that greet() sends when given none.
      EXPECT_EQ(daemon_pid(), 4242u);
    }
  }
}

TEST_F(LinkTest, ConcurrentCallersShareOneAttempt) {
  FakeDaemon fake(socket());
  auto l = link(options());
  // Both calls start before the fake accepts anything, and the fake greets a single connection. A
  // second connection would get no greeting, so its caller could not come back with a client.
  auto a = start(l->ensure_daemon());
  auto b = start(l->ensure_daemon());
  ASSERT_TRUE(fake.greet());
  auto ca = a.get();
  auto cb = b.get();
  ASSERT_NE(ca, nullptr);
  EXPECT_EQ(ca, cb);
  EXPECT_EQ(l->current_daemon(), ca);
  EXPECT_EQ(start(l->ensure_daemon()).get(), ca) << "a live client is reused";
}

TEST_F(LinkTest, OpenAnsweredBecomesADaemonPane) {
  FakeDaemon fake(socket());
  auto l = link(options());
  connect(*l, fake);
  panes::LocalParams p;
  p.cols = 120;
  // The repeated "B" shows that the list is sent as given, neither sorted nor merged.
  p.env = {{"B", "2"}, {"A", "1"}, {"B", "3"}};
  auto opened = start(l->open_in_daemon(p));
  auto req = fake.next_op();
  ASSERT_TRUE(req.has_value());
  // No session exists yet, so the frame's id is empty and the request is told apart by the req
  // field in its body.
  EXPECT_EQ(req->first, "");
  const auto& open = std::get<op::Open>(req->second);
  EXPECT_EQ(open.cols, 120u);
  EXPECT_EQ(open.env, (std::vector<std::pair<std::string, std::string>>{{"B", "2"}, {"A", "1"}, {"B", "3"}}));
  EXPECT_EQ(open.path_prepend, "/opt/tools/bin");
  EXPECT_EQ(open.req.size(), 36u);
  // The answer repeats the request's id so that the link can find the waiting open; the new
  // session's id is a separate field of the event.
  fake.send_event("", event::Opened{open.req, "sess-1", 999});
  EXPECT_EQ(opened.get(), "sess-1") << "the pane id is the daemon's, not the request's";
  EXPECT_TRUE(is_daemon_session("sess-1"));
  EXPECT_TRUE(panes.rt.manager->is_live("sess-1"));
  EXPECT_EQ(panes.rt.pids->pane_pid("sess-1"), 999u);

  // Output carries no request id: the frame's session id alone picks the pane.
  fake.send(FrameType::output, "sess-1", "hello from the daemon");
  EXPECT_TRUE(panes.wait_output("sess-1", "hello from the daemon"));
}

TEST_F(LinkTest, OpenRefusedOrUnansweredFallsBackAndALateAnswerIsClosed) {
  FakeDaemon fake(socket());
  auto o = options();
  // Short, because the second open below is left to run out.
  o.limits.open = 300ms;
  auto l = link(o);
  connect(*l, fake);

  auto refused = start(l->open_in_daemon({}));
  auto req = fake.next_op();
  ASSERT_TRUE(req.has_value());
  fake.send_event("", event::Error{std::get<op::Open>(req->second).req, "cannot spawn"});
  EXPECT_EQ(refused.get(), std::nullopt);

  auto silent = start(l->open_in_daemon({}));
  req = fake.next_op();
  ASSERT_TRUE(req.has_value());
  // Comes back when the limit passes, as the fake has read the request but not answered it.
  EXPECT_EQ(silent.get(), std::nullopt);
  fake.send_event("", event::Opened{std::get<op::Open>(req->second).req, "late-shell", 5});
  // The caller has already fallen back, so nobody would own this shell. The link closes it in the
  // daemon, and its id is not marked as a daemon session.
  auto close = fake.next_op();
  ASSERT_TRUE(close.has_value());
  EXPECT_EQ(close->first, "late-shell");
  EXPECT_TRUE(std::holds_alternative<op::Close>(close->second));
  EXPECT_FALSE(is_daemon_session("late-shell"));
}

TEST_F(LinkTest, AnOpenTooLargeForAFrameIsRefusedBeforeItLeaves) {
  FakeDaemon fake(socket());
  auto o = options();
  o.limits.open = 1h;  // only a refusal before sending can answer in time
  auto l = link(o);
  auto client = connect(*l, fake);
  panes::LocalParams p;
  // The text alone fills a whole payload, so the JSON around it takes the request over the cap.
  p.startup = std::string(kMaxFramePayload, 'x');
  EXPECT_EQ(start(l->open_in_daemon(p)).get(), std::nullopt);
  // Serves as a marker: frames arrive in the order they were sent, so a list as the first request
  // seen proves that no open went before it.
  auto list = start(daemon_list(client, 10s));
  auto next = fake.next_op();
  ASSERT_TRUE(next.has_value());
  EXPECT_TRUE(std::holds_alternative<op::List>(next->second))
      << "the link still works and the open never left";
  fake.send_event("", event::Sessions{});
  EXPECT_TRUE(list.get().empty());
}

TEST_F(LinkTest, InputOverTheFrameCapIsSplit) {
  FakeDaemon fake(socket());
  auto l = link(options());
  auto client = connect(*l, fake);
  const std::string paste(kMaxFramePayload + 10, 'p');
  // The same thread reads the frames only afterwards, so this call must return without waiting for
  // the daemon to take 8 MiB. It splits the paste into 8388608 and 10 bytes.
  EXPECT_TRUE(client->send_data("s", paste));
  auto first = fake.next(30s);
  auto second = fake.next(30s);
  ASSERT_TRUE(first && second);
  EXPECT_TRUE(first->is(FrameType::input));
  EXPECT_EQ(first->payload.size(), kMaxFramePayload);
  EXPECT_EQ(second->payload.size(), 10u);
  EXPECT_TRUE(client->alive());
}

TEST_F(LinkTest, ListAnswersEveryWaiterOnceAndALaterOneWaitsForTheNext) {
  FakeDaemon fake(socket());
  auto l = link(options());
  auto client = connect(*l, fake);
  auto a = start(daemon_list(client, 10s));
  auto b = start(daemon_list(client, 10s));
  // Both requests have left before the one answer is sent. A sessions event names no request, so
  // it goes to whoever waits at that moment.
  ASSERT_TRUE(fake.next_op());
  ASSERT_TRUE(fake.next_op());
  const std::vector<SessionInfo> first = {{"x", "/srv", 5, false}};
  fake.send_event("", event::Sessions{first});
  EXPECT_EQ(a.get(), first);
  EXPECT_EQ(b.get(), first);
  // Asked after the first answer was used up: it must get the new list, not the remembered one.
  auto c = start(daemon_list(client, 10s));
  ASSERT_TRUE(fake.next_op());
  const std::vector<SessionInfo> second = {{"y", std::nullopt, 9, true}};
  fake.send_event("", event::Sessions{second});
  EXPECT_EQ(c.get(), second);
}

TEST_F(LinkTest, ListWithoutAnswerIsEmptyNotAnError) {
  FakeDaemon fake(socket());
  auto l = link(options());
  auto client = connect(*l, fake);
  EXPECT_TRUE(start(daemon_list(client, 200ms)).get().empty());
}

TEST_F(LinkTest, AttachedSetsTheCountAndAnErrorGoesToTheAttachBeforeTheOpen) {
  FakeDaemon fake(socket());
  auto o = options();
  // The open must still be waiting when its answer comes at the end; a short
  // limit could run out first on a loaded machine.
  o.limits.open = 60s;
  auto l = link(o);
  auto client = connect(*l, fake);
  fake.send(FrameType::output, "s1", std::string(7000, 'o'));
  // The link counts received bytes on a pool thread, so the test polls, and takes the lock for
  // each look at the map.
  ASSERT_TRUE(testing::eventually([&] {
    std::lock_guard lock(client->core().positions_mu);
    return client->core().positions["s1"] == 7000;
  }));

  auto attach = start(daemon_attach(client, "s1", std::nullopt, 10s));
  auto req = fake.next_op();
  ASSERT_TRUE(req.has_value());
  EXPECT_EQ(req->first, "s1");
  EXPECT_EQ(std::get<op::Attach>(req->second).since, std::nullopt);
  // Says that output resumes at 100, that the daemon stands at 5000, that some output was lost,
  // and that the shell's pid is 31.
  fake.send_event("s1", event::Attached{100, 5000, true, 31});
  auto reply = attach.get();
  ASSERT_TRUE(reply.has_value()) << reply.error();
  EXPECT_EQ(reply->from, 100u);
  EXPECT_EQ(reply->position, 5000u);
  EXPECT_TRUE(reply->lost);
  {
    std::lock_guard lock(client->core().positions_mu);
    // The count is set to the daemon's position, not added to: 7000 becomes 5000, and later
    // attaches resume from there.
    EXPECT_EQ(client->core().positions["s1"], 5000u);
  }
  EXPECT_EQ(panes.rt.pids->pane_pid("s1"), 31u);

  auto open = start(l->open_in_daemon({}));
  auto open_req = fake.next_op();
  ASSERT_TRUE(open_req.has_value());
  auto attach2 = start(daemon_attach(client, "s1", 5000, 10s));
  ASSERT_TRUE(fake.next_op());
  // The error carries the open's request id on a frame for s1, where an attach is waiting. The
  // session id wins, so the attach fails and the open is left alone.
  fake.send_event("s1", event::Error{std::get<op::Open>(open_req->second).req, "no such session"});
  EXPECT_EQ(attach2.get(), std::unexpected(std::string("no such session")));
  fake.send_event("", event::Opened{std::get<op::Open>(open_req->second).req, "s2", std::nullopt});
  EXPECT_EQ(open.get(), "s2") << "the open was still waiting";
  EXPECT_FALSE(panes.rt.pids->pane_pid("s2").has_value());
}

TEST_F(LinkTest, LosingThePipeEndsExactlyTheHostedPanesAndPendingAttaches) {
  FakeDaemon fake(socket());
  auto o = options();
  // Bounds the wait for the open, whereas the attach below may wait an hour, so only the lost pipe
  // can end that one in time.
  o.limits.open = 500ms;
  auto l = link(o);
  auto client = connect(*l, fake);
  attach_daemon_pane("hosted-1", client);
  fake.send(FrameType::output, "hosted-1", "a");
  fake.send(FrameType::output, "not-a-pane", "b");
  ASSERT_TRUE(panes.wait_output("hosted-1", "a"));
  ASSERT_TRUE(panes.wait_output("not-a-pane", "b")) << "output of any id is passed on";

  auto attach = start(daemon_attach(client, "hosted-1", 1, 1h));
  auto open = start(l->open_in_daemon({}));
  // Both requests must have reached the fake before it hangs up, so that each is really pending
  // when the pipe goes. They run side by side, so their order is not checked.
  ASSERT_TRUE(fake.next_op());
  ASSERT_TRUE(fake.next_op());
  fake.hang_up();

  EXPECT_EQ(attach.get(), std::unexpected(std::string("daemon connection lost")));
  EXPECT_TRUE(panes.wait_closed("hosted-1"));
  EXPECT_EQ(panes.reason_of("hosted-1"), "daemon connection lost");
  EXPECT_EQ(open.get(), std::nullopt);
  // This id got output but was not attached as a pane, so no closing is reported for it.
  EXPECT_EQ(panes.reason_of("not-a-pane"), "");
  EXPECT_FALSE(client->alive());
  EXPECT_TRUE(panes.rt.manager->is_live("hosted-1")) << "the pane stays until the page disconnects it";
  EXPECT_FALSE(client->send_op("", op::List{})) << "a lost link takes nothing more";
}

TEST_F(LinkTest, AFailedWriteEndsTheLinkOnce) {
  FakeDaemon fake(socket());
  auto l = link(options());
  auto client = connect(*l, fake);
  attach_daemon_pane("w-1", client);
  fake.send(FrameType::output, "w-1", "x");
  ASSERT_TRUE(panes.wait_output("w-1", "x"));
  // Shuts only the fake's reading side. On Linux the link's next write then fails with EPIPE while
  // its own reads see no end, so the loss is found by the writer.
  fake.stop_reading();
  client->send_data("w-1", "typed");
  ASSERT_TRUE(panes.wait_closed("w-1"));
  EXPECT_EQ(panes.reason_of("w-1"), "daemon connection lost");
  // Polled, because the closing of the pane may be seen a moment before the client is marked dead.
  EXPECT_TRUE(testing::eventually([&] { return !client->alive(); }));
  const auto events = panes.sink.events();
  // The failed write and the reader that ends after it must not both report the closing.
  EXPECT_EQ(std::count_if(events.begin(), events.end(), [](const auto& e) { return e.name == "ssh-closed"; }),
            1);
}

TEST_F(LinkTest, UnreadableFramesLeaveTheLinkWorking) {
  FakeDaemon fake(socket());
  auto l = link(options());
  auto client = connect(*l, fake);
  // Five frames the link cannot use: broken JSON, an event it does not know, input in the wrong
  // direction, and two type numbers outside its set.
  fake.send(FrameType::json, "", "{not json");
  fake.send(FrameType::json, "", R"({"event":"bye"})");
  fake.send(FrameType::input, "s", "typed by nobody");
  fake.send_raw(7, "s", "future frame");
  fake.send_raw(0, "", "");
  // Frames are read in order, so an answered list proves that the link got past all five. The
  // check for stray output below then cannot come too early.
  auto list = start(daemon_list(client, 10s));
  ASSERT_TRUE(fake.next_op());
  fake.send_event("", event::Sessions{{{"z", std::nullopt, 1, false}}});
  EXPECT_EQ(list.get().size(), 1u);
  EXPECT_TRUE(client->alive());
  EXPECT_EQ(panes.output_of("s"), "") << "input frames from the daemon are not output";
}

TEST_F(LinkTest, AnOverCapFrameFromTheDaemonIsTheLossOfTheLink) {
  FakeDaemon fake(socket());
  auto l = link(options());
  auto client = connect(*l, fake);
  attach_daemon_pane("cap-1", client);
  fake.send(FrameType::output, "cap-1", "x");
  ASSERT_TRUE(panes.wait_output("cap-1", "x"));
  // The size is given because the header holds zero bytes, at which a C string would end. No
  // payload follows: the declared length alone must end the link.
  const std::string header("\x02\x01\x00\x80\x00\x00", 6);  // 8388609 bytes declared
  ::send(fake.fd(), header.data(), header.size(), MSG_NOSIGNAL);
  ASSERT_TRUE(panes.wait_closed("cap-1"));
  EXPECT_EQ(panes.reason_of("cap-1"), "daemon connection lost");
}

TEST_F(LinkTest, PaneInputReachesTheDaemonInOrderAndCloseEndsThePump) {
  FakeDaemon fake(socket());
  auto l = link(options());
  auto client = connect(*l, fake);
  attach_daemon_pane("p-1", client);
  auto& m = *panes.rt.manager;
  // All four calls are made before the fake reads anything, so what it then reads shows both the
  // order and that closing the pane does not drop what was queued before it.
  ASSERT_TRUE(m.send_input("p-1", "ls\r").has_value());
  ASSERT_TRUE(m.resize("p-1", 100, 30).has_value());
  m.ack("p-1", 4096);
  m.disconnect("p-1");

  // Read as a plain frame, since next_op() skips everything that is not JSON.
  auto data = fake.next();
  ASSERT_TRUE(data.has_value());
  EXPECT_TRUE(data->is(FrameType::input));
  EXPECT_EQ(data->session_id, "p-1");
  EXPECT_EQ(data->payload, "ls\r");
  auto resize = fake.next_op();
  auto ack = fake.next_op();
  auto close = fake.next_op();
  ASSERT_TRUE(resize && ack && close);
  EXPECT_EQ(std::get<op::Resize>(resize->second), (op::Resize{100, 30}));
  EXPECT_EQ(std::get<op::Ack>(ack->second).bytes, 4096u);
  EXPECT_EQ(close->first, "p-1");
  EXPECT_TRUE(std::holds_alternative<op::Close>(close->second));
}

TEST_F(LinkTest, StalledInputIsProbedAndAVanishedSessionEnds) {
  FakeDaemon fake(socket());
  auto o = options();
  o.limits.stall_tick = 50ms;
  o.limits.stall_after = 0s;  // probe once input waited a whole second
  // Long enough that each session gets one probe in this test, which the quiet wait near the end
  // relies on.
  o.limits.probe_gap = 1h;
  auto l = link(o);
  auto client = connect(*l, fake);
  attach_daemon_pane("busy", client);
  attach_daemon_pane("gone", client);
  fake.send(FrameType::output, "busy", std::string(10, 'b'));
  fake.send(FrameType::output, "gone", std::string(20, 'g'));
  // Waiting for the second pane covers the first as well, since its output was sent earlier on the
  // same connection. The positions are now 10 and 20.
  ASSERT_TRUE(panes.wait_output("gone", std::string(20, 'g')));
  ASSERT_TRUE(panes.rt.manager->send_input("busy", "x").has_value());
  ASSERT_TRUE(panes.rt.manager->send_input("gone", "y").has_value());

  std::set<std::string> probed;
  // Takes the two probes in either order and leaves room for other requests between them; the
  // input frames are skipped by next_op().
  for (int i = 0; i < 4 && probed.size() < 2; ++i) {
    auto op = fake.next_op(20s);
    ASSERT_TRUE(op.has_value());
    if (auto* a = std::get_if<op::Attach>(&op->second)) {
      probed.insert(op->first);
      EXPECT_EQ(a->since, op->first == "busy" ? 10u : 20u) << "probes resume from what was received";
      if (op->first == "gone")
        fake.send_event("gone", event::Error{std::nullopt, "no such session"});
      else
        fake.send_event("busy", event::Attached{10, 10, false, std::nullopt});
    }
  }
  EXPECT_EQ(probed, (std::set<std::string>{"busy", "gone"}));
  ASSERT_TRUE(panes.wait_closed("gone"));
  EXPECT_EQ(panes.reason_of("gone"), "daemon session gone");
  // The busy pane is not probed again inside the gap, and stays open.
  EXPECT_FALSE(fake.next_op(500ms).has_value());
  EXPECT_EQ(panes.reason_of("busy"), "");
  EXPECT_TRUE(is_daemon_session("gone")) << "ids stay marked for the run";
}

TEST_F(LinkTest, DetachAndShutdownGoToTheCurrentClientOnly) {
  // Made before the fake exists, so the first calls find neither a client nor a listening socket.
  auto l = link(options());
  l->detach_all();
  l->request_shutdown();  // nothing to send to, and nothing is started
  EXPECT_EQ(exe_lookups.load(), 0);

  FakeDaemon fake(socket());
  auto client = connect(*l, fake);
  attach_daemon_pane("d-1", client);
  attach_daemon_pane("d-2", client);
  l->detach_all();
  // Ids stay marked for the whole run, so the detaches may name panes of
  // earlier tests too; they are read until the two of this test have come
  // (a pause between two of them on a loaded machine is no end), and
  // whatever detach is left comes before the shutdown.
  std::set<std::string> detached;
  // Cannot hang on silence: when no request comes in time, the ASSERT ends the test.
  while (!(detached.contains("d-1") && detached.contains("d-2"))) {
    auto op = fake.next_op();
    ASSERT_TRUE(op.has_value()) << "detached only " << detached.size();
    if (std::holds_alternative<op::Detach>(op->second)) detached.insert(op->first);
  }
  l->request_shutdown();
  auto down = fake.next_op();
  while (down && std::holds_alternative<op::Detach>(down->second)) down = fake.next_op();
  ASSERT_TRUE(down.has_value());
  // The empty id addresses the daemon itself rather than one session.
  EXPECT_EQ(down->first, "");
  EXPECT_TRUE(std::holds_alternative<op::Shutdown>(down->second));
}

TEST_F(LinkTest, AFinishedLinkSendsWhatIsQueuedAndItsClientMayGoWithThePoolsAbandonedTasks) {
  FakeDaemon fake(socket());
  auto pool = std::make_unique<asio::thread_pool>(1);
  panes::PaneRuntime rt = panes.rt;
  // The copy keeps the rest of the runtime but runs the link on a pool of its own, which this test
  // can stop and destroy without touching the fixture's.
  rt.io = pool->get_executor();
  auto l = make_daemon_link(rt, options());
  auto f = asio::co_spawn(rt.io, l->ensure_daemon(), asio::use_future);
  ASSERT_TRUE(fake.greet());
  auto client = f.get();
  ASSERT_TRUE(client);
  ASSERT_TRUE(client->send_op("", op::Shutdown{}));
  // Ends the link but lets the queue drain: the shutdown queued just before must still arrive,
  // while the send after it is refused.
  l->finish();
  auto queued = fake.next_op();
  ASSERT_TRUE(queued.has_value()) << "what was queued before the end still went";
  EXPECT_TRUE(std::holds_alternative<op::Shutdown>(queued->second));
  EXPECT_FALSE(client->send_op("", op::Shutdown{})) << "nothing is queued after the end";

  // As at the program's end: the last holder of the client is a task the
  // stopped pool abandons, destroyed as the pool shuts down.
  asio::co_spawn(
      rt.io,
      [client]() -> asio::awaitable<void> {
        asio::steady_timer forever(co_await asio::this_coro::executor, std::chrono::hours(1));
        co_await forever.async_wait(asio::use_awaitable);
      },
      asio::detached);
  // Drops the test's own holders, so the copy in the waiting task is the last. stop() abandons
  // that task, without which join() would wait out its hour, and destroying the pool then destroys
  // the client from inside the pool's shutdown.
  client.reset();
  l.reset();
  pool->stop();
  pool->join();
  pool.reset();
}

TEST_F(LinkTest, AStoppedLinkEndsItsConnectionAndNeverConnectsAgain) {
  FakeDaemon fake(socket());
  auto l = link(options());
  auto client = connect(*l, fake);
  ASSERT_TRUE(client);
  attach_daemon_pane("hosted-1", client);
  fake.send(FrameType::output, "hosted-1", "a");
  ASSERT_TRUE(panes.wait_output("hosted-1", "a"));

  l->stop();
  EXPECT_EQ(l->current_daemon(), nullptr);
  // The reader ended on the pool, as a lost link's does.
  EXPECT_TRUE(panes.wait_closed("hosted-1"));
  EXPECT_FALSE(client->alive());
  EXPECT_FALSE(client->send_op("", op::List{})) << "a stopped link takes nothing more";
  // The daemon sees the client go: what was queued before, then the end.
  EXPECT_TRUE(corvella::testing::eventually([&] {
    char buf[4096];
    // Without waiting, recv gives -1 while nothing is there and a positive count for queued bytes,
    // which are thrown away. Only 0 means that the link closed its end.
    return ::recv(fake.fd(), buf, sizeof buf, MSG_DONTWAIT) == 0;
  }));

  // No new attempt, though the daemon still listens and retries are allowed.
  EXPECT_EQ(start(l->ensure_daemon()).get(), nullptr);
  // The attempt above has finished, so any connection it made would already be waiting in the
  // listener's queue, and a poll of zero milliseconds is enough.
  EXPECT_FALSE(fake.accept(std::chrono::milliseconds(0))) << "a stopped link connected again";
  EXPECT_EQ(exe_lookups.load(), 0);
}

TEST_F(LinkTest, SavingSettingsWithTheDaemonOffAsksTheRunningDaemonToEnd) {
  FakeDaemon fake(socket());
  auto l = link(options());
  // From here on a save reaches the link through the hook, which uses a client that is already
  // connected and opens none.
  install_settings_hook(l);
  config::Settings on;
  ASSERT_TRUE(config::save_settings(on).has_value());
  EXPECT_FALSE(fake.accept(300ms)) << "saving never connects to the daemon";

  connect(*l, fake);
  ASSERT_TRUE(config::save_settings(on).has_value());
  config::Settings off;
  off.use_daemon = false;
  ASSERT_TRUE(config::save_settings(off).has_value());
  auto op = fake.next_op();
  ASSERT_TRUE(op.has_value());
  EXPECT_EQ(op->first, "");
  EXPECT_TRUE(std::holds_alternative<op::Shutdown>(op->second)) << "and only the second save sent anything";
  // The hook belongs to the process, not to the fixture, so it is cleared lest a later test's save
  // still reach this link.
  config::set_daemon_shutdown_request(nullptr);
}

}  // namespace
}  // namespace corvella::daemon_link
