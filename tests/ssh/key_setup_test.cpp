// Making key pairs (file names, the passphrase kept off the command line),
// reading public keys, planning the authorized_keys append, and the values
// a connection test dials with.

#include "ssh/deploy_key.hpp"
#include "ssh/key_gen.hpp"
#include "ssh/probe.hpp"

#include "ssh/peers.hpp"
#include "support/complete_lines.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <boost/json/parse.hpp>

#include <sys/stat.h>

namespace corvella::ssh {
namespace {

namespace fs = std::filesystem;
using corvella::testing::complete_lines;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::read_text;
using testing::sh;
using testing::sh_out;
using testing::write_text;

class TempDir {
 public:
  TempDir() : path_(testing::make_temp_dir("keys")) {}
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

TEST(KeyNames, Table) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "corvella_ed25519"},    {"My Server.prod", "My_Server_prod"},
      {"café-01", "café-01"},      {"서버-2", "서버-2"},
      {"a/b\\c:d_e", "a_b_c_d_e"}, {"x\xff", "x_"},  // an invalid byte is no letter
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(key_base_name(name), want) << name;
}

TEST(KeyNames, FreeNameSkipsEitherHalf) {
  TempDir dir;
  EXPECT_EQ(free_key_path(dir.path(), "key"), dir.path() / "key");
  write_text(dir.path() / "key.pub", "x");
  EXPECT_EQ(free_key_path(dir.path(), "key"), dir.path() / "key_2");
  write_text(dir.path() / "key", "x");
  write_text(dir.path() / "key_2", "x");
  EXPECT_EQ(free_key_path(dir.path(), "key"), dir.path() / "key_3");
}

// A stand-in ssh-keygen that records its arguments and what its askpass
// helper answers, then writes a public key.
constexpr const char* kFakeKeygen = R"SH(#!/bin/sh
log="$(dirname "$0")/log"
for a in "$@"; do printf 'arg:%s\n' "$a" >>"$log"; done
if [ -n "$SSH_ASKPASS" ]; then printf 'asked:%s\n' "$("$SSH_ASKPASS")" >>"$log"; fi
while [ $# -gt 1 ]; do [ "$1" = "-f" ] && out="$2"; shift; done
echo "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIFake fake" >"$out.pub"
: >"$out"
)SH";

TEST(KeyGeneration, PassphraseNeverInArguments) {
  TempDir dir;
  const fs::path keygen = dir.path() / "bin" / "ssh-keygen";
  fs::create_directories(keygen.parent_path());
  write_text(keygen, kFakeKeygen);
  fs::permissions(keygen, fs::perms::owner_all);
  const KeyGenTools tools{dir.path() / "home", keygen};

  auto key = generate_key_pair("box", "corvella:me@box", "s3cret phrase", tools);
  ASSERT_TRUE(key.has_value()) << key.error();
  EXPECT_EQ(key->private_path, (dir.path() / "home/.ssh/box").string());
  EXPECT_EQ(key->public_key, "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIFake fake");
  const auto log = complete_lines(keygen.parent_path() / "log");
  EXPECT_THAT(log, Not(Contains(HasSubstr("arg:s3cret"))));
  EXPECT_THAT(log, Contains(HasSubstr("asked:s3cret phrase")));
  struct stat st {};
  ASSERT_EQ(::stat((dir.path() / "home/.ssh").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // No passphrase: an empty argument after -N, and no helper.
  fs::remove(keygen.parent_path() / "log");
  ASSERT_TRUE(generate_key_pair("box", "c", "", tools).has_value());
  EXPECT_EQ(complete_lines(keygen.parent_path() / "log"),
            (std::vector<std::string>{"arg:-t", "arg:ed25519", "arg:-N", "arg:", "arg:-C", "arg:c", "arg:-f",
                                      "arg:" + (dir.path() / "home/.ssh/box_2").string()}));
}

TEST(KeyGeneration, FailuresReadAsTheySay) {
  TempDir dir;
  const fs::path failing = dir.path() / "keygen-fails";
  write_text(failing, "#!/bin/sh\necho 'no entropy' >&2\nexit 3\n");
  fs::permissions(failing, fs::perms::owner_all);
  auto failed = generate_key_pair("k", "c", "", {dir.path() / "home", failing});
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "ssh-keygen failed: no entropy\n");
  auto missing = generate_key_pair("k", "c", "", {dir.path() / "home", dir.path() / "none"});
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().starts_with("ssh-keygen not found: ")) << missing.error();
}

TEST(KeyGeneration, RealKeygenMakesAKeyItsPassphraseOpens) {
  if (sh_out("command -v ssh-keygen").empty()) GTEST_SKIP() << "no ssh-keygen";
  TempDir dir;
  auto key = generate_key_pair("real", "corvella:me@host", "pass phrase!", {dir.path(), {}});
  ASSERT_TRUE(key.has_value()) << key.error();
  EXPECT_NE(sh_out(fmt::format("ssh-keygen -l -f '{}'", key->private_path)).find("corvella:me@host"),
            std::string::npos);
  EXPECT_EQ(sh_out(fmt::format("ssh-keygen -y -P 'pass phrase!' -f '{}'", key->private_path)).substr(0, 80),
            key->public_key.substr(0, 80));
  EXPECT_FALSE(sh(fmt::format("ssh-keygen -y -P '' -f '{}' >/dev/null 2>&1", key->private_path)));
}

TEST(PublicKeyLines, Table) {
  struct Case {
    const char* line;
    const char* type;  // null: not a key line
  };
  const Case cases[] = {
      {"ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIA== me@host", "ssh-ed25519"},
      {"  ssh-rsa AAAAB3NzaC1yc2E=  ", "ssh-rsa"},
      {"no-pty,command=\"echo a b\" ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIA== other", "ssh-ed25519"},
      {"# ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIA==", nullptr},
      {"ssh-ed25519 not*base64", nullptr},
      {"hello world", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    auto key = read_public_key_line(c.line);
    if (!c.type) {
      EXPECT_FALSE(key.has_value()) << c.line;
      continue;
    }
    ASSERT_TRUE(key.has_value()) << c.line;
    EXPECT_EQ(key->type, c.type) << c.line;
  }
}

TEST(AuthorizedKeys, AdditionTable) {
  const auto key = *read_public_key_line("ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIA== me@host");
  const std::string line = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIA== me@host\n";
  const std::string other = "ssh-rsa AAAAB3NzaC1yc2E= x\n";
  struct Case {
    std::string name, existing;
    std::optional<std::string> addition;
  };
  const std::vector<Case> cases = {
      {"no file", "", line},
      {"ends with a line feed", other, line},
      {"no final line feed", other.substr(0, other.size() - 1), "\n" + line},
      {"CRLF lines", "ssh-rsa AAAAB3NzaC1yc2E= x\r\n", line},
      {"same key, other comment", "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIA== laptop\n", std::nullopt},
      {"same key with options", "from=\"10.0.0.0/8\" ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIA==\r\n",
       std::nullopt},
      {"same key after 3 MiB", std::string(3u << 20, '#') + "\n" + line, std::nullopt},
      {"same key, surrounding blanks", "  ssh-ed25519   AAAAC3NzaC1lZDI1NTE5AAAAIA==  \n", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(authorized_keys_addition(c.existing, key), c.addition) << c.name;
}

TEST(PublicKeyFiles, OnlyOneKeyLineIsAccepted) {
  TempDir dir;
  const KeyPathRoots roots{dir.path(), dir.path(), dir.path()};
  write_text(dir.path() / "good.pub", "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIA== me\n");
  write_text(dir.path() / "two.pub",
             "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIA== a\nssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIA== b\n");
  write_text(dir.path() / "private",
             "-----BEGIN OPENSSH PRIVATE KEY-----\nabc\n-----END OPENSSH PRIVATE KEY-----\n");
  write_text(dir.path() / "private.pub", "-----BEGIN OPENSSH PRIVATE KEY-----\n");

  auto good = read_public_key_file("good", roots);  // ".pub" added, relative found in the roots
  ASSERT_TRUE(good.has_value()) << good.error();
  EXPECT_EQ(good->line, "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIA== me");
  EXPECT_TRUE(read_public_key_file("~/good.pub", roots).has_value());
  EXPECT_EQ(read_public_key_file("two.pub", roots).error(),
            "not a public key: " + (dir.path() / "two.pub").string());
  EXPECT_EQ(read_public_key_file("private", roots).error(),
            "not a public key: " + (dir.path() / "private.pub").string());
  EXPECT_TRUE(read_public_key_file("absent", roots).error().starts_with("read ")) << "absent";
}

TEST(ProbeParams, Table) {
  int lookups = 0;
  const config::SecretLookup secrets =
      [&](std::string_view id) -> std::expected<std::optional<std::string>, std::string> {
    ++lookups;
    if (id == "broken") return std::unexpected(std::string("keyring locked"));
    if (id == "s1") return std::optional<std::string>("stored");
    return std::optional<std::string>();
  };
  auto read = [&](const char* json) { return probe_params_from_json(boost::json::parse(json)); };

  auto blank = read(R"({"host":"  ","port":22,"user":"u","auth":"password","serverId":"s1"})");
  ASSERT_TRUE(blank.has_value());
  EXPECT_EQ(probe_connect_params(*blank, secrets).error(), "host and user are required");
  EXPECT_EQ(lookups, 0);

  auto stored = probe_connect_params(
      *read(R"({"host":" h ","port":2200,"user":" u ","auth":"password","serverId":"s1","secret":""})"),
      secrets);
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->host, "h");
  EXPECT_EQ(stored->user, "u");
  EXPECT_EQ(stored->password, "stored");

  auto typed = probe_connect_params(
      *read(
          R"({"host":"h","port":22,"user":"u","auth":"key","serverId":"s1","secret":"typed","keyPath":"  ","jump":""})"),
      secrets);
  ASSERT_TRUE(typed.has_value());
  EXPECT_EQ(typed->passphrase, "typed");
  EXPECT_EQ(typed->password, std::nullopt);
  EXPECT_EQ(typed->key_path, std::nullopt);
  EXPECT_EQ(typed->jump_server_id, std::nullopt);

  auto agent = probe_connect_params(
      *read(R"({"host":"h","port":22,"user":"u","auth":"agent","serverId":"broken"})"), secrets);
  EXPECT_EQ(agent.error(), "keyring locked");

  EXPECT_FALSE(read(R"({"host":"h","port":70000,"user":"u","auth":"agent"})").has_value());
  EXPECT_FALSE(read(R"({"host":"h","user":"u","auth":"agent"})").has_value());
  EXPECT_TRUE(read(R"({"host":"h","port":0,"user":"u","auth":"agent","extra":1})").has_value());
}

}  // namespace
}  // namespace corvella::ssh
