/*
 * Checks the JSON text that passes between a page and the program. parse_page_call turns a message
 * into a command name with arguments, or into an error text; PageJson::answer writes a result or
 * an error as one object; is_shell_operation decides by the name's prefix alone. The tests share
 * no state and work on literal strings.
 */
#include "shell/bridge_message.hpp"

#include "commands/page_json.hpp"

#include <gtest/gtest.h>

namespace corvella::shell {
namespace {

TEST(PageCall, ReadsCommandAndArguments) {
  auto call = parse_page_call(R"({"cmd":"ssh_send","args":{"sessionId":"a","data":"x"}})");
  ASSERT_TRUE(call);
  EXPECT_EQ(call->cmd, "ssh_send");
  EXPECT_EQ(call->args.at("sessionId").as_string(), "a");
}

TEST(PageCall, MissingArgumentsAreAnEmptyObject) {
  // An absent args and an explicit null both end as an empty object, so a reader of the arguments
  // has one form to handle.
  for (const char* text : {R"({"cmd":"take_initial_cwd"})", R"({"cmd":"take_initial_cwd","args":null})"}) {
    auto call = parse_page_call(text);
    ASSERT_TRUE(call) << text;
    EXPECT_TRUE(call->args.is_object() && call->args.as_object().empty()) << text;
  }
}

TEST(PageCall, NonObjectArgumentsPassUnchanged) {
  // The dispatcher treats every key as missing then; it is not the bridge's call.
  auto call = parse_page_call(R"({"cmd":"set_ui_lang","args":[1]})");
  ASSERT_TRUE(call);
  EXPECT_TRUE(call->args.is_array());
}

TEST(PageCall, RefusesMalformedMessages) {
  for (const char* text : {"", "not json", "[]", R"({"args":{}})", R"({"cmd":5})", R"("cmd")"})
    EXPECT_FALSE(parse_page_call(text)) << text;
}

TEST(PageCall, RefusesRepeatedKeysAtAnyDepth) {
  // Two `cols` in a pane's parameters must not quietly become one.
  auto call = parse_page_call(R"({"cmd":"local_connect","args":{"params":{"cols":80,"cols":9999}}})");
  ASSERT_FALSE(call);
  // The repeated key sits two objects down, in params inside args, and the error names it.
  EXPECT_NE(call.error().find("duplicate field `cols`"), std::string::npos) << call.error();
  EXPECT_FALSE(parse_page_call(R"({"cmd":"ui_ready","cmd":"load_config"})"));
}

TEST(Answer, SuccessAndErrorForms) {
  EXPECT_EQ(commands::PageJson::answer(boost::json::value(nullptr)).text(), R"({"ok":true,"value":null})");
  // The comparison is on text, so the keys must also keep their order, cwd before agent.
  EXPECT_EQ(commands::PageJson::answer(boost::json::value{{"cwd", "/srv"}, {"agent", nullptr}}).text(),
            R"({"ok":true,"value":{"cwd":"/srv","agent":null}})");
  EXPECT_EQ(commands::PageJson::answer(std::unexpected(std::string("Command \"x\" not found"))).text(),
            R"({"ok":false,"error":"Command \"x\" not found"})");
}

TEST(ShellOperation, OnlyThePluginPrefix) {
  EXPECT_TRUE(is_shell_operation("plugin:window|show"));
  EXPECT_FALSE(is_shell_operation("ui_ready"));
  EXPECT_FALSE(is_shell_operation("Plugin:window|show"));
}

}  // namespace
}  // namespace corvella::shell
