/*
 * Runs the peer commands through a real command registry, without a window or a network peer. A
 * helper looks up the command's row and handler and calls it with a state holding PeerState only
 * when a test passes one. The list tests fill the link table directly, then compare the JSON that
 * peer_list builds from each link's saved config and live fields. The last test covers the helper
 * that reads one text member from JSON.
 */
#include "commands/managed_state.hpp"
#include "common/json.hpp"
#include "peer/identity.hpp"
#include "peer/invite.hpp"
#include "peer/link_list.hpp"
#include "peer/peer.hpp"

#include <boost/asio/thread_pool.hpp>
#include <boost/json/parse.hpp>

#include <gtest/gtest.h>

namespace corvella::peer {
namespace {

// An unknown command and an unregistered one come back as different error texts, so a failed
// lookup is not mistaken for a handler's own error. std::get throws if the handler is not a
// SyncHandler, so only synchronous commands can be called this way.
commands::Result call(const commands::Registry& registry, std::string_view name, boost::json::value args,
                      std::shared_ptr<PeerState> peers = nullptr) {
  const commands::CommandSpec* row = commands::find_command(name);
  if (!row) return std::unexpected(std::string("no such command"));
  const commands::Handler* handler = registry.find(*row);
  if (!handler) return std::unexpected(std::string("not registered"));
  commands::ManagedState state;
  if (peers) state.add<PeerState>(peers);
  return std::get<commands::SyncHandler>(handler->fn)(
      commands::Call{*row, commands::Args(*row, args), "main", state});
}

TEST(PeerCommands, PreviewAnswersTheCodesContentOrItsErrorCode) {
  commands::Registry registry;
  register_commands(registry);
  Invite inv{.l = "abc", .a = "", .n = "Desk", .e = 1, .la = "192.168.0.9"};
  // The blanks before the code and the newline after it must not spoil decoding, as with pasted
  // text.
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
  // The pending link is kept outside the registry, so the take above empties it of anything set
  // earlier in this process. The program path in the arguments is passed over, and the URL's
  // trailing slash does not reach the code.
  handle_join_deep_link(std::vector<std::string>{"/usr/bin/corvella-desktop", "corvella://join/abc_-/"});
  auto first = call(registry, "peer_take_deep_link", boost::json::object{});
  ASSERT_TRUE(first);
  EXPECT_EQ(json::to_string(*first), "\"corvella-join:abc_-\"");
  auto second = call(registry, "peer_take_deep_link", boost::json::object{});
  ASSERT_TRUE(second);
  EXPECT_TRUE(second->is_null());
}

// Holds a PeerState whose executor belongs to the pool. The pool is declared before the state so
// that it is destroyed after it. Tests start with loaded unset and must set it before peer_list
// gives entries.
class PeerList : public ::testing::Test {
 protected:
  PeerList() { register_commands(registry); }
  ~PeerList() override { pool.join(); }
  // The tweak sets live fields, which LinkCfg does not carry, before the link enters the table. A
  // repeated linkId replaces the earlier link.
  void add(LinkCfg cfg, const std::function<void(Link&)>& tweak = nullptr) {
    Link link = new_link_entry(cfg);
    if (tweak) tweak(link);
    state->links.with([&](auto& t) { t.insert_or_assign(cfg.linkId, std::move(link)); });
  }
  // Folds success and failure into one string, so a test can compare either with a single
  // EXPECT_EQ.
  std::string list() {
    auto answer = call(registry, "peer_list", boost::json::object{}, state);
    return answer ? json::to_string(*answer) : "error: " + answer.error();
  }

