// The path and naming rules of transfers, as tables.

#include "transfer/paths.hpp"

#include <gtest/gtest.h>

namespace corvella::transfer {
namespace {

// Checks by tables how transfer paths are resolved, joined, cleaned, numbered and listed,
// comparing exact strings. Two small builders make the end that a path belongs to: one carries a
// server id, the other none, and that difference selects between plain '/' joining and the
// system's own path rules. Both set just the home besides, since the rules under test need nothing
// more.
ResolvedEndpoint server(std::string home) { return {std::string("srv"), std::move(home), nullptr, nullptr}; }
ResolvedEndpoint this_pc(std::string home) { return {std::nullopt, std::move(home), nullptr, nullptr}; }

TEST(TransferPaths, ServerPathsResolveAgainstCwdThenHome) {
  const auto side = server("/home/u/");
  struct Case {
    const char* typed;
    const char* cwd;
    const char* want;
  };
  // An empty path or "." gives the cwd unchanged, trailing slash included. A cwd that is empty or
  // relative is passed over for the home. ".." is kept as typed, and "~x" is an ordinary name,
  // because only "~" alone or before a slash means the home.
  const Case cases[] = {
      {"x", "/srv/app/", "/srv/app/x"},     {"./x", "/srv/app/", "/srv/app/x"},
      {"~/x", "/srv/app/", "/home/u/x"},    {"~", "/srv/app/", "/home/u"},
      {"/etc/hosts", "/srv/app/", "/etc/hosts"}, {"", "/srv/app/", "/srv/app/"},
      {".", "/srv/app/", "/srv/app/"},      {"x", "", "/home/u/x"},
      {"x", "rel/dir", "/home/u/x"},        {"../x", "/srv/app", "/srv/app/../x"},
      {"~x", "/srv/app", "/srv/app/~x"},    {"~/", "/srv", "/home/u/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.typed) + " in " + c.cwd);
    EXPECT_EQ(resolve_endpoint_path(side, c.typed, c.cwd), c.want);
  }
  // The home loses its trailing slash before use, so a home of "/" leaves an empty string.
  EXPECT_EQ(resolve_endpoint_path(server("/"), "~", ""), "");
}

TEST(TransferPaths, LocalPathsUseSlashesAndTheSystemJoin) {
  const auto side = this_pc("/home/u");
  struct Case {
    const char* typed;
    const char* cwd;
    const char* want;
  };
  // A drive letter means nothing here either: "C:/data" counts as relative and lands below the
  // cwd.
  const Case cases[] = {
      {"a/b.txt", "/work", "/work/a/b.txt"},
      {"~/notes", "/work", "/home/u/notes"},
      {"/data", "/work", "/data"},
      {"x", "relative", "/home/u/x"},  // a relative working folder is ignored
      {"", "/work", "/work"},
      {".", "", "/home/u"},
      {"~", "/work", "/home/u"},
      {"a\\b", "/work", "/work/a\\b"},  // a backslash is an ordinary character here
      {"C:/data", "/work", "/work/C:/data"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.typed) + " in " + c.cwd);
    EXPECT_EQ(resolve_endpoint_path(side, c.typed, c.cwd), c.want);
  }
}

TEST(TransferPaths, Joins) {
  struct Case {
    bool local;
    const char* base;
    const char* rel;
    const char* want;
  };
  // The relative part is split at slashes and empty pieces are dropped, so "a//b/" adds a and b,
  // and "//" adds nothing.
  const Case cases[] = {
      {false, "/in", "a//b/", "/in/a/b"}, {false, "/in/", "a", "/in/a"}, {false, "", "a", "/a"},
      {false, "/in", "//", "/in"},        {true, "/in", "a//b/", "/in/a/b"}, {true, "/in/", "a", "/in/a"},
      {true, "/in", "", "/in"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.base) + " + " + c.rel);
    EXPECT_EQ(join_endpoint_path(c.local ? this_pc("/h") : server("/h"), c.base, c.rel), c.want);
  }
  // On this PC an absolute name replaces the base, as the system's join does.
  EXPECT_EQ(push_endpoint_segment(this_pc("/h"), "/in", "/etc"), "/etc");
  // On a server the segment is appended as text after a slash, so an absolute name stays below the
  // base.
  EXPECT_EQ(push_endpoint_segment(server("/h"), "/in", "/etc"), "/in//etc");
}

TEST(TransferPaths, InboxAndSenderNames) {
  // Each of these characters takes three bytes, so the expected 64 are 192 bytes long: the cut
  // counts characters, and one at 64 bytes would split the 22nd.
  std::string korean;
  for (int i = 0; i < 70; ++i) korean += "\xED\x95\x9C";  // 한
  std::string korean64;
  for (int i = 0; i < 64; ++i) korean64 += "\xED\x95\x9C";
  struct Case {
    std::string sender;
    std::string want;
  };
  // Separators turn into '_' and leading dots go, so "../x" becomes "_x" and cannot climb out of
  // the inbox. A name with nothing usable left becomes "pane", yet underscores the sender typed
  // are kept.
  const Case cases[] = {
      {"Build Bot", "Build_Bot"},
      {"../x", "_x"},
      {"   ", "pane"},
      {"", "pane"},
      {"/:*", "pane"},
      {"...", "pane"},
      {" _a_ ", "_a_"},
      {"a/b\\c:d", "a_b_c_d"},
      {korean, korean64},
      {std::string(70, 'z'), std::string(64, 'z')},
      {"\xE2\x80\x83worker-1.x\xE2\x80\x83", "worker-1.x"},  // Unicode white space trimmed
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sender);
    EXPECT_EQ(safe_sender_name(c.sender), c.want);
  }
  // The sender is cleaned on the way in, and a home with or without a trailing slash gives the
  // same folder.
  EXPECT_EQ(inbox_dir(server("/home/u"), "Build Bot"), "/home/u/.corvella/inbox/Build_Bot");
  EXPECT_EQ(inbox_dir(server("/home/u/"), ""), "/home/u/.corvella/inbox/pane");
  EXPECT_EQ(inbox_dir(this_pc("/home/me"), "../x"), "/home/me/.corvella/inbox/_x");
}

