// Claude Code's remote-control setting edited on a server over SFTP: the
// file's cases, its mode, its size limits, links, and servers whose renames
// refuse to replace a file. Refused input leaves the server's files as
// they were, byte for byte.

#include "agents/remote/rc_remote.hpp"
#include "agents/remote_control.hpp"
#include "remote_store_fixture.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace corvella::agents::remote {
namespace {

namespace fs = std::filesystem;
using ssh::testing::read_text;
using testing::RemoteStoreTest;

using Edit = std::expected<std::string, std::string>;
// The refusal messages are compared whole, so the em dash and the space on either side of it have
// to match exactly.
constexpr std::string_view kDash = " \u2014 ";

// edit() makes one change over SFTP, and snapshot() before and after it shows whether anything
// below the home moved. Derived fixtures set extra_ in their constructors to take requests away
// from the server, and the tests stay the same otherwise.
class RcRemote : public RemoteStoreTest {
 protected:
  // extra_ is read at each call, so a derived constructor's value counts only for sessions started
  // after that constructor has run.
  std::string sftp_command() const override { return RemoteStoreTest::sftp_command() + extra_; }

  Edit edit(bool on) {
    // The first edit connects and later ones reuse that connection, while each edit still opens an
    // SFTP session of its own.
    if (!connection_) connection_ = connect();
    return run(edit_remote_settings(open_sftp(connection_), on));
  }
  std::string settings() const { return (home_ / ".claude/settings.json").string(); }
  // Every file below the home with its bytes and mode.
  std::map<std::string, std::pair<std::string, unsigned>> snapshot() const {
    // Keyed by path, so two snapshots compare equal whatever order the directory is read in. Times
    // and owners are not recorded: a file rewritten with the same bytes and mode looks unchanged.
    std::map<std::string, std::pair<std::string, unsigned>> out;
    for (const auto& e : fs::recursive_directory_iterator(home_)) {
      struct stat st{};
      ::lstat(e.path().c_str(), &st);
      std::string bytes;
      // Only regular files are read, as opening a FIFO without a writer would block. A FIFO or
      // folder keeps empty bytes and is told apart by its mode.
      if (S_ISREG(st.st_mode)) bytes = read_text(e.path());
      if (S_ISLNK(st.st_mode)) bytes = "-> " + fs::read_symlink(e.path()).string();
      // The full st_mode is kept, type bits included, so a FIFO replaced by an empty file of equal
      // permissions would still differ.
      out[e.path().string()] = {bytes, static_cast<unsigned>(st.st_mode)};
    }
    return out;
  }
  // Follows links, unlike snapshot(), and drops the type bits so that the result compares with
  // plain octal modes.
  static unsigned mode_of(const fs::path& p) {
    struct stat st{};
    ::stat(p.c_str(), &st);
    return st.st_mode & 07777;
  }

  // Joined straight onto the command, so a value must begin with a space. The fixtures below use
  // -P, sftp-server's list of denied requests.
  std::string extra_;
};

TEST_F(RcRemote, NewMissingAndUnchangedFiles) {
  auto off = edit(false);
  ASSERT_TRUE(off) << off.error();
  EXPECT_EQ(*off, "unchanged");
  EXPECT_FALSE(fs::exists(home_ / ".claude"));  // nothing made for "off"

  auto on = edit(true);
  ASSERT_TRUE(on) << on.error();
  EXPECT_EQ(*on, "changed");
  // A missing file is edited as if it held empty text.
  EXPECT_EQ(read_text(settings()), set_claude_remote_control("", true)->value());
  EXPECT_EQ(mode_of(settings()), 0600u);

  const auto before = snapshot();
  EXPECT_EQ(edit(true), Edit("unchanged"));
  EXPECT_EQ(snapshot(), before);
}

TEST_F(RcRemote, EditsKeepModeAndLinks) {
  write(".claude/settings.json", "{}\n");
  ::chmod(settings().c_str(), 0644);
  ASSERT_EQ(edit(true), Edit("changed"));
  EXPECT_EQ(read_text(settings()), "{\n  \"remoteControlAtStartup\": true\n}\n");
  EXPECT_EQ(mode_of(settings()), 0644u);

  // A linked settings file is replaced where it lies; the link stays a link.
  write("dotfiles/claude.json", "{\"a\":1}");
  // The name has to be free first: create_symlink fails on an existing one.
  fs::remove(settings());
  fs::create_symlink(home_ / "dotfiles/claude.json", settings());
  own();
  ASSERT_EQ(edit(true), Edit("changed"));
  EXPECT_TRUE(fs::is_symlink(settings()));
  EXPECT_EQ(read_text(home_ / "dotfiles/claude.json"), set_claude_remote_control("{\"a\":1}", true)->value());
  // The whole home is searched, since a side file could be left beside the link or beside its
  // target.
  std::size_t side_files = 0;
  for (const auto& e : fs::recursive_directory_iterator(home_))
    if (e.path().string().find(".corvella-") != std::string::npos) ++side_files;
  EXPECT_EQ(side_files, 0u);
}

TEST_F(RcRemote, SizeLimitsAtTheBoundary) {
  // {"a":"…"} of exactly the limit, and one byte more.
  const auto sized = [](std::size_t n) { return "{\"a\":\"" + std::string(n - 8, 'x') + "\"}"; };
  // The frame around the filler is 8 bytes, 6 before it and 2 after, hence n - 8; an n below 8
  // would wrap.
  write(".claude/settings.json", sized(kSettingsMaxBytes));
  // The limit applies to the file as read: adding the setting makes the text longer, and it is
  // still written.
  EXPECT_EQ(edit(true), Edit("changed"));
  write(".claude/settings.json", sized(kSettingsMaxBytes + 1));
  const auto before = snapshot();
  const auto refused = edit(true);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), settings() + " is too large to be a settings file" + std::string(kDash) + "left as it is");
  EXPECT_EQ(snapshot(), before);
}

