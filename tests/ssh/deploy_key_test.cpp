// Installing a public key in the test account's ~/.ssh/authorized_keys
// over SFTP against OpenSSH's sftp-server: what is created, appended,
// found already there, refused, and which modes change; and a freshly made
// key, once installed, signs in where sshd reads the account's own file.

#include "ssh/deploy_key.hpp"
#include "ssh/key_gen.hpp"
#include "ssh/sftp_fixture.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <pwd.h>

#include <optional>
#include <stdexcept>
#include <vector>

namespace corvella::ssh {
namespace {

using namespace testing;
using ::testing::StartsWith;

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// The cases share one account home, so they run one after another in a
// single test rather than as separate tests that could overlap.
TEST_F(SftpTest, InstallsAKeyInTheAccountsAuthorizedKeys) {
  const AccountHomeLock lock;
  ASSERT_TRUE(lock.held());
  const fs::path home = account_home();
  ASSERT_FALSE(home.empty());
  const auto key = *read_public_key_line("ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIA== me@host");
  const std::string line = key.line + "\n";
  const std::string other = "ssh-rsa AAAAB3NzaC1yc2E= laptop";

  struct Case {
    std::string name;
    std::optional<std::string> existing;  // none: no ~/.ssh at all
    mode_t folder_mode, file_mode;
    std::string answer;  // "added", "exists", or how the failure starts
    std::string after;   // the file's content afterwards
    mode_t folder_after, file_after;
  };
  const std::string big = std::string(3u << 20, '#') + "\n";
  const std::string huge = std::string(kAuthorizedKeysMaxBytes + 1, '#');
  const std::vector<Case> cases = {
      {"no ~/.ssh", std::nullopt, 0, 0, "added", line, 0700, 0600},
      {"final line feed", other + "\n", 0700, 0600, "added", other + "\n" + line, 0700, 0600},
      {"no final line feed", other, 0700, 0600, "added", other + "\n" + line, 0700, 0600},
      {"read-only folder, 0640 file", other + "\n", 0500, 0640, "added", other + "\n" + line, 0500, 0640},
      {"empty file", "", 0700, 0600, "added", line, 0700, 0600},
      {"group-writable", other + "\n", 0775, 0664, "added", other + "\n" + line, 0755, 0644},
      {"key beyond the first 3 MiB", big + line, 0700, 0600, "exists", big + line, 0700, 0600},
      {"read-only, key present", "no-pty " + key.type + " " + key.blob + " old\r\n", 0500, 0400, "exists",
       "no-pty " + key.type + " " + key.blob + " old\r\n", 0500, 0400},
      {"read-only, key absent", other + "\n", 0700, 0400, "append authorized_keys: ", other + "\n", 0700,
       0400},
      {"unreadable", other + "\n", 0700, 0200, "read authorized_keys: ", other + "\n", 0700, 0200},
      {"above the limit", huge, 0700, 0600, "read authorized_keys: larger than", huge, 0700, 0600},
  };

  auto connection = connect(server_);
  ASSERT_TRUE(connection);
  std::vector<fs::path> kept;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AccountFolderAside ssh(home, ".ssh");
    kept.push_back(ssh.kept());
    if (c.existing) {
      fs::create_directory(ssh.folder());
      write_text((ssh.folder() / "authorized_keys"), *c.existing);
      ASSERT_TRUE(sh(fmt::format("chown -R {} '{}'", kTestUser, ssh.folder().string())));
      ::chmod((ssh.folder() / "authorized_keys").c_str(), c.file_mode);
      ::chmod(ssh.folder().c_str(), c.folder_mode);
    }

    auto answer = rt_.run(install_authorized_key(connection, key, patient_limits()));
    const std::string said = answer ? *answer : answer.error();
    EXPECT_THAT(said, StartsWith(c.answer));
    EXPECT_EQ(read_text((ssh.folder() / "authorized_keys")) == c.after, true) << "content differs";
    EXPECT_EQ(mode_of(ssh.folder()), c.folder_after) << std::oct << mode_of(ssh.folder());
    EXPECT_EQ(mode_of((ssh.folder() / "authorized_keys")), c.file_after)
        << std::oct << mode_of((ssh.folder() / "authorized_keys"));

    // Whatever the first call did, a second one finds the key or fails the
    // same way, and changes nothing.
    auto again = rt_.run(install_authorized_key(connection, key, patient_limits()));
    const std::string said_again = again ? *again : again.error();
    EXPECT_THAT(said_again, StartsWith(c.answer == "added" ? std::string("exists") : c.answer));
    EXPECT_EQ(read_text((ssh.folder() / "authorized_keys")) == c.after, true)
        << "content changed on the second call";
  }
  for (const auto& k : kept) EXPECT_FALSE(fs::exists(k)) << k;

  // A real key pair, installed through the password connection, then used
  // alone against an sshd that takes nothing but keys from the account's
  // ~/.ssh/authorized_keys and checks its modes.
  {
    AccountFolderAside ssh(home, ".ssh");
    const fs::path keys = make_temp_dir("deploykeys");
    const std::string passphrase = "pass phrase!";
    auto made = generate_key_pair("deployed", "corvella:test", passphrase, {keys, {}});
    ASSERT_TRUE(made) << made.error();
    const auto made_key = read_public_key_line(made->public_key);
    ASSERT_TRUE(made_key);

    SshdOptions keys_only;
    keys_only.password_auth = false;
    keys_only.kbdint_auth = false;
    keys_only.authorized_keys_file = ".ssh/authorized_keys";
    keys_only.strict_modes = true;
    Sshd key_server(keys_only);
    trust(key_server);
    auto with_key = params_for(key_server, "key");
    with_key.key_path = made->private_path;
    with_key.passphrase = passphrase;

    auto before = dial(with_key);
    EXPECT_FALSE(before) << "signed in before the key was installed";

    auto installed = rt_.run(install_authorized_key(connection, *made_key));
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_EQ(*installed, "added");
    auto after = dial(with_key);
    EXPECT_TRUE(after) << after.error();

    std::error_code ec;
    fs::remove_all(keys, ec);
  }
}

}  // namespace
}  // namespace corvella::ssh
