// What a handler reads once the dispatcher has accepted the arguments.

#include "commands/command.hpp"
#include "common/json.hpp"

#include <gtest/gtest.h>

namespace corvella::commands {
namespace {

// Meant for well-formed literals only: the parse result is unwrapped without a check of its own.
boost::json::value parse(std::string_view text) {
  return json::parse(text).value();
}

TEST(Args, ReadsEachKindByKey) {
  const auto raw =
      parse(R"({"id":"p1","b64":"QQ==","session":null,"pos":18446744073709551615,"owner":"o","stray":"x"})");
  // The command's declaration decides which keys can be read, so the name must be a registered
  // one: the lookup result is dereferenced directly.
  const Args args(*find_command("scrollback_save"), raw);
  EXPECT_EQ(args.text("id"), "p1");
  // An explicit null reads the same as an absent key.
  EXPECT_EQ(args.opt_text("session"), std::nullopt);
  EXPECT_EQ(args.opt_text("owner"), "o");
  // This is the largest unsigned 64-bit value. Passing through a signed integer or a double on the
  // way would change it.
  EXPECT_EQ(args.opt_u64("pos"), 18446744073709551615ull);
  // Undeclared keys read as absent, even when the page sent them.
  EXPECT_EQ(args.opt_text("stray"), std::nullopt);
  EXPECT_TRUE(args.value("stray").is_null());
}

TEST(Args, ReadsNumbersListsAndRawValues) {
  const auto usage = parse(R"({"fromMs":-5,"toMs":7})");
  const Args detail(*find_command("usage_detail"), usage);
  EXPECT_EQ(detail.i64("fromMs"), -5);
  EXPECT_EQ(detail.i64("toMs"), 7);
  // An optional list that wasn't sent is nullopt, not an empty list.
  EXPECT_EQ(detail.opt_texts("projects"), std::nullopt);

  const auto drop = parse(R"({"serverId":"s","paths":["/a","/b"]})");
  const Args dropped(*find_command("upload_dropped"), drop);
  EXPECT_EQ(dropped.texts("paths"), (std::vector<std::string>{"/a", "/b"}));

  const auto resize = parse(R"({"sessionId":"s","cols":80,"rows":24})");
  const Args sized(*find_command("ssh_resize"), resize);
  EXPECT_EQ(sized.u64("cols"), 80u);
  EXPECT_EQ(sized.u64("rows"), 24u);

  const auto pane = parse(
      R"({"sessionId":"s","name":"n","cwd":"/","agentState":"idle","kind":"local","tui":true,"agent":false})");
  const Args coord(*find_command("coord_update"), pane);
  EXPECT_TRUE(coord.flag("tui"));
  // A flag sent as false stays distinct from one that wasn't sent, which the next check expects to
  // be nullopt.
  EXPECT_EQ(coord.opt_flag("agent"), false);
  EXPECT_EQ(coord.opt_flag("resumed"), std::nullopt);
  // Comparing addresses shows that Args refers to the caller's value and holds no copy, so that
  // value has to outlive it.
  EXPECT_EQ(&coord.raw(), &pane);

  const auto request = parse(R"({"sessionId":"s","request":{"op":"list"}})");
  const Args dispatch(*find_command("coord_dispatch"), request);
  // Nested JSON is handed on as it is, for the handler to interpret.
  EXPECT_EQ(json::to_string(dispatch.value("request")), R"({"op":"list"})");
}

TEST(Args, InvalidWrapsARecordReadersText) {
  const auto raw = parse(R"({"recipes":[{}]})");
  const Args args(*find_command("save_recipes"), raw);
  // The caller supplies the reason; invalid() adds the key and the command's name in front.
  EXPECT_EQ(args.invalid("recipes", "missing field `id`"),
            "invalid args `recipes` for command `save_recipes`: missing field `id`");
}

}  // namespace
}  // namespace corvella::commands