TEST(TransferPaths, NumberedNames) {
  struct Case {
    const char* name;
    std::uint32_t n;
    bool folder;
    const char* want;
  };
  // The number goes before the last extension of a file, but after the whole name of a folder. A
  // dot at the very start or end does not begin an extension. The last row is the largest 32-bit
  // value.
  const Case cases[] = {
      {"photos", 2, true, "photos (2)"},
      {"photos.d", 3, true, "photos.d (3)"},
      {"report.final.txt", 2, false, "report.final (2).txt"},
      {"a.txt", 2, false, "a (2).txt"},
      {"README", 2, false, "README (2)"},
      {".bashrc", 2, false, ".bashrc (2)"},
      {"notes.", 2, false, "notes. (2)"},
      {"x", 4294967295u, false, "x (4294967295)"},
  };
  for (const auto& c : cases) EXPECT_EQ(numbered_name(c.name, c.n, c.folder), c.want) << c.name;
}

TEST(TransferPaths, BaseNames) {
  struct Case {
    const char* path;
    std::optional<std::string> want;
  };
  // No name comes back for the root, an empty path, or one ending in "." or "..", so a caller has
  // to handle nullopt.
  const Case cases[] = {
      {"/data/logs/", "logs"}, {"/", std::nullopt},   {"", std::nullopt},  {"a\\b", "a\\b"},
      {"C:", "C:"},            {"/x/..", std::nullopt}, {"/x/.", std::nullopt}, {"plain", "plain"},
  };
  for (const auto& c : cases) EXPECT_EQ(endpoint_base_name(c.path), c.want) << c.path;
}

TEST(TransferPaths, ItemFilesListFilesOnlyInOrder) {
  // The folder's total of 4 is its files' 1 and 3 bytes; the entry "c" is a folder and adds none.
  CollectedItem folder{"/src/d", "d", std::vector<FolderEntry>{{true, 1, "a.txt"}, {false, 0, "c"}, {true, 3, "c/x.txt"}}, 4};
  CollectedItem file{"/src/f", "f", std::nullopt, 9};
  CollectedItem empty{"/src/e", "e", std::vector<FolderEntry>{}, 0};
  std::vector<TransferredFile> out;
  const auto side = server("/h");
  // The target "d (2)" differs from the source name "d", which shows that the listed paths are
  // built from the target.
  item_transferred_files(side, folder, "/in/d (2)", out);
  item_transferred_files(side, file, "/in/f", out);
  item_transferred_files(side, empty, "/in/e", out);
  // The calls append to one list without clearing it, so files appear in call order. A single file
  // is listed as its target path, and the empty folder adds no line.
  EXPECT_EQ(out, (std::vector<TransferredFile>{{"/in/d (2)/a.txt", 1}, {"/in/d (2)/c/x.txt", 3}, {"/in/f", 9}}));
}

}  // namespace
}  // namespace corvella::transfer
