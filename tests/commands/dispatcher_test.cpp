// Where calls run and how they are answered: exactly once, always.

#include "commands/dispatcher.hpp"
#include "common/json.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

namespace corvella::commands {
namespace {

namespace bj = boost::json;

// Collects the answers one call receives.
struct Answers {
  // One entry per answer delivered, so the tests' size checks catch both a missing answer and a
  // second one.
  std::vector<Result> got;
  Reply reply() {
    // The callback holds a pointer to this object, and a Reply destroyed unanswered still calls
    // it. The Answers therefore has to outlive its replies, which is why the tests declare it
    // before them.
    return Reply([this](Result r) { got.push_back(std::move(r)); });
  }
};

// A text that doesn't parse makes value() throw, so a typo in a test's JSON fails that test
// instead of reaching the dispatcher as odd arguments.
bj::value parse(std::string_view text) {
  return json::parse(text).value();
}

class DispatcherTest : public ::testing::Test {
 protected:
  // Runs the pool's queued work on a thread of its own, as the program's
  // worker pool does.
  void run_pool() {
    // run() returns once no work is left, so calls have to be dispatched before this. It also
    // leaves the context stopped, and a second run in the same test would do nothing without a
    // restart. The join orders the handlers' writes before the checks that follow.
    std::thread worker([this] { io.run(); });
    worker.join();
  }

