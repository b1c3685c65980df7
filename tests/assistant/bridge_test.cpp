// The chats' road to the app's tools, against a real chat of the fake
// agent program: who gets through, the tool list, and tool calls that wait
// for the window's answer or the chat's end.

#include "assistant/bridge.hpp"
#include "chat_fixture.hpp"

#include <future>

namespace corvella::assistant::testing {
namespace {

// Lets a test play both ends at once: ask() runs serve_assist_op on the fixture's io threads as
// the calling program would, and the test thread reads the emitted action from sink and gives the
// window's answer with answer_action.
class Bridge : public ChatFixture {
 protected:
  // A live chat with a known secret, so a request can get it wrong on purpose.
  void live_chat(const std::string& chat, const std::string& token, bj::value tools = nullptr) {
    ASSERT_TRUE(start(chat, {.tools = std::move(tools)}));
    // The start has put a token of its own into the record, so the known one can only be set
    // afterwards. at() throws if no record was made.
    state->chats.with([&](auto& chats) { chats.at(chat).token = token; });
  }
  // Returns at once with the request still under way, which lets the test answer an action before
  // it calls get().
  std::future<bj::value> ask(bj::value request) {
    return boost::asio::co_spawn(io_, serve_assist_op(*state, sink, std::move(request)), boost::asio::use_future);
  }
  // Blocks the test thread, the same one that gives the window's answers, so it suits only
  // requests that end without an action.
  bj::value reply(bj::value request) { return ask(std::move(request)).get(); }
  // The payload of the action with `req_id`, once it was emitted.
  bj::object action(const std::string& req_id) {
    bj::object found;
    // The request runs on another thread and its action may come late, so each try parses the
    // events so far again. If time runs out, the test is marked failed and an empty object comes
    // back.
    EXPECT_TRUE(eventually([&] {
      for (const auto& e : sink.events()) {
        if (e.name != kActionEvent) continue;
        auto v = bj::parse(e.payload).as_object();
        if (v.at("reqId") == bj::value(req_id)) {
          found = std::move(v);
          return true;
        }
      }
      return false;
    })) << "no action " << req_id;
    return found;
  }
  // Comparing boost::json objects ignores key order, so this matches however the reply was built.
  static bj::value refused(std::string_view error) { return bj::object{{"ok", false}, {"error", error}}; }
};

TEST_F(Bridge, OnlyALiveChatWithItsOwnTokenGetsThrough) {
  const bj::array tools{bj::object{{"name", "list_tabs"}}};
  live_chat("chat-b", "Secret-7", tools);
  // Started with the null default for its tools, which must be listed as an empty array and not as
  // null.
  live_chat("chat-n", "other");
  // One answer for every failed check, so a caller can't tell an unknown chat from a wrong token.
  const bj::value stranger = refused("not an assistant chat of this app");
  const struct {
    const char* name;
    bj::value request;
    bj::value want;
  } cases[] = {
      {"no_token", bj::object{{"chat", "chat-b"}, {"list", true}}, stranger},
      {"empty_token", bj::object{{"chat", "chat-b"}, {"token", ""}, {"list", true}}, stranger},
      {"token_not_text", bj::object{{"chat", "chat-b"}, {"token", 7}, {"list", true}}, stranger},
      {"token_in_other_case", bj::object{{"chat", "chat-b"}, {"token", "secret-7"}, {"list", true}}, stranger},
      {"token_with_more", bj::object{{"chat", "chat-b"}, {"token", "Secret-7 "}, {"list", true}}, stranger},
      {"another_chats_token", bj::object{{"chat", "chat-b"}, {"token", "other"}, {"list", true}}, stranger},
      {"unknown_chat", bj::object{{"chat", "chat-x"}, {"token", "Secret-7"}, {"list", true}}, stranger},
      {"not_an_object", bj::array{"chat-b", "Secret-7"}, stranger},
      {"list", bj::object{{"chat", "chat-b"}, {"token", "Secret-7"}, {"list", true}},
       bj::object{{"ok", true}, {"tools", tools}}},
      {"list_wins_over_tool", bj::object{{"chat", "chat-b"}, {"token", "Secret-7"}, {"list", true}, {"tool", "x"}},
       bj::object{{"ok", true}, {"tools", tools}}},
      {"no_list_kept", bj::object{{"chat", "chat-n"}, {"token", "other"}, {"list", true}},
       bj::object{{"ok", true}, {"tools", bj::array()}}},
      {"list_as_text_is_a_call", bj::object{{"chat", "chat-b"}, {"token", "Secret-7"}, {"list", "true"}},
       refused("no tool named")},
      {"empty_tool", bj::object{{"chat", "chat-b"}, {"token", "Secret-7"}, {"tool", ""}}, refused("no tool named")},
      {"tool_not_text", bj::object{{"chat", "chat-b"}, {"token", "Secret-7"}, {"tool", 3}}, refused("no tool named")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // reply() waits for each answer, so after the loop no request is still running that could add
    // an action behind the check of the sink.
    EXPECT_EQ(reply(c.request), c.want);
  }
  // None of them reached the window.
  for (const auto& e : sink.events()) EXPECT_NE(e.name, kActionEvent);
}

TEST_F(Bridge, AToolCallTakesTheWindowsFirstAnswer) {
  live_chat("chat-a", "t");  // the start drew 0
  auto call = ask(bj::object{{"chat", "chat-a"}, {"token", "t"}, {"tool", "list_tabs"}});
  // Action ids draw on the same counter as chat serials: the start took 0, so this call is as1 and
  // the next one as2. A call without args reaches the window with an empty object.
  EXPECT_EQ(action("as1"), bj::parse(R"({"reqId":"as1","chatId":"chat-a","tool":"list_tabs","args":{}})"));
  answer_action(*state, "as1", true, "two tabs");
  // A second answer to the same id, even a contrary one, must change nothing: the call below still
  // returns ok with the first text.
  answer_action(*state, "as1", false, "too late");
  EXPECT_EQ(call.get(), bj::parse(R"({"ok":true,"text":"two tabs"})"));

  auto declined = ask(bj::parse(R"({"chat":"chat-a","token":"t","tool":"close_tab","args":{"tab":[1,"x"]}})"));
  EXPECT_EQ(action("as2").at("args"), bj::parse(R"({"tab":[1,"x"]})"));
  // An answer to an id nobody waits for is dropped and must not end the call waiting on as2.
  answer_action(*state, "as-none", true, "nobody waits");
  answer_action(*state, "as2", false, "user declined");
  // A refusal from the window puts its text under "error", where a success has it under "text".
  EXPECT_EQ(declined.get(), refused("user declined"));
}

TEST_F(Bridge, EndingAChatStopsItsWaitingActionsOnly) {
  live_chat("chat-a", "t");
  live_chat("chat-c", "u");
  auto first = ask(bj::object{{"chat", "chat-a"}, {"token", "t"}, {"tool", "list_tabs"}});
  auto second = ask(bj::object{{"chat", "chat-a"}, {"token", "t"}, {"tool", "read_tab"}});
  auto other = ask(bj::object{{"chat", "chat-c"}, {"token", "u"}, {"tool", "list_tabs"}});
  // The two starts drew 0 and 1, so the three calls share as2 to as4. Two threads serve them in no
  // fixed order, so the ids are looked up by chat and tool.
  std::vector<std::string> ids;
  for (const auto* tool : {"list_tabs", "read_tab"}) {
    ASSERT_TRUE(eventually([&] {
      for (const auto& e : sink.events()) {
        if (e.name != kActionEvent) continue;
        auto v = bj::parse(e.payload).as_object();
        if (v.at("chatId") == "chat-a" && v.at("tool") == tool) {
          ids.emplace_back(v.at("reqId").as_string());
          return true;
        }
      }
      return false;
    }));
  }
  // The search above saw only chat-a's actions. This waits until chat-c's call is registered too,
  // or the stop could run before there was another chat's entry to spare.
  ASSERT_TRUE(eventually([&] { return state->pending.with([](auto& p) { return p.size() == 3; }); }));

  stop("chat-a");
  EXPECT_EQ(first.get(), refused("stopped"));
  EXPECT_EQ(second.get(), refused("stopped"));
  // Late answers to ids the stop has already settled must not land on the call that is still
  // waiting.
  for (const auto& id : ids) answer_action(*state, id, true, "after the end");
  // The other chat's call still waits for its own answer.
  EXPECT_EQ(other.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  // Only chat-c's entry is left by now, so the first one in the map is its id.
  const std::string other_id = state->pending.with([](auto& p) { return p.begin()->first; });
  answer_action(*state, other_id, true, "one tab");
  EXPECT_EQ(other.get(), bj::parse(R"({"ok":true,"text":"one tab"})"));
  // The stopped chat's old token opens nothing.
  EXPECT_EQ(reply(bj::object{{"chat", "chat-a"}, {"token", "t"}, {"list", true}}),
            refused("not an assistant chat of this app"));
}

TEST(SameSecret, ComparesEveryByte) {
  EXPECT_TRUE(same_secret("", ""));
  EXPECT_TRUE(same_secret("abc", "abc"));
  EXPECT_FALSE(same_secret("abc", "abd"));
  EXPECT_FALSE(same_secret("abc", "Abc"));
  EXPECT_FALSE(same_secret("abc", "abcd"));
  // The explicit length of 3 keeps the bytes after the zero in the view. A comparison that ended
  // at the zero, as for C strings, would find these two equal.
  EXPECT_FALSE(same_secret(std::string_view("a\0b", 3), std::string_view("a\0c", 3)));
}

}  // namespace
}  // namespace corvella::assistant::testing
