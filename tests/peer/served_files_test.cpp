// The card of a linked PC's file request lists what is read or written,
// and only one module may stage files for such a request.

#include "peer/remote/served_files.hpp"

#include "support/build_paths.hpp"
#include "support/source_files.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace corvella::peer {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

TEST(CardFileLines, NamedFilesAndFoldersThenTheFilesInsideCountedPastTheListsLength) {
  const auto many = [](std::size_t n) {
    Lines rels;
    for (std::size_t i = 0; i < n; ++i) rels.push_back("logs/" + std::to_string(i) + ".txt");
    return rels;
  };
  const auto listed = [](std::size_t n) {
    Lines out{"/h/logs/"};
    for (std::size_t i = 0; i < std::min(n, kCardFilesListed); ++i)
      out.push_back("logs/" + std::to_string(i) + ".txt");
    if (n > kCardFilesListed) out.push_back("… +" + std::to_string(n - kCardFilesListed) + " more");
    return out;
  };
  const struct {
    const char* what;
    Lines tops, rels, lines;
  } cases[] = {
      {"one file", {"/h/a.txt"}, {"a.txt"}, {"/h/a.txt"}},
      {"a folder found by its files", {"/h/odd"}, {"odd/c\nd.txt"}, {"/h/odd/", "odd/c\nd.txt"}},
      {"a folder already marked", {"odd/"}, {"odd/x"}, {"odd/", "odd/x"}},
      {"a file whose name starts like a folder's",
       {"/h/odd", "/h/odd.txt"},
       {"odd.txt", "odd/x"},
       {"/h/odd/", "/h/odd.txt", "odd/x"}},
      {"just at the length", {"/h/logs"}, many(kCardFilesListed), listed(kCardFilesListed)},
      {"one past the length", {"/h/logs"}, many(kCardFilesListed + 1), listed(kCardFilesListed + 1)},
      {"far past the length", {"/h/logs"}, many(3 * kCardFilesListed), listed(3 * kCardFilesListed)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(card_file_lines(c.tops, c.rels), c.lines);
  }
}

std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Staging reads files for a letter; for a linked PC's fetch only the module
// that resolves the asked paths and builds the card from the staged list may
// do it, and the requests module stages only this PC's own pane's files for a
// send. A new caller of the staging is a new road past the card.
TEST(ServedFilesSources, OnlyTheServedFilesModuleStagesFilesForALinkedPcsRequest) {
  const fs::path src = corvella::testing::source_dir() / "src";
  const std::regex call(R"(\bstage_files(_for_pc)?\s*\()");
  const std::set<std::string> allowed{
      "coord/coord_env.hpp",    // the environment's declaration
      "coord/desktop_env.cpp",  // the desktop's staging
      "transfer/staging.hpp",   // the staging itself
      "transfer/staging.cpp",
      "peer/remote/served_files.cpp",  // a linked PC's fetch
      "peer/remote/requests.cpp",      // this PC's own pane's send
  };
  std::set<std::string> found;
  corvella::testing::walk_src({".cpp", ".hpp"}, [&](const corvella::testing::SourceFile& f) {
    if (std::regex_search(f.text, call)) found.insert(f.rel);
  });
  for (const auto& f : found) EXPECT_TRUE(allowed.contains(f)) << f << " stages files for a letter";
  EXPECT_TRUE(found.contains("peer/remote/served_files.cpp"));
  // The requests module's only staging is the send of this PC's own files.
  const std::string requests = read_text(src / "peer/remote/requests.cpp");
  const auto uses =
      std::distance(std::sregex_iterator(requests.begin(), requests.end(), call), std::sregex_iterator());
  EXPECT_EQ(uses, 1) << "requests.cpp stages files outside the send of its own pane";
  EXPECT_NE(requests.find("stage_fetch("), std::string::npos);
}

}  // namespace
}  // namespace corvella::peer
