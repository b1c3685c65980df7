// Finding the folder of a helper tab that another PC asks for: the spellings
// of one git remote, folder names that any system accepts, the order of the
// rules, and the remembered folders' file.

#include "peer/project_folders.hpp"

#include "ssh/peers.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

namespace corvella::peer {
namespace {

using corvella::ssh::testing::read_text;
using corvella::ssh::testing::write_text;
using corvella::testing::TempDir;

TEST(RemoteUrls, EverySpellingOfOneRemoteIsTheSame) {
  struct Case {
    std::string url, normalized;
  } cases[] = {
      {"https://github.com/Owner/Repo.git/", "github.com/owner/repo"},
      {"git@github.com:owner/repo.git", "github.com/owner/repo"},
      {"ssh://git@github.com/owner/repo", "github.com/owner/repo"},
      {"ssh://git@host.example:2222/team/app.git", "host.example:2222/team/app"},
      {"  HTTPS://GitHub.com/owner/repo  ", "github.com/owner/repo"},
      {"C:/src/repo", "c//src/repo"},
      {".git", ""},
      {"git", "git"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_remote_url(c.url), c.normalized) << c.url;
}

TEST(FolderNames, LastComponentAndSafeNames) {
  // The trailing separator is passed over first; otherwise this would give an empty name.
  EXPECT_EQ(last_path_component("C:\\work\\app\\"), "app");
  EXPECT_EQ(last_path_component("/home/me/app"), "app");
  EXPECT_EQ(last_path_component("/"), "");
  EXPECT_EQ(last_path_component("app"), "app");
  // Spaces and dots go from both ends, then "<" and ">" each become one underscore.
  EXPECT_EQ(safe_folder_name("  ..a<b>c.. "), "a_b_c");
  // Trimming leaves nothing here, so the fallback name is used.
  EXPECT_EQ(safe_folder_name("..."), "helper");
  EXPECT_EQ(safe_folder_name(""), "helper");
  EXPECT_EQ(safe_folder_name("x:y/z\x01"), "x_y_z_");
  EXPECT_EQ(safe_folder_name(std::string(100, 'n')), std::string(60, 'n'));
}

TEST(ProjectFolders, EachRuleIsTriedOverAllCandidatesBeforeTheNext) {
  const std::vector<FolderCandidate> candidates{
      {"Tools", "/src/api", "github.com/o/tools"},
      {"API Lead", "/src/lead-work", ""},
      {"api", "/src/other", "github.com/o/api"},
  };
  // The lead's name wins over the first candidate, whose folder is called "api", and the third,
  // which is named "api".
  EXPECT_EQ(find_project_folder(candidates, "api lead", "api", ""), "/src/lead-work");
  // The folder's last component decides here, not the candidate's name: the third one is named
  // "api" but lives in /src/other.
  EXPECT_EQ(find_project_folder(candidates, "nobody", "API", ""), "/src/api");
  // Both sides are compared as normalized remotes, here github.com/o/api.
  EXPECT_EQ(find_project_folder(candidates, "nobody", "other-name", "git@github.com:O/api.git"), "/src/other");
  // The blank remote must not match the second candidate, whose remote is blank too.
  EXPECT_EQ(find_project_folder(candidates, "nobody", "nothing", ""), std::nullopt);
  // A blank candidate name matches nothing.
  EXPECT_EQ(find_project_folder({{"", "/x", ""}}, "", "", ""), std::nullopt);
}

TEST(ProjectFolders, TheRememberedFoldersFileReadsBackAndADamagedOneIsEmpty) {
  TempDir dir;
  const auto file = dir.path() / "peer-folders.json";
  // No file exists yet, and that reads as no folders.
  EXPECT_TRUE(read_peer_folders(file).empty());
  const std::map<std::string, std::string> folders{{"Desk\napi", "/src/api"}, {"Desk\nweb", "/src/\"web\""}};
  write_peer_folders(file, folders);
  EXPECT_EQ(read_text(file), "{\n  \"Desk\\napi\": \"/src/api\",\n  \"Desk\\nweb\": \"/src/\\\"web\\\"\"\n}");
  EXPECT_EQ(read_peer_folders(file), folders);
  EXPECT_EQ(peer_folders_text({}), "{}");
  // In turn: a value that is not a string, text after the object, a cut-off array, and a top level
  // that is not an object.
  for (const char* damaged : {"{\"a\": 1}", "{\"a\": \"b\"} x", "[", "\"a\""}) {
    write_text(file, damaged);
    EXPECT_TRUE(read_peer_folders(file).empty()) << damaged;
  }
  // White space after the object is accepted, unlike the "x" above.
  write_text(file, "{\"a\": \"b\"}\n  ");
  EXPECT_EQ(read_peer_folders(file).size(), 1u);
}

}  // namespace
}  // namespace corvella::peer
