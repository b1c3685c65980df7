#include "commands/managed_state.hpp"
#include "common/json.hpp"
#include "peer/invite.hpp"
#include "peer/peer.hpp"

#include <gtest/gtest.h>

namespace corvella::peer {
namespace {

commands::Result call(const commands::Registry& registry, std::string_view name, boost::json::value args) {
  const commands::CommandSpec* row = commands::find_command(name);
  if (!row) return std::unexpected(std::string("no such command"));
  const commands::Handler* handler = registry.find(*row);
  if (!handler) return std::unexpected(std::string("not registered"));
  commands::ManagedState state;
  return std::get<commands::SyncHandler>(handler->fn)(
      commands::Call{*row, commands::Args(*row, args), "main", state});
}

TEST(PeerCommands, PreviewAnswersTheCodesContentOrItsErrorCode) {
  commands::Registry registry;
  register_commands(registry);
  Invite inv{.l = "abc", .a = "", .n = "Desk", .e = 1, .la = "192.168.0.9"};
  auto preview =
      call(registry, "peer_join_preview", boost::json::object{{"code", "  " + encode_invite(inv) + "\n"}});
  ASSERT_TRUE(preview) << preview.error();
  EXPECT_EQ(preview->at("hostName").as_string(), "Desk");
  EXPECT_TRUE(preview->at("expired").as_bool());
  EXPECT_TRUE(preview->at("lanOnly").as_bool());
  EXPECT_EQ(call(registry, "peer_join_preview", boost::json::object{{"code", "hello"}}).error(),
            "peer.err.notInvite");
}

TEST(PeerCommands, TheDeepLinkIsTakenOnceThenNull) {
  commands::Registry registry;
  register_commands(registry);
  (void)take_deep_link();
  handle_join_deep_link(std::vector<std::string>{"/usr/bin/corvella-desktop", "corvella://join/abc_-/"});
  auto first = call(registry, "peer_take_deep_link", boost::json::object{});
  ASSERT_TRUE(first);
  EXPECT_EQ(json::to_string(*first), "\"corvella-join:abc_-\"");
  auto second = call(registry, "peer_take_deep_link", boost::json::object{});
  ASSERT_TRUE(second);
  EXPECT_TRUE(second->is_null());
}

}  // namespace
}  // namespace corvella::peer
