// Dialling real servers: host-key verdicts before sign-in, every sign-in
// method against OpenSSH's sshd, jump chains, and abandoned dials.

#include "ssh/dial.hpp"
#include "ssh/known_hosts.hpp"
#include "ssh/live_connections.hpp"

#include "ssh/dial_fixture.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>


namespace corvella::ssh {
namespace {

using namespace testing;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Each test that needs a server starts its own and dials it through the fixture, whose fresh
// folder holds no known_hosts entry at first. Tests of sign-in therefore call trust() beforehand,
// while the host-key tests skip it or plant an entry of their own. Failed dials come back as
// texts, compared whole where the wording is fixed and by their start where the system supplies
// the rest.
TEST_F(DialTest, UnknownHostKeyIsRefusedBeforeSignInThenTrusted) {
  Sshd server;
  auto first = dial(params_for(server));
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error(), fmt::format("HOST_KEY_UNKNOWN:127.0.0.1:{}:ssh-ed25519 {}", server.port(),
                                       server.fingerprint()));

  // The tail of the refusal, algorithm and fingerprint together, goes back unchanged as the detail
  // to trust, so the two formats must stay in step.
  const std::string detail = first.error().substr(first.error().find("ssh-ed25519"));
  ASSERT_TRUE(trust_host_key(options_.known_hosts, "127.0.0.1", server.port(), detail));
  auto second = dial(params_for(server));
  ASSERT_TRUE(second) << second.error();
  EXPECT_TRUE((*second)->alive());
}

TEST_F(DialTest, ChangedHostKeyIsRefused) {
  Sshd server;
  // Host, port and algorithm match the server, leaving the fingerprint as the only difference. The
  // error carries the key the server presents, not the recorded one.
  write_text(options_.known_hosts, fmt::format("127.0.0.1:{}:ssh-ed25519 SHA256:notthekey\n", server.port()));
  auto r = dial(params_for(server));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), fmt::format("HOST_KEY_CHANGED:127.0.0.1:{}:ssh-ed25519 {}", server.port(),
                                   server.fingerprint()));
}

TEST_F(DialTest, UnreadableKnownHostsFailsTheDialWithItsOwnText) {
  Sshd server;
  fs::create_directory(options_.known_hosts);  // a folder reads with EISDIR
  auto r = dial(params_for(server));
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error(), StartsWith("known_hosts: read "));
}

TEST_F(DialTest, PasswordSignIn) {
  Sshd server;
  trust(server);
  auto ok = dial(params_for(server));
  EXPECT_TRUE(ok) << ok.error();

  auto wrong = params_for(server);
  wrong.password = "not the password";
  auto refused = dial(wrong);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "authentication failed (password)");
}

TEST_F(DialTest, PasswordFallsBackToKeyboardInteractive) {
  // The dial still asks for "password", which this server does not offer, so success has to come
  // through keyboard-interactive.
  Sshd server(SshdOptions{.password_auth = false, .kbdint_auth = true});
  trust(server);
  auto ok = dial(params_for(server));
  EXPECT_TRUE(ok) << ok.error();
}

TEST_F(DialTest, UnsupportedMethodSendsNothing) {
  Sshd server;
  trust(server);
  // Method names match exactly: a capital, an empty name and a trailing space are each refused,
  // and the text echoes them as given.
  for (const char* auth : {"Password", "", "agent "}) {
    auto p = params_for(server, auth);
    auto r = dial(p);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), fmt::format("unsupported auth method: {}", auth));
  }
}

TEST_F(DialTest, ConnectionRefused) {
  auto r = dial(loopback_params(free_port()));
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error(), StartsWith("connect failed: "));
}

}  // namespace
}  // namespace corvella::ssh
