#include "common/set_aside.hpp"

#include "support/source_files.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace corvella::common {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(SetAside, RenamesBesideReplacingAnOlderOneAndNamesItOnce) {
  corvella::testing::TempDir dir{"corvella-set-aside"};
  const fs::path file = dir.path() / "store.json";
  std::ofstream(file) << "[broken";
  std::ofstream(file.string() + ".bad") << "older";
  (void)take_set_aside();
  int told = 0;
  on_set_aside([&] { ++told; });

  auto aside = set_aside(file);
  ASSERT_TRUE(aside.has_value()) << aside.error();
  EXPECT_EQ(*aside, fs::path(file.string() + ".bad"));
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(slurp(*aside), "[broken");
  EXPECT_EQ(told, 1) << "an open window is told";
  EXPECT_EQ(take_set_aside(), std::vector<std::string>{aside->string()});
  EXPECT_TRUE(take_set_aside().empty()) << "each file is named once";

  // A file that cannot be moved is not named as set aside.
  auto failed = set_aside(dir.path() / "missing.json");
  ASSERT_FALSE(failed.has_value());
  EXPECT_NE(failed.error().find("missing.json.bad"), std::string::npos) << failed.error();
  EXPECT_TRUE(take_set_aside().empty());
  EXPECT_EQ(told, 1);
  on_set_aside(nullptr);
}

// Every store sets its files aside through set_aside, which names them:
// a rename to ".bad" written anywhere else would do it without a word.
TEST(SetAside, IsTheOnlyPlaceThatNamesTheBadSuffix) {
  std::vector<std::string> others;
  corvella::testing::walk_src({".cpp", ".hpp"}, [&](const corvella::testing::SourceFile& f) {
    if (f.path.filename() == "set_aside.cpp") return;
    if (f.text.find("\".bad\"") != std::string::npos) others.push_back(f.path.string());
  });
  EXPECT_TRUE(others.empty()) << "first: " << (others.empty() ? "" : others.front());
}

}  // namespace
}  // namespace corvella::common
