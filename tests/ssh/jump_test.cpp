// Jump chains through two sshds, the cycle check, and dials that are
// abandoned at their limits without leaving a descriptor or thread behind.

#include "ssh/dial_fixture.hpp"
#include "ssh/channel.hpp"
#include "ssh/live_connections.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace corvella::ssh {
namespace {

using namespace testing;
using ::testing::StartsWith;

TEST_F(DialTest, JumpChainThroughTwoServers) {
  Sshd bastion, target;
  trust(bastion);
  trust(target);
  saved_["bastion"] = params_for(bastion);
  auto p = params_for(target);
  p.jump_server_id = "bastion";
  auto r = dial(p);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)->jumps().size(), 1u);

  // The tunnel carries a working session: a channel opens on it.
  auto opened = rt_.run((*r)->run<bool>([](SessionOwner& owner) -> boost::asio::awaitable<std::expected<bool, std::string>> {
    auto ch = co_await open_session_channel(owner.shared_from_this());
    if (!ch) co_return std::unexpected(ch.error());
    co_return true;
  }));
  EXPECT_TRUE(opened) << opened.error();
}

TEST_F(DialTest, JumpFailuresNameTheInnermostHop) {
  Sshd a, b;
  trust(a);
  trust(b);
  saved_["A"] = params_for(a);
  saved_["A"].jump_server_id = "B";
  saved_["B"] = params_for(b);
  saved_["B"].jump_server_id = "A";
  saved_["self"] = params_for(a);
  saved_["self"].jump_server_id = "self";

  auto target = params_for(a);
  target.jump_server_id = "A";
  auto cycle = dial(target);
  ASSERT_FALSE(cycle);
  EXPECT_EQ(cycle.error(),
            fmt::format("JUMP_FAIL:B:{}@127.0.0.1: jump host cycle detected (A)", kTestUser));

  target.jump_server_id = "self";
  auto own = dial(target);
  ASSERT_FALSE(own);
  EXPECT_EQ(own.error(), fmt::format("JUMP_FAIL:self:{}@127.0.0.1: jump host cycle detected (self)", kTestUser));

  target.jump_server_id = "nowhere";
  auto unknown = dial(target);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "jump host: server not found");

  saved_["bad-password"] = params_for(b);
  saved_["bad-password"].password = "wrong";
  target.jump_server_id = "bad-password";
  auto refused = dial(target);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            fmt::format("JUMP_FAIL:bad-password:{}@127.0.0.1: authentication failed (password)", kTestUser));
}

TEST_F(DialTest, UnknownKeyAtAJumpHostIsNotWrapped) {
  Sshd bastion, target;
  trust(target);
  saved_["bastion"] = params_for(bastion);
  auto p = params_for(target);
  p.jump_server_id = "bastion";
  auto r = dial(p);
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error(), StartsWith(fmt::format("HOST_KEY_UNKNOWN:127.0.0.1:{}:", bastion.port())));
}

TEST_F(DialTest, SeventeenthHopIsTooDeep) {
  Sshd server;
  trust(server);
  // hop0 -> hop1 -> ... -> hop16: the 17th jump id is refused before any
  // connection is made, wrapped by the 16th hop.
  for (int i = 0; i <= 16; ++i) {
    saved_["hop" + std::to_string(i)] = params_for(server);
    saved_["hop" + std::to_string(i)].jump_server_id = "hop" + std::to_string(i + 1);
  }
  std::vector<std::string> chain;
  for (int i = 0; i < 16; ++i) chain.push_back("x" + std::to_string(i));
  auto p = params_for(server);
  p.jump_server_id = "hop0";
  auto scope = std::make_shared<DialScope>();
  auto r = rt_.run(ssh_dial(p, chain, options_, scope));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "jump host chain too deep");
}

TEST_F(DialTest, HungServerIsAbandonedAtTheDirectLimit) {
  MuteServer mute;
  warm_up(*this);
  const std::size_t fds = open_fds(), threads = live_threads();
  options_.direct_limit = std::chrono::milliseconds(1000);
  auto r = dial(loopback_params(mute.port()));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "connect timed out (1s)");
  EXPECT_EQ(settle_to(fds, threads), std::make_pair(fds, threads));
}

TEST_F(DialTest, HungTargetBehindAJumpIsAbandonedAtTheTotalLimit) {
  Sshd bastion;
  MuteServer mute;
  trust(bastion);
  saved_["bastion"] = params_for(bastion);
  warm_up(*this);
  const std::size_t fds = open_fds(), threads = live_threads();
  // The bastion is a real server: its handshake must fit the direct limit
  // on a loaded machine under the sanitizers (1 s did not). The hung
  // target behind it outlasts that limit, which is not for tunnelled hops,
  // and is abandoned at the total one.
  options_.direct_limit = std::chrono::seconds(10);
  options_.total_limit = std::chrono::seconds(20);
  auto p = loopback_params(mute.port());
  p.jump_server_id = "bastion";
  auto r = dial(p);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "connection timed out (20s)");
  EXPECT_EQ(settle_to(fds, threads), std::make_pair(fds, threads));
}

TEST_F(DialTest, LiveRegistryHoldsConnectionsWeakly) {
  Sshd server;
  trust(server);
  auto first = dial(params_for(server));
  auto second = dial(params_for(server));
  ASSERT_TRUE(first && second);
  register_live_connection("srv", *first);
  register_live_connection("srv", *second);
  EXPECT_EQ(find_live_connection("srv"), *first);
  EXPECT_EQ(find_live_connection("other"), nullptr);
  first->reset();
  // The first entry's connection is gone: its entry is dropped, and the
  // next live one answers.
  EXPECT_EQ(find_live_connection("srv"), *second);
  second->reset();
  EXPECT_EQ(find_live_connection("srv"), nullptr);
  EXPECT_EQ(live_connection_count(), 0u);
}

}  // namespace
}  // namespace corvella::ssh
