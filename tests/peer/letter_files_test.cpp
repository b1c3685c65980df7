// Files that arrive inside a letter land only below a fresh staging folder,
// whatever their names say, and a damaged list leaves nothing behind.

#include "peer/remote/letter_files.hpp"

#include "common/base64.hpp"
#include "common/unicode.hpp"
#include "ssh/peers.hpp"
#include "ssh/runtime.hpp"
#include "support/temp_dir.hpp"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/json.hpp>

namespace corvella::peer {
namespace {

namespace fs = std::filesystem;
namespace bj = boost::json;
using corvella::ssh::testing::read_text;
using corvella::ssh::testing::Runtime;

bj::object item(std::string rel, std::string bytes) {
  return bj::object{{"rel", std::move(rel)}, {"b64", base64::encode(bytes)}};
}

TEST(LetterFileParts, OnlyPathsBelowTheTopPass) {
  struct Case {
    std::string rel;
    std::optional<std::vector<std::string>> parts;
  } cases[] = {
      {"a/./b//c.txt", std::vector<std::string>{"a", "b", "c.txt"}},
      {"/etc/x", std::vector<std::string>{"etc", "x"}},
      {"one", std::vector<std::string>{"one"}},
      {"x/.../y", std::vector<std::string>{"x", "...", "y"}},
      {"", std::nullopt},
      {"/./", std::nullopt},
      {"a/../b", std::nullopt},
      {"..", std::nullopt},
      {"a\\b", std::nullopt},
      {"C:/x", std::nullopt},
      {"dir/c:x", std::nullopt},
      {std::string("id_ed25519\0.pub", 15), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(letter_file_parts(c.rel), c.parts) << c.rel;
}

// A name inside a folder may hold any character but a NUL: every C0 and C1
// control and the first and last of each range of characters shown by name
// pass as they are (the card names them), in a folder and on their own.
// "a", one such character, "b.txt", for each of them.
std::vector<std::string> names_with_odd_chars() {
  std::vector<char32_t> chars;
  for (char32_t c = 1; c <= 0x9F; c = c == 0x1F ? 0x7F : c + 1) chars.push_back(c);
  for (const char32_t c : {0x00AD, 0x061C, 0x200B, 0x200D, 0x200E, 0x2028, 0x2029, 0x202E, 0x2066, 0x2069,
                           0x2060, 0xFE0F, 0xFEFF, 0x3164, 0xFFA0, 0xE0001, 0xE007F, 0xE0100})
    chars.push_back(c);
  std::vector<std::string> names;
  for (const char32_t c : chars) {
    std::string name = "a";
    common::append_utf8(name, c);
    names.push_back(name + "b.txt");
  }
  return names;
}

TEST(LetterFileParts, EveryCharacterButANulIsALegalName) {
  for (const std::string& name : names_with_odd_chars()) {
    EXPECT_EQ(letter_file_parts("dir/" + name), (std::vector<std::string>{"dir", name})) << name;
    EXPECT_FALSE(path_is_cut(name));
  }
  EXPECT_TRUE(path_is_cut(std::string("a\0b", 3)));
}

class Unpack : public ::testing::Test {
 protected:
  // Staging folders go to a temporary folder of this test alone, so that
  // what is left there is this test's doing.
  Unpack() {
    if (const char* old = std::getenv("TMPDIR")) old_tmp = old;
    ::setenv("TMPDIR", tmp.path().c_str(), 1);
  }
  ~Unpack() override {
    rt.stop();
    if (old_tmp)
      ::setenv("TMPDIR", old_tmp->c_str(), 1);
    else
      ::unsetenv("TMPDIR");
  }
  std::expected<UnpackedFiles, std::string> unpack(bj::array items) {
    return rt.run(unpack_letter_files(rt.executor(), std::move(items)));
  }
  // Staging folders that exist right now.
  std::size_t staged() {
    std::size_t n = 0;
    for (const auto& e : fs::directory_iterator(tmp.path()))
      n += e.path().filename().string().starts_with("corvella-peer-");
    return n;
  }
  corvella::testing::TempDir tmp;
  std::optional<std::string> old_tmp;
  Runtime rt;
};

TEST_F(Unpack, FilesLandBelowTheStagingFolderAndTheLaterOfTwoWins) {
  auto got = unpack(bj::array{item("a/./b//c.txt", "one"), item("/etc/x", "two"), item("a/d", "three"),
                              item("etc/x", "four"), bj::object{{"rel", "empty"}}});
  ASSERT_TRUE(got) << got.error();
  const fs::path top(got->folder);
  EXPECT_EQ(top.parent_path(), tmp.path());
  EXPECT_TRUE(top.filename().string().starts_with("corvella-peer-"));
  EXPECT_EQ(read_text(top / "a/b/c.txt"), "one");
  EXPECT_EQ(read_text(top / "etc/x"), "four");
  EXPECT_EQ(read_text(top / "empty"), "");
  EXPECT_EQ(got->tops, (std::vector<std::string>{(top / "a").string(), (top / "etc").string(),
                                                 (top / "empty").string()}));
}

TEST_F(Unpack, NamesWithControlAndInvisibleCharactersLandAsTheyAre) {
  bj::array items;
  for (const std::string& name : names_with_odd_chars()) items.push_back(item("dir/" + name, name));
  auto got = unpack(std::move(items));
  ASSERT_TRUE(got) << got.error();
  for (const std::string& name : names_with_odd_chars())
    EXPECT_EQ(read_text(fs::path(got->folder) / "dir" / name), name);
}

TEST_F(Unpack, ADamagedListLeavesNoStagingFolder) {
  struct Case {
    bj::array items;
    std::string error;
  } cases[] = {
      {bj::array{item("ok", "x"), item("a/../../evil", "x")}, "bad file name in transfer: a/../../evil"},
      {bj::array{item("c:\\evil", "x")}, "bad file name in transfer: c:\\evil"},
      {bj::array{bj::object{{"b64", "eA=="}}}, "bad file name in transfer: "},
      {bj::array{bj::object{{"rel", "f"}, {"b64", "eA"}}}, "transfer data damaged"},
      {bj::array{item(std::string("key\0.pub", 8), "x")}, "bad file name in transfer: key\\u0000.pub"},
  };
  for (auto& c : cases) {
    auto got = unpack(c.items);
    ASSERT_FALSE(got) << c.error;
    EXPECT_EQ(got.error(), c.error);
  }
  // A file where a folder is needed fails with the file system's words.
  auto clash = unpack(bj::array{item("a", "file"), item("a/b", "x")});
  ASSERT_FALSE(clash);
  EXPECT_FALSE(clash.error().empty());
  EXPECT_EQ(staged(), 0u);
}

}  // namespace
}  // namespace corvella::peer
