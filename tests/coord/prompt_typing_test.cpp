// Typing into one pane from both roads at once, the window's type_prompt
// through the real command table and an agent's prompt op: each prompt
// arrives whole (text, then its Enter) and in the order the places in the
// pane's line were taken, and a pane being typed into holds no other.

#include "commands/dispatcher.hpp"
#include "commands/managed_state.hpp"
#include "commands/registry.hpp"
#include "coord/coord.hpp"
#include "coord/dispatch.hpp"
#include "fake_env.hpp"
#include "support/patience.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>

namespace corvella::coord {
namespace {

using testing::FakeEnv;
using testing::report;
namespace bj = boost::json;

CoordTimings typing_timings() {
  CoordTimings t = testing::quick_timings();
  // Room between a text and its Enter for another prompt to push in.
  t.enter_pause = std::chrono::milliseconds(100);
  return t;
}

struct Typing : ::testing::Test {
  boost::asio::thread_pool pool{4};
  std::shared_ptr<CoordState> st = std::make_shared<CoordState>(typing_timings());
  std::shared_ptr<FakeEnv> env = std::make_shared<FakeEnv>(pool.get_executor());
  commands::Registry registry;
  commands::ManagedState managed;
  commands::Dispatcher dispatcher{registry, managed, pool.get_executor()};
  std::mutex mu;
  std::map<std::string, std::vector<commands::Result>> answers;  // the window's answers per pane
  testing::DropCards drop{*st};

  Typing() {
    st->enabled = true;
    st->approveRequired = false;
    env->live = std::set<std::string>{};
    for (const char* id : {"L", "H", "O"}) add(report(id, std::string("pane-") + id));
    register_commands(registry, st, env);
  }
  ~Typing() override {
    env->on_input = nullptr;
    pool.join();
  }

  void add(PaneReport r) {
    env->live->insert(r.sessionId);
    st->update_pane(r, [] { return StoreView{}; });
  }
  // The window's typePrompt, as the page sends it.
  void window_types(const std::string& pane, const std::string& text) {
    commands::Reply reply([this, pane](commands::Result r) {
      std::lock_guard l(mu);
      answers[pane].push_back(std::move(r));
    });
    dispatcher.dispatch("type_prompt", bj::object{{"sessionId", pane}, {"text", text}}, "main", reply);
  }
  std::size_t answered(const std::string& pane) {
    std::lock_guard l(mu);
    return answers[pane].size();
  }
  // An agent's prompt op from the lead L into H.
  std::future<bj::value> agent_types(const std::string& text) {
    bj::object request{{"op", "prompt"}, {"from", "L"}, {"target", "pane-H"}, {"text", text}};
    return boost::asio::co_spawn(pool.get_executor(),
                                 handle_coord_request(*st, *env, std::move(request), std::nullopt),
                                 boost::asio::use_future);
  }
};

// A prompt far longer than one write, marked so that a piece of it shows
// where it went.
std::string long_prompt(std::string_view mark) {
  std::string out(mark);
  for (int i = 0; out.size() < 20000; ++i) out += " " + std::string(mark) + "-" + std::to_string(i);
  return out;
}

TEST_F(Typing, PromptsFromBothRoadsIntoOnePaneArriveWholeInOrder) {
  const std::string agent = long_prompt("agent");
  const std::string first = long_prompt("window-one");
  const std::string second = long_prompt("window-two");
  struct Case {
    std::string name;
    bool agent_first;
    std::string expected;
  };
  const Case cases[] = {
      // The window's two prompts arrive while the agent's text waits for its Enter.
      {"agent first", true, agent + "\r" + first + "\r" + second + "\r"},
      // The agent's prompt arrives while the window's first text waits for
      // its Enter, and the window's second while the agent's does.
      {"window first", false, first + "\r" + agent + "\r" + second + "\r"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    env->typed.clear();
    answers.clear();
    std::promise<std::future<bj::value>> agent_reply;
    // Each next prompt comes in between the text before it and that text's Enter.
    env->on_input = [&](const std::string& pane, const std::string& bytes) {
      if (pane != "H") return;
      if (bytes == first && !c.agent_first) agent_reply.set_value(agent_types(agent));
      if (bytes != agent) return;
      if (c.agent_first) window_types("H", first);
      window_types("H", second);
    };
    if (c.agent_first)
      agent_reply.set_value(agent_types(agent));
    else
      window_types("H", first);
    const bj::value reply = agent_reply.get_future().get().get();
    EXPECT_EQ(reply.at("ok"), true) << bj::serialize(reply);
    ASSERT_TRUE(corvella::testing::eventually([&] { return answered("H") == 2; }));
    for (const auto& a : answers["H"]) EXPECT_TRUE(a.has_value() && a->is_null());
    const std::string typed = env->typed_into("H");
    const auto differs =
        std::mismatch(typed.begin(), typed.end(), c.expected.begin(), c.expected.end()).first;
    const auto at = static_cast<std::size_t>(differs - typed.begin());
    EXPECT_TRUE(typed == c.expected) << "first difference at byte " << at << " of " << typed.size()
                                     << ", typed there: " << typed.substr(at > 40 ? at - 40 : 0, 80);
    env->on_input = nullptr;
  }
}

TEST_F(Typing, APaneBeingTypedIntoHoldsNoOtherPane) {
  auto held = st->typing.join("H");  // someone types into H and has not sent its Enter yet
  window_types("H", "to H");
  window_types("O", "to O");
  ASSERT_TRUE(corvella::testing::eventually([&] { return answered("O") == 1; }));
  EXPECT_EQ(env->typed_into("O"), "to O\r");
  EXPECT_EQ(env->typed_into("H"), "");  // it waits its turn
  { auto done = std::move(held); }
  ASSERT_TRUE(corvella::testing::eventually([&] { return answered("H") == 1; }));
  EXPECT_EQ(env->typed_into("H"), "to H\r");
}

TEST_F(Typing, AGonePaneIsAnsweredAndLetsTheNextPromptGo) {
  env->closed_inputs.insert("H");
  window_types("H", "lost");
  ASSERT_TRUE(corvella::testing::eventually([&] { return answered("H") == 1; }));
  EXPECT_EQ(answers["H"][0].error(), "session closed");
  env->closed_inputs.clear();
  window_types("H", "next");
  ASSERT_TRUE(corvella::testing::eventually([&] { return answered("H") == 2; }));
  EXPECT_EQ(env->typed_into("H"), "next\r");
}

}  // namespace
}  // namespace corvella::coord
