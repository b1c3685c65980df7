/*
 * Runs path_operation over a table of operations, JSON arguments and expected answers, then looks
 * closer at folders chosen by number. The command name passed beside the operation is what appears
 * in argument errors, and the last argument is the program's identifier. Folder lookups are
 * checked against the user's config directory and against a user-dirs.dirs file written into a
 * temporary config home.
 */
#include "shell/path_operations.hpp"
#include "common/json.hpp"
#include "support/param_name.hpp"
#include "support/temp_home.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <fstream>

namespace corvella::shell {
namespace {

// The views point at string literals, which live as long as the program, so the parameters can be
// copied and kept freely.
struct PathCase {
  std::string_view op;
  std::string_view args;
  // A string answer keeps its JSON quotes, so the text "true" could not pass for the boolean true.
  std::string_view answer;  // JSON of the value, or the error text after "error: "
};

class PathOperation : public ::testing::TestWithParam<PathCase> {};

TEST_P(PathOperation, AnswersAsThePagesPathClientExpects) {
  const auto& c = GetParam();
  auto r = path_operation(c.op, "plugin:path|" + std::string(c.op), json::parse(c.args).value(),
                          "com.example.app");
  // The prefix puts success and failure into one comparable string, and a mismatch prints the
  // error itself.
  const std::string got = r ? json::to_string(*r) : "error: " + r.error();
  EXPECT_EQ(got, c.answer) << c.op << " " << c.args;
}

// Joining also normalizes: "a", "b/" and "../c" make a/b/../c, which becomes a/c. A missing
// argument and one of the wrong type give the same error, and directory numbers 0, 2.5 and 24 are
// all refused that way.
INSTANTIATE_TEST_SUITE_P(
    Table, PathOperation,
    ::testing::Values(
        PathCase{"basename", R"({"path":"/srv/app/notes.txt"})", R"("notes.txt")"},
        PathCase{"basename", R"({"path":"/srv/app/notes.txt","ext":".txt"})", R"("notes")"},
        PathCase{"basename", R"({"path":"/srv/app/"})", R"("app")"},
        PathCase{"basename", R"({"path":"/"})", "error: Could not get path basename"},
        PathCase{"dirname", R"({"path":"/srv/app/notes.txt"})", R"("/srv/app")"},
        PathCase{"dirname", R"({"path":"notes.txt"})", "error: Could not get path dirname"},
        PathCase{"extname", R"({"path":"a/b.tar.gz"})", R"("gz")"},
        PathCase{"extname", R"({"path":"a/Makefile"})", "error: Could not get path extname"},
        PathCase{"is_absolute", R"({"path":"/a"})", "true"},
        PathCase{"is_absolute", R"({"path":"a"})", "false"},
        PathCase{"join", R"({"paths":["a","b/","../c"]})", R"("a/c")"},
        // A later absolute part starts afresh, as a path join does.
        PathCase{"join", R"({"paths":["a","/etc","x"]})", R"("/etc/x")"},
        PathCase{"normalize", R"({"path":"a/./b/../c/"})", R"("a/c")"},
        PathCase{"normalize", R"({"path":""})", R"(".")"},
        PathCase{"resolve", R"({"paths":["/srv","app",".."]})", R"("/srv")"},
        PathCase{"join", R"({"paths":"a"})", "error: invalid args `paths` for command `plugin:path|join`"},
        PathCase{"dirname", R"({})", "error: invalid args `path` for command `plugin:path|dirname`"},
        PathCase{"resolve_directory", R"({"directory":0})",
                 "error: invalid args `directory` for command `plugin:path|resolve_directory`"},
        PathCase{"resolve_directory", R"({"directory":2.5})",
                 "error: invalid args `directory` for command `plugin:path|resolve_directory`"},
        PathCase{"resolve_directory", R"({"directory":24})",
                 "error: invalid args `directory` for command `plugin:path|resolve_directory`"}),
    [](const auto& info) { return corvella::testing::param_name(info.index, std::string(info.param.op)); });

// The optional path is appended after the identifier, giving com.example.app/x.toml below the
// config directory. The expected value asks GLib for that directory, so the test holds wherever
// the user's configuration lives.
TEST(PathOperation, ProgramFoldersAreNamedAfterTheIdentifier) {
  auto config = path_operation("resolve_directory", "plugin:path|resolve_directory",
                               json::parse(R"({"directory":13,"path":"x.toml"})").value(), "com.example.app");
  ASSERT_TRUE(config) << config.error();
  EXPECT_EQ(std::string(config->get_string()),
            (std::filesystem::path(g_get_user_config_dir()) / "com.example.app" / "x.toml").string());
}

TEST(PathOperation, TheDocumentsFolderComesFromTheUserDirsFile) {
  corvella::testing::TempConfigHome home;
  const auto documents = home.root() / "Papers";
  // An ofstream does not create missing parent directories; without this the write below would
  // fail silently and the lookup would find no entry.
  std::filesystem::create_directories(home.config_home());
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before base_folder needs it.
  std::ofstream(home.config_home() / "user-dirs.dirs")
      << "XDG_DOCUMENTS_DIR=\"" << documents.string() << "\"\n";
  EXPECT_EQ(base_folder(BaseFolder::document, "id"), documents);
  // Not configured: no such folder rather than a guess.
  EXPECT_EQ(base_folder(BaseFolder::video, "id"), std::nullopt);
  // Seen through the operation, a folder that cannot be resolved becomes an error text instead of
  // an empty optional.
  auto r = path_operation("resolve_directory", "plugin:path|resolve_directory",
                          json::parse(R"({"directory":10})").value(), "id");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "unknown path");
}

}  // namespace
}  // namespace corvella::shell
