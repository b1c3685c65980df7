// Installing the remote bridge on a real sshd: over SFTP, the shell way
// when SFTP is missing or writes elsewhere, over an existing bridge, the
// start-up files, and both ways failing.

#include "ssh/remote_bridge.hpp"
#include "ssh/sftp_fixture.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>

namespace corvella::ssh {
namespace {

using namespace testing;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Keeps the setuid, setgid and sticky bits along with the permissions, so a test against 0755u
// also fails if one of those is set. A path that cannot be read gives 0, which fails such a
// comparison instead of ending the test.
std::uint32_t mode_of(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// The search resumes one character after each hit, so overlapping matches count too: "aa" is found
// twice in "aaa".
std::size_t count_of(const std::string& text, std::string_view what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// A start-up file the account owns, as its own would be.
void write_owned(const fs::path& p, const std::string& text) {
  write_text(p, text);
  // The test writes the file itself, so ownership has to be handed over for the signed-in account
  // to append to it. A failed assertion here returns from this helper only, and the calling test
  // goes on, marked as failed.
  ASSERT_TRUE(sh(fmt::format("chown {} '{}'", kTestUser, p.string())));
}

// Moves the account's start-up files and bridge aside for the test and puts
// them back after, so the cases start from a known home.
class AccountFiles {
 public:
  // The keeping folder lies inside the home so that each move is a plain rename on one file
  // system.
  explicit AccountFiles(fs::path home)
      : home_(std::move(home)), kept_(make_temp_dir_in(home_, ".kept-by-test")) {
    // Without a place to keep them, the account's own files would be lost.
    if (kept_.empty()) throw std::runtime_error("cannot make a folder to keep the start-up files in");
    for (const char* name : kNames) {
      const fs::path p = home_ / name;
      // symlink_status looks at the link itself, so a start-up file that is a dangling link is
      // moved aside as well.
      if (fs::exists(fs::symlink_status(p))) fs::rename(p, kept(name));
    }
  }
  // What the test left goes first, then the kept files return under their old names. The .corvella
  // folder has to be there still for its file to return, which holds because clear() removes the
  // listed files and not their folder.
  ~AccountFiles() {
    clear();
    std::error_code ec;
    for (const char* name : kNames)
      if (fs::exists(fs::symlink_status(kept(name)))) fs::rename(kept(name), home_ / name, ec);
    fs::remove(kept_, ec);  // only once emptied: a file not put back stays kept
  }
  // Also run between cases to get back to a home without start-up files. A name that does not
  // exist is no error, and .corvella itself stays, empty or not.
  void clear() {
    std::error_code ec;
    for (const char* name : kNames) fs::remove(home_ / name, ec);
  }
  static constexpr const char* kNames[] = {".bashrc", ".zshrc", ".profile", ".corvella/corvella"};

 private:
  fs::path kept(const char* name) const {
    // The keeping folder has no subfolders and rename makes none, so the slash is replaced:
    // ".corvella/corvella" is kept as ".corvella_corvella".
    std::string flat = name;
    std::replace(flat.begin(), flat.end(), '/', '_');
    return kept_ / flat;
  }
  // Must stay declared before kept_, whose initialiser already uses it.
  fs::path home_;
  fs::path kept_;
};

class RemoteBridgeTest : public DialTest {
 protected:
  std::expected<std::string, std::string> install(const Sshd& server, const std::string& script) {
    trust(server);
    SftpSettings patient;
    patient.reply_limit = corvella::testing::kPatience;
    return rt_.run(write_remote_bridge(params_for(server), options_, script, patient));
  }
  // Both kinds of quotes and a "$@" are in here on purpose: they come through the shell way intact
  // only if the script is quoted properly. installed_ is built from this member, so it has to come
  // first.
  const std::string script_ = "#!/usr/bin/env bash\n# it's quoted 'like this'\necho \"$@\"\n";
  // As installed on this machine: its /bin/bash named directly where it has one.
  const std::string installed_ =
      ::access("/bin/bash", X_OK) == 0 ? "#!/bin/bash\n" + script_.substr(script_.find('\n') + 1) : script_;
};

// The cases share one account home, so they run one after another.
TEST_F(RemoteBridgeTest, InstallsOverSftpOrTheShell) {
  // Declared before `files`, so it is destroyed after it: the account's files are back in place
  // before another test run can take the lock.
  const AccountHomeLock lock;
  ASSERT_TRUE(lock.held());
  const fs::path home = account_home();
  ASSERT_FALSE(home.empty());
  AccountFiles files(home);
  const fs::path bridge = home / ".corvella" / "corvella";
  const std::string home_path = (home / ".corvella" / "corvella").string();

  {
    SCOPED_TRACE("over SFTP into a home without start-up files");
    Sshd server;
    auto r = install(server, script_);
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(*r, home_path);
    EXPECT_EQ(read_text(bridge), installed_);
    EXPECT_EQ(mode_of(bridge), 0755u);
    EXPECT_EQ(mode_of(home / ".corvella"), 0700u);
    // With none of the three start-up files present, .profile is the one created, and the other
    // two must not appear.
    EXPECT_EQ(read_text(home / ".profile"),
              "\n# corvella remote bridge\nexport PATH=\"$HOME/.corvella:$PATH\"\n");
    EXPECT_FALSE(fs::exists(home / ".bashrc"));
    EXPECT_FALSE(fs::exists(home / ".zshrc"));

    SCOPED_TRACE("over the existing bridge, start-up files as found");
    write_owned(home / ".bashrc",
                "alias ll='ls -l'\n# corvella remote bridge\nexport PATH=\"$HOME/.corvella:$PATH\"\n");
    write_owned(home / ".zshrc", "setopt foo\n");
    // Each file ends with one marker for a different reason: .bashrc had it already, .zshrc gains
    // it now, and .profile keeps the one from the first install. The new text has no "#!" line, so
    // it is stored unchanged.
    auto again = install(server, "new text\n");
    ASSERT_TRUE(again.has_value()) << again.error();
    EXPECT_EQ(read_text(bridge), "new text\n");
    EXPECT_EQ(count_of(read_text(home / ".bashrc"), "# corvella remote bridge"), 1u);
    EXPECT_EQ(count_of(read_text(home / ".zshrc"), "# corvella remote bridge"), 1u);
    EXPECT_EQ(count_of(read_text(home / ".profile"), "# corvella remote bridge"), 1u);
  }
  {
    SCOPED_TRACE("a marker past the first 512 KB is not seen");
    files.clear();
    // 524288 is 512 * 1024, so the filler alone uses up the searched part and the marker starts at
    // offset 524289. The install therefore appends a second one, and the count becomes 2.
    write_owned(home / ".bashrc", std::string(524288, '#') + "\n# corvella remote bridge\n");
    Sshd server;
    auto r = install(server, script_);
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(count_of(read_text(home / ".bashrc"), "# corvella remote bridge"), 2u);
    EXPECT_FALSE(fs::exists(home / ".profile"));
  }
  {
    SCOPED_TRACE("no sftp subsystem: the shell way");
    files.clear();
    // An empty value makes the server's config leave out the Subsystem line, so the SFTP request
    // is refused.
    Sshd server(SshdOptions{.sftp_subsystem = ""});
    auto r = install(server, script_);
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(*r, home_path);
    EXPECT_EQ(read_text(bridge), installed_);
    EXPECT_EQ(mode_of(bridge), 0755u);
    EXPECT_EQ(read_text(home / ".profile"),
              "\n# corvella remote bridge\nexport PATH=\"$HOME/.corvella:$PATH\"\n");
  }
  {
    SCOPED_TRACE("SFTP writes elsewhere: the size check sends it the shell way");
    files.clear();
    const fs::path elsewhere = make_account_dir("chrooted");
    // With -d the SFTP server starts in another folder, while shell commands still see the real
    // home. Both copies exist at the end: the misplaced one from SFTP and the proper one from the
    // shell.
    Sshd server(SshdOptions{.sftp_subsystem = "/usr/lib/openssh/sftp-server -d " + elsewhere.string()});
    auto r = install(server, script_);
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(*r, home_path);
    EXPECT_EQ(read_text(bridge), installed_);
    EXPECT_EQ(read_text(elsewhere / ".corvella" / "corvella"), installed_);
    std::error_code ec;
    fs::remove_all(elsewhere, ec);
  }
  {
    SCOPED_TRACE("both ways failing");
    // sshd runs the forced command in place of the SFTP subsystem as well as of the install
    // command, so neither way gets going. The error must carry both reasons, SFTP's first.
    Sshd server(SshdOptions{.extra = {"ForceCommand /bin/false"}});
    auto r = install(server, script_);
    ASSERT_FALSE(r.has_value());
    EXPECT_THAT(r.error(), StartsWith("SFTP: sftp setup: "));
    EXPECT_THAT(r.error(), EndsWith(" / SSH: install failed (exit 1)"));
  }
}

// Inside a single-quoted sh argument a quote is written '\'' (close, escaped quote, reopen), which
// is what the grep line checks. The umask comes before anything is created, and the last line
// prints the bridge's path.
TEST(BridgeInstallScript, QuotesTheScriptForSh) {
  const std::string command = bridge_install_script();
  EXPECT_THAT(command, StartsWith("sh -c 'umask 077\nd=\"$HOME/.corvella\"\n"));
  EXPECT_THAT(command, HasSubstr("grep -qs '\\''# corvella remote bridge'\\'' \"$f\" && continue\n"));
  EXPECT_THAT(command, EndsWith("echo \"$d/corvella\"\n'"));
}

}  // namespace
}  // namespace corvella::ssh