  commands::Registry registry;
  boost::asio::thread_pool pool{1};
  std::shared_ptr<PeerState> state = std::make_shared<PeerState>(PeerDeps{.io = pool.get_executor()});
};

TEST_F(PeerList, FailsWithoutPeerStateAndWhileLoadingWhilePeerMeAlreadyAnswers) {
  EXPECT_EQ(call(registry, "peer_list", boost::json::object{}).error(), "peer link not started");
  EXPECT_EQ(list(), "error: loading");
  auto me = call(registry, "peer_me", boost::json::object{}, state);
  ASSERT_TRUE(me);
  EXPECT_EQ(me->at("pcName"), boost::json::value(pc_name()));
  state->loaded = true;
  EXPECT_EQ(list(), "[]");
}

TEST_F(PeerList, EntriesAreSortedByNameWithoutCaseAndCarryTheirAskOnlyWhileInviting) {
  state->loaded = true;
  const std::string key = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIOMqqnkVzrm0SdG6UOoqKLsabgH5C9okWi0dh2l9GKJl";
  // This guest has a leadSid of "s", yet the JSON expected below shows it empty, while the host
  // link's "lead" is shown.
  add(LinkCfg{.linkId = "g1",
              .role = "guest",
              .state = "linked",
              .name = "bob",
              .leadName = "Lead",
              .leadSid = "s"},
      [](Link& l) {
        l.status = "online";
        l.route = "lan";
        l.lastSeen = 5;
        l.panes = {RemotePane{.sid = "p", .name = "n", .state = "idle", .agent = true, .cwd = "/w"}};
        l.version = "2.40.3";
      });
  LinkCfg alice{.linkId = "h1", .role = "host", .state = "inviting", .name = "Alice", .leadSid = "lead"};
  alice.noMore = true;
  alice.joinOs = "windows";
  add(alice, [&](Link& l) { l.joinAsk = JoinAsk{"Guest PC", key}; });
  // Also inviting, but with no joinAsk: the state alone does not produce an ask.
  add(LinkCfg{.linkId = "h2", .role = "host", .state = "inviting", .name = "alice2", .created = 7});
  auto entries = boost::json::parse(list()).as_array();
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].at("name"), "Alice");
  EXPECT_EQ(entries[1].at("name"), "alice2");
  EXPECT_EQ(entries[2].at("name"), "bob");
  // The emoji are computed from the same link id and key as the ask, so the check holds whichever
  // symbols join_emoji picks.
  boost::json::array emoji;
  for (auto& e : join_emoji("h1", key)) emoji.emplace_back(e);
  EXPECT_EQ(entries[0].at("ask"),
            (boost::json::value(boost::json::object{
                {"linkId", "h1"}, {"guestName", "Guest PC"}, {"emoji", emoji}, {"os", "windows"}})));
  EXPECT_EQ(entries[0].at("status"), "pending");
  EXPECT_EQ(entries[0].at("leadSid"), "lead");
  // The config's noMore is listed inverted: true for Alice gives more false, and bob's default
  // gives more true.
  EXPECT_EQ(entries[0].at("more"), false);
  EXPECT_FALSE(entries[1].as_object().contains("ask"));
  // Comparing the whole text also pins the member order and the values of fields left at their
  // defaults, such as created 0.
  EXPECT_EQ(json::to_string(entries[2]),
            R"({"linkId":"g1","name":"bob","role":"guest","serverName":"","status":"online","lastSeen":5,)"
            R"("route":"lan","leadName":"Lead","leadSid":"","parent":"","more":true,"created":0,)"
            R"("panes":[{"sid":"p","name":"n","state":"idle","agent":true,"cwd":"/w"}],"mouse":false,)"
            R"("error":"","version":"2.40.3"})");
  // Once joined, the live status shows and the ask is gone from the list.
  state->links.with([](auto& t) { t.at("h1").cfg.state = "linked"; });
  // Only the state changed and joinAsk is still set, so it is the state that hides the ask and
  // replaces "pending" with the link's own status.
  entries = boost::json::parse(list()).as_array();
  EXPECT_EQ(entries[0].at("status"), "connecting");
  EXPECT_FALSE(entries[0].as_object().contains("ask"));
}

// A number, a missing member and a non-object all give an empty string rather than an error. In "
// a\tb " the tab is dropped and the outer blanks trimmed, giving "ab"; a limit of 3 cuts "abcdef"
// to "abc".
TEST(JsonTextField, ReadsOnlyATextMemberAndCleansIt) {
  const auto obj = boost::json::parse(R"({"lead":" a\tb ","n":3,"long":"abcdef"})");
  EXPECT_EQ(json_text_field(obj, "lead", 80), "ab");
  EXPECT_EQ(json_text_field(obj, "n", 80), "");
  EXPECT_EQ(json_text_field(obj, "missing", 80), "");
  EXPECT_EQ(json_text_field(boost::json::parse("[1]"), "lead", 80), "");
  EXPECT_EQ(json_text_field(obj, "long", 3), "abc");
}

}  // namespace
}  // namespace corvella::peer
