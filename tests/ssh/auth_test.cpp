// Key files and agent keys against OpenSSH's sshd.

#include "ssh/dial_fixture.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace corvella::ssh {
namespace {

using namespace testing;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// One set of key files for the whole suite: made once by ssh-keygen and
// puttygen, since RSA generation and Argon2 are slow.
class Keys {
 public:
  static Keys& get() {
    static Keys keys;
    return keys;
  }
  fs::path dir;
  ~Keys() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

 private:
  Keys() {
    dir = make_temp_dir("keys");
    const std::string d = dir.string();
    write_text(dir / "pass", "pass phrase\n");
    sh(fmt::format("ssh-keygen -q -t ed25519 -N '' -f {}/ed", d));
    sh(fmt::format("ssh-keygen -q -t ed25519 -N 'pass phrase' -f {}/ed_pp", d));
    sh(fmt::format("ssh-keygen -q -t rsa -b 2048 -m PEM -N '' -f {}/rsa_pem", d));
    sh(fmt::format("ssh-keygen -q -t rsa -b 2048 -m PEM -N 'pass phrase' -f {}/rsa_pem_pp", d));
    sh(fmt::format("ssh-keygen -q -t ecdsa -m PKCS8 -N 'pass phrase' -f {}/ec_p8_pp", d));
    sh(fmt::format("ssh-keygen -q -t ecdsa -b 384 -m PKCS8 -N '' -f {}/ec_p8", d));
    sh(fmt::format("ssh-keygen -q -t ecdsa -N '' -f {}/ec", d));
    const auto putty = [&](const char* from, const char* to, const char* extra) {
      sh(fmt::format("puttygen {0}/{1} -O private -o {0}/{2} {3} >/dev/null 2>&1", d, from, to, extra));
    };
    putty("ed", "ed_v2.ppk", "--ppk-param version=2");
    putty("ed", "ed_v3_pp.ppk", fmt::format("--new-passphrase {}/pass", d).c_str());
    putty("rsa_pem", "rsa_v2_pp.ppk", fmt::format("--ppk-param version=2 --new-passphrase {}/pass", d).c_str());
    putty("rsa_pem", "rsa_v3.ppk", "");
    putty("ec", "ec_v3_pp.ppk", fmt::format("--ppk-param kdf=argon2i --new-passphrase {}/pass", d).c_str());
    sh(fmt::format("ssh-keygen -q -t ed25519 -N '' -f {}/stranger", d));
  }
};

class KeyAuthTest : public DialTest {
 protected:
  void SetUp() override {
    DialTest::SetUp();
    for (const char* k : {"ed", "ed_pp", "rsa_pem", "rsa_pem_pp", "ec_p8_pp", "ec_p8", "ec"})
      server_.authorize(Keys::get().dir / (std::string(k) + ".pub"));
    trust(server_);
  }
  config::ConnectParams key_params(const std::string& file, std::optional<std::string> passphrase) {
    auto p = params_for(server_, "key");
    p.key_path = (Keys::get().dir / file).string();
    p.passphrase = std::move(passphrase);
    return p;
  }
  Sshd server_;
};

TEST_F(KeyAuthTest, EveryKeyFormatSignsIn) {
  struct Case {
    const char* file;
    std::optional<std::string> passphrase;
  };
  const Case cases[] = {
      {"ed", std::nullopt},           {"ed", std::string()},  // an empty passphrase is still given
      {"ed_pp", "pass phrase"},       {"rsa_pem", std::nullopt},
      {"rsa_pem_pp", "pass phrase"},  {"ec_p8_pp", "pass phrase"},
      {"ed_v2.ppk", std::nullopt},    {"ed_v3_pp.ppk", "pass phrase"},
      {"rsa_v2_pp.ppk", "pass phrase"}, {"rsa_v3.ppk", std::nullopt},
      {"ec_v3_pp.ppk", "pass phrase"}, {"ec_p8", std::nullopt},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(fs::exists(Keys::get().dir / c.file)) << c.file;
    auto r = dial(key_params(c.file, c.passphrase));
    EXPECT_TRUE(r) << c.file << ": " << r.error();
  }
}

TEST_F(KeyAuthTest, KeyFailures) {
  const std::string dir = Keys::get().dir.string();
  struct Case {
    const char* file;
    std::optional<std::string> passphrase;
    std::string expected_start;
  };
  const Case cases[] = {
      {"ed_pp", std::nullopt, fmt::format("failed to load key {}/ed_pp: ", dir)},
      {"ed_pp", "wrong", fmt::format("failed to load key {}/ed_pp: ", dir)},
      {"rsa_pem_pp", std::nullopt, fmt::format("failed to load key {}/rsa_pem_pp: ", dir)},
      {"ed_v3_pp.ppk", "wrong", fmt::format("failed to load key {}/ed_v3_pp.ppk: wrong passphrase", dir)},
      {"rsa_v2_pp.ppk", std::nullopt, fmt::format("failed to load key {}/rsa_v2_pp.ppk: passphrase required", dir)},
      {"no-such-key", std::nullopt, fmt::format("failed to load key {}/no-such-key: ", dir)},
      {"stranger", std::nullopt, "authentication failed (key)"},
  };
  for (const Case& c : cases) {
    auto r = dial(key_params(c.file, c.passphrase));
    ASSERT_FALSE(r) << c.file;
    EXPECT_THAT(r.error(), StartsWith(c.expected_start)) << c.file;
  }

  auto p = params_for(server_, "key");
  auto missing = dial(p);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "keyPath is required for key auth");
}

TEST_F(KeyAuthTest, RelativeAndHomeKeyPaths) {
  // "~/" is the home folder; blanks around the path do not matter.
  options_.auth.key_roots.home = Keys::get().dir;
  auto home = key_params("", std::nullopt);
  home.key_path = "  ~/ed ";
  auto r = dial(home);
  EXPECT_TRUE(r) << r.error();

  // A relative path found in the data folder.
  options_.auth.key_roots.data_dir = Keys::get().dir;
  auto relative = key_params("", std::nullopt);
  relative.key_path = "ed";
  r = dial(relative);
  EXPECT_TRUE(r) << r.error();
}

class AgentAuthTest : public DialTest {
 protected:
  void SetUp() override {
    DialTest::SetUp();
    trust(server_);
  }
  Sshd server_;
  Agent agent_;
};

TEST_F(AgentAuthTest, OnlyTheAcceptedKeyOfSeveralSignsIn) {
  ScopedEnv sock("SSH_AUTH_SOCK", agent_.socket().string());
  for (const char* k : {"stranger", "ec_p8", "rsa_pem"}) ASSERT_TRUE(agent_.add(Keys::get().dir / k));
  server_.authorize(Keys::get().dir / "rsa_pem.pub");
  auto r = dial(params_for(server_, "agent"));
  EXPECT_TRUE(r) << r.error();
}

TEST_F(AgentAuthTest, AgentFailures) {
  {
    ScopedEnv sock("SSH_AUTH_SOCK", agent_.socket().string());
    auto empty = dial(params_for(server_, "agent"));
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error(), "ssh-agent has no keys loaded (ssh-add <key>)");

    ASSERT_TRUE(agent_.add(Keys::get().dir / "stranger"));
    auto refused = dial(params_for(server_, "agent"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "authentication failed (agent: no key accepted)");
  }
  ScopedEnv gone("SSH_AUTH_SOCK", (dir_ / "no-agent.sock").string());
  auto missing = dial(params_for(server_, "agent"));
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error(), StartsWith("ssh-agent not available ("));
}

}  // namespace
}  // namespace corvella::ssh
