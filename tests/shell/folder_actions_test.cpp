// Each file manager's entry, run the way that file manager runs it, starts
// the program with exactly --cwd DIR and, for an agent, --agent NAME.

#include "platform/folder_actions.hpp"

#include "support/patience.hpp"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace corvella::platform {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class FolderActions : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/corvella-fm-XXXXXX";
    root_ = ::mkdtemp(tmpl);
    dirs_ = {root_ / "nautilus" / "scripts", root_ / "nemo" / "actions", root_ / "kio" / "servicemenus"};
    // The program stands in a folder with a hostile name too; the stand-in
    // writes its arguments, one per NUL, where it is told.
    fs::create_directories(root_ / "bin it's \"here\"");
    program_ = root_ / "bin it's \"here\"" / "corvella $(x)";
    record_ = root_ / "record";
    std::ofstream(program_)
        << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\0' \"$a\"; done > \"$RECORD.tmp\"\n"
           "mv \"$RECORD.tmp\" \"$RECORD\"\n";
    fs::permissions(program_, fs::perms::owner_all);
    ::setenv("RECORD", record_.c_str(), 1);
    folder_ = root_ / "work it's \"a\" $(touch pwned) `b` ;&|*\nnext";
    fs::create_directories(folder_);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  // The arguments the stand-in was started with (after its own path).
  std::vector<std::string> recorded() {
    EXPECT_TRUE(testing::eventually([&] { return fs::exists(record_); })) << "the program was not started";
    std::string raw = slurp(record_);
    fs::remove(record_);
    std::vector<std::string> out;
    for (std::size_t at = 0; at < raw.size();) {
      auto end = raw.find('\0', at);
      out.push_back(raw.substr(at, end - at));
      at = end + 1;
    }
    return out;
  }

  std::vector<std::string> expect_for(const char* agent) {
    std::vector<std::string> want{"--cwd", folder_.string()};
    if (agent) want.insert(want.end(), {"--agent", agent});
    return want;
  }

  void run(const std::vector<std::string>& argv, const fs::path& cwd) {
    pid_t pid = ::fork();
    if (pid == 0) {
      if (::chdir(cwd.c_str()) != 0) ::_exit(126);
      std::vector<char*> raw;
      for (auto& a : argv) raw.push_back(const_cast<char*>(a.c_str()));
      raw.push_back(nullptr);
      ::execvp(raw[0], raw.data());
      ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << argv[0];
  }

  fs::path root_, program_, record_, folder_;
  FolderActionDirs dirs_;
};

TEST_F(FolderActions, NautilusScriptsOnAFolderAndOnTheBackground) {
  ASSERT_TRUE(install_folder_actions(dirs_, program_, {"Open in Corvella", "Terminal"}));
  const fs::path menu = dirs_.nautilus_scripts / "Open in Corvella";
  // Selected: GNOME Files passes the item, relative to the shown folder.
  run({"sh", (menu / "Terminal").string(), folder_.filename().string()}, folder_.parent_path());
  EXPECT_EQ(recorded(), expect_for(nullptr));
  run({"sh", (menu / "Claude Code").string(), folder_.string()}, root_);
  EXPECT_EQ(recorded(), expect_for("claude"));
  // The background: nothing selected, the shown folder is the working one.
  run({"sh", (menu / "OpenCode").string()}, folder_);
  EXPECT_EQ(recorded(), expect_for("opencode"));
  EXPECT_FALSE(fs::exists(root_ / "pwned"));
  EXPECT_FALSE(fs::exists(folder_.parent_path() / "pwned"));
}

// Nemo puts each path in shell-quoted and splits the line as a shell does.
std::vector<std::string> nemo_argv(const fs::path& action, const std::string& code, const fs::path& path) {
  GKeyFile* kf = g_key_file_new();
  EXPECT_TRUE(g_key_file_load_from_file(kf, action.c_str(), G_KEY_FILE_NONE, nullptr)) << action;
  gchar* exec = g_key_file_get_string(kf, "Nemo Action", "Exec", nullptr);
  std::string line = exec ? exec : "";
  g_free(exec);
  g_key_file_free(kf);
  gchar* quoted = g_shell_quote(path.c_str());
  auto at = line.find(code);
  EXPECT_NE(at, std::string::npos) << line;
  line.replace(at, code.size(), quoted);
  g_free(quoted);
  gint argc = 0;
  gchar** argv = nullptr;
  EXPECT_TRUE(g_shell_parse_argv(line.c_str(), &argc, &argv, nullptr)) << line;
  std::vector<std::string> out(argv, argv + argc);
  g_strfreev(argv);
  return out;
}

