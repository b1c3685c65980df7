// Sign-in rounds and stalls that OpenSSH will not script: a small server
// on libssh's server API.

#include "ssh/dial_fixture.hpp"
#include "ssh/scripted_server.hpp"
#include "ssh/ssh_pane.hpp"
#include "support/patience.hpp"

#include "panes/fake_sink.hpp"
#include "panes/panes.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace corvella::ssh {
namespace {

using namespace testing;
using ::testing::ElementsAre;

class ScriptedTest : public DialTest {
 protected:
  // Each server makes its own host key, so its fingerprint is saved under its port before the
  // dial.
  config::ConnectParams params_for(const ScriptedServer& server) {
    EXPECT_TRUE(save_known_host(options_.known_hosts, "127.0.0.1", server.port(), "ssh-ed25519", server.fingerprint()));
    return loopback_params(server.port(), "anyone", "pw");
  }
};

const std::vector<Prompt> kPasswordRound = {{"Password: ", false}};

TEST_F(ScriptedTest, FourRoundsSignIn) {
  ScriptedServer server({.rounds = {kPasswordRound, kPasswordRound, kPasswordRound, kPasswordRound}});
  auto r = dial(params_for(server));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(server.answers().size(), 4u);
}

// The script would grant success after the fifth answer, yet the dial fails: the client gives up
// once it has sent five.
TEST_F(ScriptedTest, TheReplyToTheFifthAnswerIsNotLookedAt) {
  ScriptedServer server({.rounds = std::vector<std::vector<Prompt>>(5, kPasswordRound)});
  auto r = dial(params_for(server));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "authentication failed (password)");
  EXPECT_EQ(server.answers().size(), 5u);
}

TEST_F(ScriptedTest, AServerThatKeepsAskingGetsFiveRounds) {
  ScriptedServer server({.rounds = {kPasswordRound}, .keep_asking = true});
  auto r = dial(params_for(server));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "authentication failed (password)");
  // The server's thread may record the last answer after the dial has already returned, hence the
  // wait. The exact comparison then fails if a sixth was recorded.
  corvella::testing::eventually([&] { return server.answers().size() >= 5; });
  EXPECT_EQ(server.answers().size(), 5u);
}

// Only the hidden prompt gets the password; "User: " is echoed and gets an empty string.
TEST_F(ScriptedTest, EchoedPromptsGetTheEmptyText) {
  ScriptedServer server({.rounds = {{{"User: ", true}, {"Password: ", false}}, {}}});
  auto r = dial(params_for(server));
  ASSERT_TRUE(r) << r.error();
  const auto answers = server.answers();
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_THAT(answers[0], ElementsAre("", "pw"));
  EXPECT_TRUE(answers[1].empty());  // a round without prompts: an empty list
}

// Without a password the client still answers the prompt, and this server accepts whatever it is
// sent.
TEST_F(ScriptedTest, MissingPasswordAnswersTheEmptyText) {
  ScriptedServer server({.rounds = {kPasswordRound}});
  auto p = params_for(server);
  p.password.reset();
  auto r = dial(p);
  ASSERT_TRUE(r) << r.error();
  EXPECT_THAT(server.answers().at(0), ElementsAre(""));
}

TEST_F(ScriptedTest, SilentServerIsEndedByTheKeepalive) {
  ScriptedServer server({.rounds = {kPasswordRound}, .silent_after_sign_in = true});
  // At 100 ms an interval, the session should end about 400 ms after it falls silent.
  options_.liveness.keepalive_interval = std::chrono::milliseconds(100);
  auto r = dial(params_for(server));
  ASSERT_TRUE(r) << r.error();
  // Three unanswered keepalives, then one more interval: the session ends.
  corvella::testing::eventually([&] { return !(*r)->alive(); });
  EXPECT_FALSE((*r)->alive());
}

// Sign-in succeeds but the channel open gets no reply, so only shell_limit can end the call.
TEST_F(ScriptedTest, ShellSetupThatNeverGetsAChannelTimesOut) {
  ScriptedServer server({.rounds = {kPasswordRound}, .answer_channels = false});
  panes::testing::FakeSink sink;
  auto services = panes::make_pane_services(sink, dir_, rt_.executor(), rt_.executor());
  SshPaneDeps deps{.runtime = services->runtime, .dial = options_, .secrets = nullptr,
                   .shell_limit = std::chrono::milliseconds(1000)};
  warm_up(*this);
  // Counted while the server and the services are already running, so that they belong to the
  // baseline. The server lives in this process, so its worker for this connection must end as well
  // before the counts match, which happens when the client closes its side.
  const std::size_t fds = open_fds(), threads = live_threads();
  auto r = rt_.run(open_ssh_pane(deps, params_for(server)));
  ASSERT_FALSE(r);
  // The limit of 1000 ms is shown in whole seconds.
  EXPECT_EQ(r.error(), "shell setup timed out (1s)");
  // The connection was closed with the failure.
  EXPECT_EQ(settle_to(fds, threads), std::make_pair(fds, threads));
  // The failed setup must not leave a pane registered with the manager.
  EXPECT_TRUE(services->runtime.manager->pane_ids().empty());
}

}  // namespace
}  // namespace corvella::ssh
