/*
 * Checks how the daemon's autostart entry follows the settings and the program file, where the
 * daemon and the tools folder are looked for, and what saving or start-up does to the store. Each
 * test, or each case of a table, works in a fresh temporary home, so the entry and the store start
 * out absent. The direct calls write or remove the entry themselves; saving and start-up reach the
 * same entry through useDaemon in the store. Where a removal is expected from those two, a stale
 * entry is planted first, since a missing file would otherwise prove nothing.
 */
#include "config/settings_commands.hpp"
#include "config/store.hpp"
#include "platform/autostart.hpp"
#include "platform/daemon_exe.hpp"
#include "support/temp_home.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <vector>

namespace corvella::config {
namespace {

using testing::read_text;
using testing::TempConfigHome;

// Only names the place and makes no folder: a test that plants an entry itself has to create the
// parent first.
std::filesystem::path entry_path(const TempConfigHome& home) {
  return home.config_home() / "autostart" / "corvella-daemon.desktop";
}

TEST(DaemonAutostart, EntryFollowsTheSwitchAndTheProgramFile) {
  TempConfigHome home;
  // The folder name holds a space, a dollar sign and a percent sign, which all need care in the
  // Exec line of a desktop entry.
  const auto daemon = home.root() / "my $dir 100%" / "corvella-daemon";
  std::filesystem::create_directories(daemon.parent_path());
  std::ofstream(daemon) << "";
  ASSERT_TRUE(platform::set_daemon_autostart(true, daemon));
  const auto text = read_text(entry_path(home));
  // Two layers of escaping meet here. Inside quotes a dollar sign takes a backslash, and the
  // string value doubles that backslash; a percent sign is doubled so that it does not start a
  // field code. So my $dir 100% becomes my \\$dir 100%% in the file, and the quotes keep the space
  // within one argument.
  EXPECT_NE(text.find("Exec=\"" + home.root().string() + "/my \\\\$dir 100%%/corvella-daemon\" --autostart\n"),
            std::string::npos)
      << text;
  EXPECT_TRUE(text.starts_with("[Desktop Entry]\nType=Application\n"));

  ASSERT_TRUE(platform::set_daemon_autostart(false, daemon));
  EXPECT_FALSE(std::filesystem::exists(entry_path(home)));
  // The entry is written again so that the next call, switched on but with a program that does not
  // exist, has something to remove. That call still counts as a success.
  ASSERT_TRUE(platform::set_daemon_autostart(true, daemon));
  ASSERT_TRUE(platform::set_daemon_autostart(true, home.root() / "missing"));
  EXPECT_FALSE(std::filesystem::exists(entry_path(home)));
  // With no program known, both positions of the switch succeed, even though there is no entry
  // left to remove.
  ASSERT_TRUE(platform::set_daemon_autostart(true, std::nullopt));
  ASSERT_TRUE(platform::set_daemon_autostart(false, std::nullopt));
}

TEST(DaemonAutostart, ProgramCandidates) {
  TempConfigHome home;
  const auto dir = home.root() / "app";
  std::filesystem::create_directories(dir / "bin");
  EXPECT_FALSE(platform::find_daemon_exe(dir));
  // The copy in bin is made first and found alone; once a second one lies directly in the folder,
  // that one wins.
  std::ofstream(dir / "bin" / "corvella-daemon") << "";
  EXPECT_EQ(platform::find_daemon_exe(dir), dir / "bin" / "corvella-daemon");
  std::ofstream(dir / "corvella-daemon") << "";
  EXPECT_EQ(platform::find_daemon_exe(dir), dir / "corvella-daemon");
  // Installed: the resources sit in ../share/corvella.
  std::filesystem::create_directories(home.root() / "usr/bin");
  std::filesystem::create_directories(home.root() / "usr/share/corvella/bin");
  std::ofstream(home.root() / "usr/share/corvella/bin/corvella-daemon") << "";
  // Paths compare by their parts and not by the file they lead to, so the result must keep its ..
  // unresolved. The usr/bin folder has to exist for the system to follow usr/bin/.. at all.
  EXPECT_EQ(platform::find_daemon_exe(home.root() / "usr/bin"),
            home.root() / "usr/bin/../share/corvella/bin/corvella-daemon");
}

// The tools folder goes first on every pane's PATH: the installed layout's
// share/corvella/bin (which the build tree copies), a bin/ folder beside a
// program kept in a folder of its own, and never the program's own folder,
// which in a build holds every test program too.
TEST(ToolsFolder, Layouts) {
  struct Case {
    const char* name;
    std::vector<const char*> folders;  // made below the root; "prog" is the program's folder
    const char* tools;                 // expected, relative to the root; "" for none
  };
  // A share/corvella folder settles the matter even without a bin in it: the fourth case yields
  // nothing although prog/bin is there.
  const Case cases[] = {
      {"installed", {"prog", "share/corvella/bin"}, "share/corvella/bin"},
      {"bin beside the program", {"prog/bin"}, "prog/bin"},
      {"the resources win over bin beside", {"prog/bin", "share/corvella/bin"}, "share/corvella/bin"},
      {"resources without a tools folder", {"prog/bin", "share/corvella"}, ""},
      {"nothing but the program", {"prog"}, ""},
  };
  for (const auto& c : cases) {
    TempConfigHome home;
    // Making prog/bin makes prog as well, so the program file below can be created in every case.
    for (const char* f : c.folders) std::filesystem::create_directories(home.root() / f);
    std::ofstream(home.root() / "prog" / "corvella") << "";
    const auto got = platform::tools_dir(home.root() / "prog");
    // An empty expected path has the terminator as its first character, which reads as false and
    // selects the check for no folder.
    if (*c.tools)
      EXPECT_EQ(got, (home.root() / c.tools).lexically_normal()) << c.name;
    else
      EXPECT_EQ(got, std::nullopt) << c.name;
  }
}

TEST(SaveSettings, ReplacesTheRecordWholeAndActsOnUseDaemon) {
  TempConfigHome home;
  int shutdowns = 0;
  // The handler outlives this call and holds a reference to the local counter, so it is cleared at
  // the end of the test.
  set_daemon_shutdown_request([&] { ++shutdowns; });
  home.write_store("version = 2\n[settings]\nfontSize = 20\nuseDaemon = true\n[[folders]]\nname = 'F'\n");
  std::filesystem::create_directories(entry_path(home).parent_path());
  std::ofstream(entry_path(home)) << "stale";

  // Apart from the theme, the record holds what missing_keys() gives, with the daemon off. It is
  // compared whole after the save, so nothing may be merged in from the old settings table, while
  // the version and the folder outside that table must stay.
  Settings s = Settings::missing_keys();
  s.theme = "only";
  ASSERT_TRUE(save_settings(s));
  auto c = read_store_file().value();
  EXPECT_EQ(c.settings, s);
  EXPECT_EQ(c.version, 2u) << "saving settings does not migrate";
  EXPECT_EQ(c.folders.size(), 1u);
  // The store went from useDaemon = true to false, which asks for one shutdown and removes the
  // stale entry.
  EXPECT_EQ(shutdowns, 1);
  EXPECT_FALSE(std::filesystem::exists(entry_path(home)));

  s.use_daemon = true;
  ASSERT_TRUE(save_settings(s));
  EXPECT_EQ(shutdowns, 1) << "switching the daemon on never starts or stops it";
  // Whether a daemon program lies beside the test depends on the build, so the entry is expected
  // exactly when the search finds one.
  EXPECT_EQ(std::filesystem::exists(entry_path(home)), platform::find_daemon_exe().has_value());

  // The unclosed header cannot be parsed, so the save has to fail before it acts: no further
  // shutdown is asked for and the bytes stay as they were.
  home.write_store("[settings\n");
  EXPECT_FALSE(save_settings(Settings::missing_keys()));
  EXPECT_EQ(shutdowns, 1);
  EXPECT_EQ(read_text(home.store()), "[settings\n");
  set_daemon_shutdown_request(nullptr);
}

// The program starts with an unreadable store unused, says why, and leaves
// the file as it is.
TEST(StartupAutostart, UnreadableStoreCountsAsOff) {
  std::string endless_key = "a";
  // The first part is already there, so counting from 1 adds 49,999 more and makes 50,000.
  for (int i = 1; i < 50000; ++i) endless_key += ".a";
  struct Case {
    const char* name;
    std::string text;
    const char* why;
  } cases[] = {
      {"not TOML", "not toml at all = = =\n", "line 1"},
      {"a key of 50,000 dotted parts", "[settings]\nuseDaemon = true\n" + endless_key + " = 1\n",
       "tables and arrays nested deeper than 128 levels at line 3, column 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempConfigHome home;
    std::filesystem::create_directories(entry_path(home).parent_path());
    std::ofstream(entry_path(home)) << "stale";
    home.write_store(c.text);
    ::testing::internal::CaptureStderr();
    sync_daemon_autostart_at_startup();
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(
        said.starts_with("corvella: the store is not used: parse \"" + home.store().string() + "\": "))
        << said;
    EXPECT_NE(said.find(c.why), std::string::npos) << said;
    EXPECT_FALSE(std::filesystem::exists(entry_path(home)));
    EXPECT_EQ(read_text(home.store()), c.text);
  }
}

TEST(ConfigCommands, LanguageAndPath) {
  TempConfigHome home;
  // The language is empty until it is set in this process.
  EXPECT_EQ(ui_lang(), "");
  set_ui_lang("en-US");
  EXPECT_EQ(ui_lang(), "en-US");
  EXPECT_EQ(config_path(), home.store().string());
  auto doc = load_config_json();
  ASSERT_TRUE(doc);
  EXPECT_TRUE(doc->starts_with("{\"version\":4,\"settings\":{\"theme\":\"tokyo-night\","));
  EXPECT_TRUE(doc->ends_with(
      "},\"folders\":[],\"servers\":[],\"snippets\":[],\"projects\":[],\"workspaces\":[],\"recipes\":[]}"));
  // Neither setting the language nor loading the defaults creates the store file.
  EXPECT_FALSE(std::filesystem::exists(home.store()));
}

}  // namespace
}  // namespace corvella::config