TEST_F(FolderActions, NemoActionsOnAFolderAndOnTheBackground) {
  ASSERT_TRUE(install_folder_actions(dirs_, program_, {"Open in Corvella", "Terminal"}));
  run(nemo_argv(dirs_.nemo_actions / "corvella-2codex.nemo_action", "%F", folder_), root_);
  EXPECT_EQ(recorded(), expect_for("codex"));
  run(nemo_argv(dirs_.nemo_actions / "corvella-0terminal-here.nemo_action", "%P", folder_), root_);
  EXPECT_EQ(recorded(), expect_for(nullptr));
}

TEST_F(FolderActions, DolphinServiceMenuByTheDesktopEntryRules) {
  ASSERT_TRUE(install_folder_actions(dirs_, program_, {"Öffnen", "Terminal"}));
  const fs::path menu = dirs_.dolphin_menus / "corvella-open.desktop";
  EXPECT_TRUE((fs::status(menu).permissions() & fs::perms::owner_exec) != fs::perms::none);
  GKeyFile* kf = g_key_file_new();
  ASSERT_TRUE(g_key_file_load_from_file(kf, menu.c_str(), G_KEY_FILE_NONE, nullptr));
  gchar* submenu = g_key_file_get_string(kf, "Desktop Entry", "X-KDE-Submenu", nullptr);
  EXPECT_STREQ(submenu, "Öffnen");
  g_free(submenu);
  gchar* exec = g_key_file_get_string(kf, "Desktop Action corvella3gemini", "Exec", nullptr);
  ASSERT_NE(exec, nullptr);
  // GLib launches an Exec line by the same rules KIO follows.
  GKeyFile* app = g_key_file_new();
  g_key_file_set_string(app, "Desktop Entry", "Type", "Application");
  g_key_file_set_string(app, "Desktop Entry", "Name", "x");
  g_key_file_set_string(app, "Desktop Entry", "Exec", exec);
  g_free(exec);
  g_key_file_free(kf);
  GDesktopAppInfo* info = g_desktop_app_info_new_from_keyfile(app);
  ASSERT_NE(info, nullptr);
  GFile* file = g_file_new_for_path(folder_.c_str());
  GList* files = g_list_append(nullptr, file);
  ASSERT_TRUE(g_app_info_launch(G_APP_INFO(info), files, nullptr, nullptr));
  EXPECT_EQ(recorded(), expect_for("gemini"));
  g_list_free(files);
  g_object_unref(file);
  g_object_unref(info);
  g_key_file_free(app);
}

TEST_F(FolderActions, InstalledMeansAllThreeAndOnlyOurFilesGo) {
  EXPECT_FALSE(folder_actions_installed(dirs_));
  ASSERT_TRUE(install_folder_actions(dirs_, program_, {"Open in Corvella", "Terminal"}));
  EXPECT_TRUE(folder_actions_installed(dirs_));
  // A script of the user's own beside ours, and one in a folder of its own.
  std::ofstream(dirs_.nautilus_scripts / "mine.sh") << "#!/bin/sh\n";
  fs::create_directories(dirs_.nautilus_scripts / "Tools");
  std::ofstream(dirs_.nautilus_scripts / "Tools" / "x") << "#!/bin/sh\n";
  // Installing again in another language leaves one set, with the new labels.
  ASSERT_TRUE(install_folder_actions(dirs_, program_, {"用 Corvella 打开", "终端"}));
  EXPECT_FALSE(fs::exists(dirs_.nautilus_scripts / "Open in Corvella"));
  EXPECT_TRUE(fs::exists(dirs_.nautilus_scripts / "用 Corvella 打开" / "终端"));
  EXPECT_TRUE(folder_actions_installed(dirs_));

  fs::remove(dirs_.dolphin_menus / "corvella-open.desktop");
  EXPECT_FALSE(folder_actions_installed(dirs_));  // one of the three is missing

  remove_folder_actions(dirs_);
  EXPECT_FALSE(folder_actions_installed(dirs_));
  EXPECT_FALSE(fs::exists(dirs_.nautilus_scripts / "用 Corvella 打开"));
  EXPECT_TRUE(fs::is_empty(dirs_.nemo_actions));
  EXPECT_TRUE(fs::exists(dirs_.nautilus_scripts / "mine.sh"));
  EXPECT_TRUE(fs::exists(dirs_.nautilus_scripts / "Tools" / "x"));
  remove_folder_actions(dirs_);  // nothing there: still fine
}

}  // namespace
}  // namespace corvella::platform
