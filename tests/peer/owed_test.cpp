// The owed clean-ups file: its pretty text, its strict reader, and a file
// that cannot be read, which is kept aside rather than lost.

#include "peer/owed.hpp"

#include "common/set_aside.hpp"

#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace corvella::peer {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

class OwedFile : public ::testing::Test {
 protected:
  void put(const std::string& text) { std::ofstream(file, std::ios::binary) << text; }

  corvella::testing::TempDir dir;
  fs::path file = dir.path() / "data" / "peers-cleanup.json";
  OwedCleanups owed{file};
};

TEST_F(OwedFile, AnEntryIsAddedOnceWrittenServerFirstAndRemovedToAnEmptyList) {
  owed.add("", "L1");
  EXPECT_FALSE(fs::exists(file));
  owed.add("s1", "L1");
  owed.add("s1", "L1");
  owed.add("s2", "L2");
  EXPECT_EQ(slurp(file),
            "[\n  {\n    \"serverId\": \"s1\",\n    \"link\": \"L1\"\n  },\n"
            "  {\n    \"serverId\": \"s2\",\n    \"link\": \"L2\"\n  }\n]");
  owed.remove("s1", "L2");
  EXPECT_EQ(owed.read().size(), 2u);
  owed.remove("s1", "L1");
  owed.remove("s2", "L2");
  EXPECT_EQ(slurp(file), "[]");
}

struct ReadCase {
  const char* name;
  const char* text;
  std::vector<Owed> list;
};

class OwedReads : public OwedFile, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(OwedReads, AsAWholeOrNotAtAll) {
  fs::create_directories(file.parent_path());
  put(GetParam().text);
  EXPECT_EQ(owed.read(), GetParam().list);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OwedReads,
    ::testing::Values(ReadCase{"Objects", R"([{"link":"L1","serverId":"s1","more":3}])", {{"s1", "L1"}}},
                      ReadCase{"Positional",
                               R"([["s1","L1"],{"serverId":"s2","link":"L2"}])",
                               {{"s1", "L1"}, {"s2", "L2"}}},
                      ReadCase{"MissingKey", R"([{"serverId":"s1","link":"L1"},{"serverId":"s2"}])", {}},
                      ReadCase{"TwiceTheKey", R"([{"serverId":"s1","serverId":"s1","link":"L1"}])", {}},
                      ReadCase{"ThreeValues", R"([["s1","L1","x"]])", {}},
                      ReadCase{"NotText", R"([{"serverId":1,"link":"L1"}])", {}},
                      ReadCase{"NotAList", R"({"serverId":"s1","link":"L1"})", {}},
                      ReadCase{"TrailingText", R"([] x)", {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(OwedFile, ABrokenFileIsSetAsideBeforeTheNextWrite) {
  fs::create_directories(file.parent_path());
  const std::string broken = R"([{"serverId":"s1","link":"L1"},)";
  put(broken);
  EXPECT_TRUE(owed.read().empty());
  // Reading alone changes nothing on disk.
  EXPECT_EQ(slurp(file), broken);
  (void)common::take_set_aside();
  owed.add("s2", "L2");
  EXPECT_EQ(slurp(file.string() + ".bad"), broken);
  EXPECT_EQ(common::take_set_aside(), std::vector<std::string>{file.string() + ".bad"})
      << "named to the person";
  EXPECT_EQ(owed.read(), (std::vector<Owed>{{"s2", "L2"}}));
  owed.add("s3", "L3");
  EXPECT_TRUE(common::take_set_aside().empty()) << "a file that reads is not set aside";
}

}  // namespace
}  // namespace corvella::peer