TEST_F(RcRemote, RefusedInputLeavesTheServerAsItWas) {
  const struct {
    const char* name;
    std::function<void()> arrange;
    // Matched as a prefix, because some messages go on with the parser's or the server's own
    // words.
    std::string error;
  } cases[] = {
      {"not UTF-8", [&] { write(".claude/settings.json", "{\"a\":\"\xff\"}"); },
       settings() + " is not UTF-8" + std::string(kDash) + "left as it is"},
      {"not JSON", [&] { write(".claude/settings.json", "{\"a\":1,}"); }, "~/.claude/settings.json is not valid JSON ("},
      {"a FIFO", [&] { fs::remove(settings()); fifo(".claude/settings.json"); },
       settings() + " is not a regular file" + std::string(kDash) + "left as it is"},
      {"a folder that cannot be searched",
       [&] {
         // The case before left a FIFO under this name, and opening that for writing would wait
         // for a reader.
         fs::remove(settings());
         write(".claude/settings.json", "{}");
         ::chmod((home_ / ".claude").c_str(), 0);
       },
       "stat " + settings() + ": "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    const auto before = snapshot();
    const auto r = edit(true);
    // Taken before the mode is put back, as the folder's mode is part of the snapshot. The chmod
    // in turn comes before the assertions, so a failing one does not leave a locked folder behind.
    const auto after = snapshot();
    ::chmod((home_ / ".claude").c_str(), 0755);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with(c.error)) << r.error();
    EXPECT_EQ(after, before);
  }
}

class RcRemoteNoPosixRename : public RcRemote {
 protected:
  // Leaves only SFTP's plain rename, which does not replace an existing target.
  RcRemoteNoPosixRename() { extra_ = " -P posix-rename"; }
};

TEST_F(RcRemoteNoPosixRename, OldFileMovedAsideUntilTheNewOneIsIn) {
  write(".claude/settings.json", "{\"a\":1}\n");
  ASSERT_EQ(edit(true), Edit("changed"));
  EXPECT_EQ(read_text(settings()), set_claude_remote_control("{\"a\":1}\n", true)->value());
  // One entry means that neither the old file moved aside nor a side file is left.
  EXPECT_EQ(std::distance(fs::directory_iterator(home_ / ".claude"), fs::directory_iterator()), 1);
}

class RcRemoteNoRename : public RcRemote {
 protected:
  RcRemoteNoRename() { extra_ = " -P posix-rename,rename"; }
};

TEST_F(RcRemoteNoRename, FailedReplaceKeepsTheOldFile) {
  write(".claude/settings.json", "{\"a\":1}\n");
  const auto before = snapshot();
  const auto r = edit(true);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("replace " + settings() + ": ")) << r.error();
  // A leftover side file would show here as an extra path.
  EXPECT_EQ(snapshot(), before);
}

class RcRemoteNoRealpath : public RcRemote {
 protected:
  RcRemoteNoRealpath() { extra_ = " -P realpath"; }
};

TEST_F(RcRemoteNoRealpath, TheHomeBecomesTheRoot) {
  EXPECT_EQ(edit(false), Edit("unchanged"));
  const auto r = edit(true);
  ASSERT_FALSE(r);
  // With an empty home the target is /.claude/settings.json, and the error names the side file
  // created next to it. This needs an account that cannot write there.
  EXPECT_TRUE(r.error().starts_with("create /.claude/settings.json.corvella-")) << r.error();
}

}  // namespace
}  // namespace corvella::agents::remote
