// The connection test against a real sshd: a stored password counts when
// none is typed, a typed one wins, an unknown host key comes back as its
// code for the editor to ask about, a saved jump server is hopped through,
// and a blank host asks nothing.

#include "ssh/probe.hpp"

#include "ssh/dial_fixture.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace corvella::ssh {
namespace {

using namespace testing;
using ::testing::HasSubstr;
using ::testing::StartsWith;

class ProbeTest : public DialTest {
 protected:
  ProbeParams typed(const Sshd& server, std::optional<std::string> secret) {
    ProbeParams p;
    p.host = " 127.0.0.1 ";
    p.port = server.port();
    p.user = kTestUser;
    p.auth = "password";
    p.server_id = "saved";
    p.secret = std::move(secret);
    return p;
  }
  std::expected<std::uint64_t, std::string> probe(const ProbeParams& p) {
    return rt_.run(ssh_probe(p, secrets_, options_));
  }
  config::SecretLookup secrets_ =
      [this](std::string_view id) -> std::expected<std::optional<std::string>, std::string> {
    ++lookups_;
    if (id == "saved") return stored_;
    return std::optional<std::string>();
  };
  std::optional<std::string> stored_;
  int lookups_ = 0;
};

TEST_F(ProbeTest, StoredSecretCountsAndATypedOneWins) {
  Sshd server;
  trust(server);
  stored_ = kTestPassword;
  auto with_stored = probe(typed(server, std::string()));
  ASSERT_TRUE(with_stored) << with_stored.error();
  EXPECT_EQ(lookups_, 1);

  auto typed_wrong = probe(typed(server, std::string("not the password")));
  ASSERT_FALSE(typed_wrong);
  EXPECT_THAT(typed_wrong.error(), HasSubstr("authentication failed"));
}

TEST_F(ProbeTest, UnknownHostKeyComesBackAsItsCode) {
  Sshd server;
  stored_ = kTestPassword;
  auto r = probe(typed(server, std::nullopt));
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error(), StartsWith("HOST_KEY_UNKNOWN:127.0.0.1:"));
}

// The jump id the editor sends names a saved server; its own saved values
// sign in there, and the key question is about the hop that lacks one.
TEST_F(ProbeTest, HopsThroughTheSavedJumpServer) {
  Sshd bastion, target;
  trust(target);
  saved_["bastion"] = params_for(bastion);
  stored_ = kTestPassword;
  struct Case {
    const char* name;
    bool bastion_trusted;
    const char* jump;
    std::string want;  // "" for success, else how the error starts
  };
  const std::vector<Case> cases = {
      {"bastion not trusted yet", false, "bastion", fmt::format("HOST_KEY_UNKNOWN:127.0.0.1:{}:", bastion.port())},
      {"no such saved server", true, "nowhere", "jump host: server not found"},
      {"through the bastion", true, "bastion", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.bastion_trusted) trust(bastion);
    auto p = typed(target, std::nullopt);
    p.jump = c.jump;
    auto r = probe(p);
    if (c.want.empty()) {
      EXPECT_TRUE(r) << r.error();
    } else {
      ASSERT_FALSE(r);
      EXPECT_THAT(r.error(), StartsWith(c.want));
    }
  }
}

TEST_F(ProbeTest, BlankHostAsksNothing) {
  Sshd server;
  auto p = typed(server, std::nullopt);
  p.host = "   ";
  auto r = probe(p);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "host and user are required");
  EXPECT_EQ(lookups_, 0);
}

}  // namespace
}  // namespace corvella::ssh
