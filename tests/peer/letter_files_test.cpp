// Files that arrive inside a letter land only below a fresh staging folder,
// whatever their names say, and a damaged list leaves nothing behind.

#include "peer/remote/letter_files.hpp"

#include "common/base64.hpp"
#include "ssh/peers.hpp"
#include "ssh/runtime.hpp"
#include "support/temp_dir.hpp"

#include <cstdlib>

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
      {"a/b\tc", std::nullopt},
      {"x\u202Egpj.exe", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(letter_file_parts(c.rel), c.parts) << c.rel;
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
  EXPECT_EQ(got->tops, (std::vector<std::string>{(top / "a").string(), (top / "etc").string(), (top / "empty").string()}));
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
