// The walk every lint of the tree goes by: it hands over the files it is
// asked for, in one order, with their bytes, and a walk that finds nothing
// fails the test instead of letting its rule hold of an empty tree.

#include "support/source_files.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace corvella::testing {
namespace {

namespace fs = std::filesystem;

void write(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

std::vector<std::pair<std::string, std::string>> walked(const fs::path& folder,
                                                        const std::vector<std::string>& extensions,
                                                        const std::set<std::string>& skipped = {}) {
  std::vector<std::pair<std::string, std::string>> out;
  walk_sources(folder, extensions, skipped, [&](const SourceFile& f) {
    EXPECT_EQ(f.path, folder / f.rel);
    out.emplace_back(f.rel, f.text);
  });
  return out;
}

TEST(SourceFiles, HandsOverTheAskedFilesInTheOrderOfTheirPaths) {
  TempDir dir("source-files");
  const fs::path top = dir.path() / "src";
  write(top / "b/z.cpp", "z");
  write(top / "a.hpp", std::string("a\0b\r\n", 5));
  write(top / "b/sub/y.cpp", "y");
  write(top / "b/notes.txt", "not a source");
  write(top / "run", "#!/bin/sh\n");
  write(top / "node_modules/pkg/x.cpp", "theirs");
  write(top / "b/node_modules/w.cpp", "theirs too");

  using Walked = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(walked(top, {".cpp", ".hpp"}, {"node_modules"}),
            (Walked{{"a.hpp", std::string("a\0b\r\n", 5)}, {"b/sub/y.cpp", "y"}, {"b/z.cpp", "z"}}));
  EXPECT_EQ(walked(top, {""}), (Walked{{"run", "#!/bin/sh\n"}})) << "\"\" asks for the files without one";
  EXPECT_EQ(walked(top, {".cpp"}).size(), 4U) << "no folder is left out unless asked";
}

TEST(SourceFiles, AWalkThatFindsNothingFails) {
  TempDir dir("source-files");
  EXPECT_NONFATAL_FAILURE(walked(dir.path() / "moved", {".cpp"}), "no folder to scan");
  EXPECT_NONFATAL_FAILURE(walked(dir.path(), {".cpp"}), "no file to scan");
  write(dir.path() / "README.md", "words");
  write(dir.path() / "node_modules/x.cpp", "theirs");
  EXPECT_NONFATAL_FAILURE(walked(dir.path(), {".cpp"}, {"node_modules"}), "no file to scan");
}

}  // namespace
}  // namespace corvella::testing