  Registry registry;
  ManagedState state;
  boost::asio::io_context io;
  // Declared last because it is built from the three members above, and so it is also destroyed
  // before them.
  Dispatcher dispatcher{registry, state, io.get_executor()};
};

TEST_F(DispatcherTest, NameOutsideTheTableIsLeftToTheShell) {
  Answers answers;
  Reply reply = answers.reply();
  // The lookup is case-sensitive: the lower-case name is a command, this one is not. A false
  // return leaves the reply unanswered and still usable by the caller, who answers it below.
  EXPECT_FALSE(dispatcher.dispatch("SSH_SEND", bj::object{}, "main", reply));
  EXPECT_FALSE(reply.answered());
  reply(std::unexpected(not_found_text("SSH_SEND")));
  ASSERT_EQ(answers.got.size(), 1u);
  EXPECT_EQ(answers.got[0].error(), "Command SSH_SEND not found");
}

TEST_F(DispatcherTest, ImmediateCommandRunsOnTheCallingThreadBeforeDispatchReturns) {
  std::thread::id ran_on;
  std::string lang;
  // The handler writes to locals by reference, which works because they outlive the dispatch.
  registry.add("set_ui_lang", [&](const Call& call) -> Result {
    ran_on = std::this_thread::get_id();
    lang = call.args.text("lang");
    return nullptr;
  });
  Answers answers;
  Reply reply = answers.reply();
  EXPECT_TRUE(dispatcher.dispatch("set_ui_lang", parse(R"({"lang":"en"})"), "main", reply));
  EXPECT_TRUE(reply.answered());
  ASSERT_EQ(answers.got.size(), 1u);
  EXPECT_TRUE(answers.got[0].value().is_null());
  EXPECT_EQ(ran_on, std::this_thread::get_id());
  EXPECT_EQ(lang, "en");
}

TEST_F(DispatcherTest, TaskCommandRunsOnThePoolAndAnswersFromThere) {
  std::thread::id ran_on;
  registry.add("ssh_send", [&](const Call& call) -> Result {
    // Compared below with the test's own thread, which stays alive throughout, so its id cannot be
    // reused by the worker.
    ran_on = std::this_thread::get_id();
    return bj::value(call.args.text("b64"));
  });
  Answers answers;
  Reply reply = answers.reply();
  EXPECT_TRUE(dispatcher.dispatch("ssh_send", parse(R"({"sessionId":"s","b64":"QQ=="})"), "main", reply));
  EXPECT_TRUE(answers.got.empty());  // nothing ran on the caller's thread
  run_pool();
  ASSERT_EQ(answers.got.size(), 1u);
  EXPECT_EQ(answers.got[0].value(), bj::value("QQ=="));
  EXPECT_NE(ran_on, std::this_thread::get_id());
}

TEST_F(DispatcherTest, ArgumentErrorAnswersWithoutRunningTheHandler) {
  int runs = 0;
  registry.add("set_taskbar_badge", [&](const Call&) -> Result {
    ++runs;
    return nullptr;
  });
  registry.add("ssh_resize", [&](const Call&) -> Result {
    ++runs;
    return nullptr;
  });
  Answers badge, resize;
  Reply r1 = badge.reply(), r2 = resize.reply();
  dispatcher.dispatch("set_taskbar_badge", parse(R"({"count":-1})"), "main", r1);
  // The session and the columns are present, so the first parameter that fails is `rows`, and that
  // is the key the error names.
  dispatcher.dispatch("ssh_resize", parse(R"({"sessionId":"s","cols":80})"), "main", r2);
  // Gives a handler queued by mistake the chance to run, so that the zero count below means
  // something.
  run_pool();
  EXPECT_EQ(runs, 0);
  ASSERT_EQ(badge.got.size(), 1u);
  EXPECT_EQ(
      badge.got[0].error(),
      "invalid args `count` for command `set_taskbar_badge`: invalid value: integer `-1`, expected u32");
  ASSERT_EQ(resize.got.size(), 1u);
  EXPECT_EQ(resize.got[0].error(),
            "invalid args `rows` for command `ssh_resize`: command ssh_resize missing required key rows");
}

// No handler is registered here. A call with good arguments gets the not-available text whether it
// is answered at once or from the pool, while a missing `name` is reported as an argument error
// instead.
TEST_F(DispatcherTest, CommandWithoutHandlerSaysItIsNotAvailableYet) {
  Answers immediate, task, bad_args;
  Reply r1 = immediate.reply(), r2 = task.reply(), r3 = bad_args.reply();
  EXPECT_TRUE(dispatcher.dispatch("telemetry_count", parse(R"({"name":"split"})"), "main", r1));
  EXPECT_TRUE(dispatcher.dispatch("peer_list", bj::object{}, "main", r2));
  // Its arguments are still checked first.
  EXPECT_TRUE(dispatcher.dispatch("telemetry_count", bj::object{}, "main", r3));
  run_pool();
  ASSERT_EQ(immediate.got.size(), 1u);
  EXPECT_EQ(immediate.got[0].error(), "command `telemetry_count` is not available yet");
  ASSERT_EQ(task.got.size(), 1u);
  EXPECT_EQ(task.got[0].error(), "command `peer_list` is not available yet");
  ASSERT_EQ(bad_args.got.size(), 1u);
  EXPECT_EQ(
      bad_args.got[0].error(),
      "invalid args `name` for command `telemetry_count`: command telemetry_count missing required key name");
}

TEST_F(DispatcherTest, TaskDroppedWithThePoolIsAnsweredWithAnError) {
  Answers answers;
  {
    // Never run. Its destructor destroys the queued task without calling it, and the Reply that
    // the task owns then sends the closing error. The Answers sits outside the block so that it is
    // still alive at that moment.
    boost::asio::io_context doomed;
    Dispatcher short_lived(registry, state, doomed.get_executor());
    registry.add("ssh_send", [](const Call&) -> Result { return nullptr; });
    Reply reply = answers.reply();
    short_lived.dispatch("ssh_send", parse(R"({"sessionId":"s","b64":""})"), "main", reply);
    EXPECT_TRUE(answers.got.empty());
  }  // the pool goes away with the task still queued
  ASSERT_EQ(answers.got.size(), 1u);
  EXPECT_EQ(answers.got[0].error(), "the call ended without an answer");
}

TEST(Reply, AnswersExactlyOnce) {
  Answers answers;
  {
    Reply reply = answers.reply();
    reply(bj::value(1));
    // The first answer settles the reply. This value and the late error after it are dropped
    // without reaching the callback, so the list keeps the single entry 1.
    reply(bj::value(2));
    reply(std::unexpected(std::string("late")));
  }
  ASSERT_EQ(answers.got.size(), 1u);
  EXPECT_EQ(answers.got[0].value(), bj::value(1));
}

TEST(Reply, MovingHandsOverTheOneAnswer) {
  Answers answers;
  {
    Reply first = answers.reply();
    Reply second = std::move(first);
    EXPECT_FALSE(second.answered());
    second(bj::value("ok"));
  }  // the moved-from reply owes nothing
  ASSERT_EQ(answers.got.size(), 1u);

  Answers dropped;
  {
    Reply a = dropped.reply();
    Reply b = Reply([](Result) {});
    // Assignment passes on the debt as construction does: b now owes the answer to `dropped`, and
    // a owes nothing. Neither is called, so the end of the block yields one closing error, not
    // two. The callback b started with discards whatever it gets.
    b = std::move(a);
  }
  ASSERT_EQ(dropped.got.size(), 1u);
  EXPECT_EQ(dropped.got[0].error(), "the call ended without an answer");
}

TEST_F(DispatcherTest, AsyncHandlerIsAwaitedOnThePool) {
  std::thread::id ran_on;
  registry.add_async("peer_list", [&](const Call& call) -> boost::asio::awaitable<Result> {
    // Suspend once, as real handlers do while they wait for I/O.
    co_await boost::asio::post(co_await boost::asio::this_coro::executor, boost::asio::use_awaitable);
    ran_on = std::this_thread::get_id();
    // `call` is read after the suspension, so the Call has to stay alive until the coroutine
    // finishes, not just until the handler returns its awaitable.
    co_return bj::value(call.window);
  });
  Answers answers;
  Reply reply = answers.reply();
  dispatcher.dispatch("peer_list", bj::object{}, "assistant", reply);
  run_pool();
  ASSERT_EQ(answers.got.size(), 1u);
  EXPECT_EQ(answers.got[0].value(), bj::value("assistant"));
  EXPECT_NE(ran_on, std::this_thread::get_id());
}

TEST_F(DispatcherTest, HandlerThatThrowsIsAnsweredAsAFailure) {
  registry.add("config_path", [](const Call&) -> Result { throw std::runtime_error("boom"); });
  registry.add_async("gateway_token", [](const Call&) -> boost::asio::awaitable<Result> {
    throw std::runtime_error("bang");
    // Not reached, but this statement is what makes the lambda a coroutine. Without it the throw
    // would happen while the handler is being called, rather than when its awaitable is awaited,
    // which is the path tested here.
    co_return nullptr;
  });
  Answers sync, async;
  Reply r1 = sync.reply(), r2 = async.reply();
  dispatcher.dispatch("config_path", bj::object{}, "main", r1);
  dispatcher.dispatch("gateway_token", bj::object{}, "main", r2);
  run_pool();
  ASSERT_EQ(sync.got.size(), 1u);
  EXPECT_EQ(sync.got[0].error(), "command `config_path` failed: boom");
  ASSERT_EQ(async.got.size(), 1u);
  EXPECT_EQ(async.got[0].error(), "command `gateway_token` failed: bang");
}

TEST_F(DispatcherTest, ImmediateCommandMarkedWorkerLeavesTheCallingThread) {
  std::thread::id ran_on;
  registry.add(
      "has_secret",
      [&](const Call&) -> Result {
        ran_on = std::this_thread::get_id();
        return false;
      },
      Run::worker);
  Answers answers;
  Reply reply = answers.reply();
  dispatcher.dispatch("has_secret", parse(R"({"serverId":"s"})"), "main", reply);
  // Without the worker mark this command would already have been answered by now.
  EXPECT_TRUE(answers.got.empty());
  run_pool();
  ASSERT_EQ(answers.got.size(), 1u);
  EXPECT_NE(ran_on, std::this_thread::get_id());
}

TEST_F(DispatcherTest, TaskCommandMarkedArrivalKeepsTheOrderOfTheCalls) {
  // Keystrokes are task commands; on the pool two of them could overtake
  // each other. Run where they arrive, they reach the pane in call order.
  std::vector<std::string> typed;
  registry.add(
      "ssh_send",
      [&](const Call& call) -> Result {
        typed.emplace_back(call.args.text("b64"));
        return nullptr;
      },
      Run::arrival);
  Answers answers;
  for (const char* key : {"YQ==", "Yg==", "Yw=="}) {
    Reply reply = answers.reply();
    // Doubled braces are literal ones in a format string, so the first pass sends
    // {"sessionId":"s","b64":"YQ=="}.
    dispatcher.dispatch("ssh_send", parse(fmt::format(R"({{"sessionId":"s","b64":"{}"}})", key)), "main", reply);
  }
  // Checked without running the pool: the three handlers have already finished, in the order of
  // the calls.
  EXPECT_EQ(typed, (std::vector<std::string>{"YQ==", "Yg==", "Yw=="}));
  EXPECT_EQ(answers.got.size(), 3u);
  // A call without `b64` is refused on arrival too: it adds a fourth answer but no fourth
  // keystroke.
  Reply bad = answers.reply();
  dispatcher.dispatch("ssh_send", parse(R"({"sessionId":"s"})"), "main", bad);
  ASSERT_EQ(answers.got.size(), 4u);
  EXPECT_FALSE(answers.got[3].has_value());
  EXPECT_EQ(typed.size(), 3u);
}

TEST_F(DispatcherTest, AsyncCommandMarkedArrivalTakesItsPlaceInCallOrderAndRunsOnThePool) {
  // A prompt takes its place in its pane's line where the call arrives; on
  // the pool two calls could reach the line in either order.
  std::vector<std::string> places;
  std::vector<std::thread::id> placed_on;
  std::thread::id typed_on;
  // This handler is a plain function that returns a coroutine. Its own body runs during dispatch
  // and records the place, while the coroutine it returns starts later on the pool.
  registry.add_async(
      "type_prompt",
      [&](const Call& call) {
        places.emplace_back(call.args.text("text"));
        placed_on.push_back(std::this_thread::get_id());
        // The inner lambda captures nothing, since the closure is a temporary gone before the
        // coroutine resumes. The text is passed by value so the coroutine frame owns its copy, and
        // `ran` refers to a local of the test that outlives the pool run.
        return [](std::string text, std::thread::id& ran) -> boost::asio::awaitable<Result> {
          co_await boost::asio::post(co_await boost::asio::this_coro::executor, boost::asio::use_awaitable);
          ran = std::this_thread::get_id();
          co_return bj::value(text);
        }(std::string(call.args.text("text")), typed_on);
      },
      Run::arrival);
  Answers answers;
  for (const char* text : {"one", "two", "three"}) {
    Reply reply = answers.reply();
    dispatcher.dispatch("type_prompt", parse(fmt::format(R"({{"sessionId":"s","text":"{}"}})", text)), "main",
                        reply);
  }
  EXPECT_EQ(places, (std::vector<std::string>{"one", "two", "three"}));
  EXPECT_EQ(placed_on, std::vector<std::thread::id>(3, std::this_thread::get_id()));
  EXPECT_TRUE(answers.got.empty());  // the typing itself waits for the pool
  // Refused before the pool has run, so this error is the first answer recorded and the three
  // prompts fill entries 1 to 3.
  Reply bad = answers.reply();
  dispatcher.dispatch("type_prompt", parse(R"({"sessionId":"s"})"), "main", bad);
  ASSERT_EQ(answers.got.size(), 1u);
  EXPECT_FALSE(answers.got[0].has_value());
  EXPECT_EQ(places.size(), 3u);

  run_pool();
  ASSERT_EQ(answers.got.size(), 4u);
  // A set, because the order in which the coroutines finish on the pool is not part of the
  // promise; the order of places was checked above.
  std::set<std::string> typed;
  for (std::size_t i = 1; i < 4; ++i) typed.emplace(answers.got[i].value().as_string());
  EXPECT_EQ(typed, (std::set<std::string>{"one", "two", "three"}));
  EXPECT_NE(typed_on, std::this_thread::get_id());
}

TEST_F(DispatcherTest, HandlerSeesTheWindowAndTheManagedState) {
  struct Counter {
    int calls = 0;
  };
  // The state is looked up by type, so the handler and the final check reach the same Counter, and
  // the one call leaves its count at 1.
  state.add(std::make_shared<Counter>());
  registry.add("coord_is_enabled", [](const Call& call) -> Result {
    call.state.get<Counter>()->calls++;
    return bj::value(call.window);
  });
  Answers answers;
  Reply reply = answers.reply();
  dispatcher.dispatch("coord_is_enabled", bj::object{}, "sftp-abc", reply);
  ASSERT_EQ(answers.got.size(), 1u);
  EXPECT_EQ(answers.got[0].value(), bj::value("sftp-abc"));
  EXPECT_EQ(state.get<Counter>()->calls, 1);
}

TEST(Registry, RefusesNamesOutsideTheTable) {
  Registry registry;
  EXPECT_FALSE(registry.add("no_such_command", [](const Call&) -> Result { return nullptr; }));
  EXPECT_TRUE(registry.add("ui_ready", [](const Call&) -> Result { return nullptr; }));
  // find_command returns null for an unknown name, so both names dereferenced here have to stay in
  // the table. A command in the table without a handler gives a null from find, which differs from
  // add refusing a name.
  EXPECT_NE(registry.find(*find_command("ui_ready")), nullptr);
  EXPECT_EQ(registry.find(*find_command("take_initial_cwd")), nullptr);
}

}  // namespace
}  // namespace corvella::commands
