// The work ended links still owe on servers: how a leave's answer is
// judged, the owed-leaves file, the retry pass, and the leave itself
// against OpenSSH's sshd whose forced command plays the mailbox script.

#include "peer/owed_work.hpp"

#include "peer/keys.hpp"
#include "ssh/peers.hpp"
#include "ssh/runtime.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

namespace corvella::peer {
namespace {

namespace fs = std::filesystem;
using namespace corvella::ssh::testing;
using corvella::testing::TempDir;

TEST(OwedWork, ALeaveIsDoneWhenTheServerSaysOkOrHoldsNothingOfTheLink) {
  struct Case {
    const char* output;
    bool done;
    const char* reason;
  };
  const Case cases[] = {
      {"OK\n", true, ""},
      {"OK", true, ""},
      {"E no such link\n", true, ""},
      {"E link removed\n", true, ""},
      {"O", false, "O"},
      {"", false, ""},
      {"  E E busy \n", false, "busy"},
      {"ok\n", false, "ok"},
  };
  for (const auto& c : cases) {
    auto r = judge_leave_output(c.output);
    EXPECT_EQ(r.has_value(), c.done) << c.output;
    if (!r) EXPECT_EQ(r.error(), c.reason) << c.output;
  }
}

TEST(OwedWork, TheLeavesFileKeepsOneEntryPerLinkAndSetsABrokenFileAside) {
  TempDir dir;
  const fs::path file = dir.path() / "peers-leave.json";
  OwedLeaves leaves(file);
  leaves.record({"l1", "srv", 22, "me", {"SHA256:a", "SHA256:b"}, 5});
  leaves.record({"l2", "srv", 2222, "you", {}, 6});
  leaves.record({"l1", "other", 22, "me", {}, 7});
  EXPECT_EQ(read_text(file),
            "[\n  {\n    \"link\": \"l2\",\n    \"addr\": \"srv\",\n    \"port\": 2222,\n    \"user\": \"you\",\n"
            "    \"hostFps\": [],\n    \"since\": 6\n  },\n  {\n    \"link\": \"l1\",\n    \"addr\": \"other\",\n"
            "    \"port\": 22,\n    \"user\": \"me\",\n    \"hostFps\": [],\n    \"since\": 7\n  }\n]");
  // Read back in both forms.
  write_text(file, R"([["l3","a",1,"u",["SHA256:x"],9]])");
  ASSERT_EQ(leaves.read().size(), 1u);
  EXPECT_EQ(leaves.read()[0], (OwedLeave{"l3", "a", 1, "u", {"SHA256:x"}, 9}));

  write_text(file, R"([{"link":"l4"}])");
  EXPECT_TRUE(leaves.read().empty());
  leaves.record({"l5", "a", 1, "u", {}, 1});
  EXPECT_EQ(read_text(file.string() + ".bad"), R"([{"link":"l4"}])");
  ASSERT_EQ(leaves.read().size(), 1u);
}

TEST(OwedWork, APassDropsLeavesWithoutAKeyOrTooOldAndKeepsTheRest) {
  TempDir dir;
  Runtime rt;
  auto leaves = std::make_shared<OwedLeaves>(dir.path() / "peers-leave.json");
  const std::uint64_t now = 10'000'000;
  const std::uint16_t closed = free_port();
  leaves->record({"no-key", "127.0.0.1", closed, "u", {}, now});
  leaves->record({"young", "127.0.0.1", closed, "u", {}, now - kOwedLeaveMaxAge});
  leaves->record({"old", "127.0.0.1", closed, "u", {}, now - kOwedLeaveMaxAge - 1});
  for (const char* link : {"young", "old"}) ASSERT_TRUE(save_link_key(link, "key text").has_value());

  rt.run(retry_owed_leaves_pass(rt.executor(), leaves, now));
  const auto left = leaves->read();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].link, "young");
  EXPECT_TRUE(load_link_key("young").has_value()) << "kept for the next try";
  EXPECT_FALSE(load_link_key("old").has_value());
  delete_link_key("young");
}

class OwedLeaveOnSshd : public ::testing::Test {
 protected:
  void SetUp() override {
    key = dir.path() / "link_key";
    ASSERT_TRUE(sh("ssh-keygen -q -t ed25519 -N '' -C link -f " + key.string()));
  }
  // The server lets the link key run only `command`, as the mailbox's
  // forced-command lines do.
  std::expected<void, std::string> leave_with(const std::string& command) {
    Sshd server(SshdOptions{.password_auth = false, .kbdint_auth = false});
    write_text(server.authorized_keys(),
               "command=\"" + command + "\",restrict " + read_text(key.string() + ".pub"));
    OwedLeave where{"l1", "127.0.0.1", server.port(), kTestUser, {"SHA256:nope", server.fingerprint()}, 0};
    return rt.run(mailbox_leave(rt.executor(), where, read_text(key)));
  }

  TempDir dir;
  Runtime rt;
  fs::path key;
};

TEST_F(OwedLeaveOnSshd, TheServersAnswerDecides) {
  EXPECT_TRUE(leave_with("echo OK").has_value());
  EXPECT_TRUE(leave_with("echo E no such link").has_value());
  auto refused = leave_with("echo E box busy");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "box busy");
}

TEST_F(OwedLeaveOnSshd, ARefusedKeyIsNoLeaveAndAnotherServerIsNotTakenForIt) {
  Sshd server(SshdOptions{.password_auth = false, .kbdint_auth = false});
  // Whether the server dropped the link or refuses keys for a reason of its
  // own, nothing answered the leave.
  write_text(server.authorized_keys(), "");
  OwedLeave where{"l1", "127.0.0.1", server.port(), kTestUser, {server.fingerprint()}, 0};
  auto refused = rt.run(mailbox_leave(rt.executor(), where, read_text(key)));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "peer.err.keyRefused");
  where.hostFps = {"SHA256:nope"};
  auto stranger = rt.run(mailbox_leave(rt.executor(), where, read_text(key)));
  ASSERT_FALSE(stranger.has_value());
  EXPECT_EQ(stranger.error(), "peer.err.hostKeyChanged");
}

TEST_F(OwedLeaveOnSshd, AServerThatNeverAnswersTheLeaveIsLeftAtTheLimit) {
  Sshd server(SshdOptions{.password_auth = false, .kbdint_auth = false});
  // Never answers, yet ends once its channel is gone.
  write_text(server.authorized_keys(), "command=\"while sleep 1; do echo; done\",restrict " + read_text(key.string() + ".pub"));
  OwedLeave where{"l1", "127.0.0.1", server.port(), kTestUser, {server.fingerprint()}, 0};
  auto r = rt.run(mailbox_leave(rt.executor(), where, read_text(key), {.dial = std::chrono::seconds(20),
                                                                         .exec = std::chrono::seconds(1)}));
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().starts_with("peer.err.serverMbox")) << r.error();
}

}  // namespace
}  // namespace corvella::peer
