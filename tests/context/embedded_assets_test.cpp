/*
 * Looks requests up in embedded asset tables and checks which entry answers, which content type it
 * has and whether its stored stream expands to the right bytes. Two parameterised suites go
 * through resolve(), which yields either a pointer to an entry or an error text. The folder
 * comparison walks entries() and read() instead, once for the fixture and once for the real web
 * build. The failure tests work on an AlteredTable, a private copy, so that removing or damaging
 * an entry doesn't touch the table the other tests use.
 */
#include "context/embedded_assets.hpp"
#include "context/web_assets.hpp"
#include "fixture.hpp"
#include "support/build_paths.hpp"
#include "support/param_name.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <vector>

namespace corvella::context {
namespace {

namespace fs = std::filesystem;
using testing::fixture_asset_table;

// The request is what a window would ask for; the key is the path of the table entry that must
// answer it.
struct ResolveCase {
  std::string_view request;
  std::string_view key;
};

class ResolveTest : public ::testing::TestWithParam<ResolveCase> {};

TEST_P(ResolveTest, FindsTheEntryThatAnswers) {
  const EmbeddedAssets assets(fixture_asset_table());
  const auto entry = assets.resolve(GetParam().request);
  // The assertion has to come first, because the line after it reads through the result, which
  // holds no entry on failure.
  ASSERT_TRUE(entry) << entry.error();
  EXPECT_EQ((*entry)->path, GetParam().key);
}

INSTANTIATE_TEST_SUITE_P(Fallbacks, ResolveTest,
                         ::testing::Values(
                             // The root and the window addresses all reach the entry page.
                             ResolveCase{"", "/index.html"}, ResolveCase{"/", "/index.html"},
                             ResolveCase{"/index.html", "/index.html"},
                             ResolveCase{"index.html?assistant=1", "/index.html"},
                             ResolveCase{"/index.html?review=1", "/index.html"},
                             ResolveCase{"/index.html?sftp=9f2c-41d0#top", "/index.html"},
                             // Exact keys win; then name + ".html"; then name + "/index.html".
                             ResolveCase{"/assets/app-Ab12Cd34.js", "/assets/app-Ab12Cd34.js"},
                             ResolveCase{"/assets/app-Ab12Cd34.js?v=2", "/assets/app-Ab12Cd34.js"},
                             ResolveCase{"/page", "/page.html"}, ResolveCase{"/docs", "/docs/index.html"},
                             ResolveCase{"/docs/", "/docs/index.html"},
                             // Escapes are decoded before the lookup.
                             ResolveCase{"/assets/name%20with%20space.txt", "/assets/name with space.txt"},
                             ResolveCase{"/assets/%E6%97%A5%E6%9C%AC.txt", "/assets/日本.txt"},
                             // Anything unknown is answered by the entry page, never an error.
                             ResolveCase{"/assets/missing-12345678.js", "/index.html"},
                             ResolveCase{"/no/such/route", "/index.html"},
                             ResolveCase{"/../index.html/..", "/index.html"},
                             ResolveCase{"/assets/%zz.js", "/index.html"}),
                         [](const auto& info) {
                           // The empty request and "/" contain no letter or digit to build a test
                           // name from, so a word stands in for each.
                           const auto request = info.param.request;
                           return corvella::testing::param_name(info.index, request.empty()  ? "empty"
                                                                            : request == "/" ? "slash"
                                                                                             : request);
                         });

struct TypeCase {
  std::string_view request;
  std::string_view content_type;
};

class ContentTypeTest : public ::testing::TestWithParam<TypeCase> {};

TEST_P(ContentTypeTest, ComesFromTheExtension) {
  const EmbeddedAssets assets(fixture_asset_table());
  const auto entry = assets.resolve(GetParam().request);
  ASSERT_TRUE(entry) << entry.error();
  EXPECT_EQ((*entry)->content_type, GetParam().content_type);
}

INSTANTIATE_TEST_SUITE_P(
    Extensions, ContentTypeTest,
    ::testing::Values(TypeCase{"/index.html", "text/html"},
                      TypeCase{"/assets/app-Ab12Cd34.js", "text/javascript"},
                      TypeCase{"/assets/app-Ab12Cd34.css", "text/css"},
                      TypeCase{"/fonts/ui.woff2", "font/woff2"}, TypeCase{"/logo.svg", "image/svg+xml"},
                      TypeCase{"/locales/en.json", "application/json"}, TypeCase{"/empty.txt", "text/plain"},
                      TypeCase{"/blob.xyz", "application/octet-stream"},
                      // A missing script gets the entry page, typed as HTML.
                      TypeCase{"/assets/missing-12345678.js", "text/html"}),
    [](const auto& info) { return corvella::testing::param_name(info.index, info.param.request); });

// Every entry must decompress to exactly the bytes of the folder it was
// built from, and every file of that folder must be in the table.
void expect_table_matches_folder(const AssetTable& table, const fs::path& folder) {
  const EmbeddedAssets assets(table);
  std::set<std::string> on_disk;
  for (const auto& item : fs::recursive_directory_iterator(folder)) {
    // Builds the key in the table's form: a leading slash, then the path below the folder with
    // forward slashes, as in /assets/app-Ab12Cd34.js. Directories are skipped, as the table holds
    // files only.
    if (item.is_regular_file()) on_disk.insert("/" + item.path().lexically_relative(folder).generic_string());
  }
  std::set<std::string> embedded;
  for (const auto& entry : assets.entries()) {
    embedded.emplace(entry.path);
    const auto bytes = assets.read(entry);
    // In this helper a failed assertion returns from the helper alone, so the remaining entries
    // and the comparison of the two sets are skipped.
    ASSERT_TRUE(bytes) << bytes.error();
    // relative_path() drops the key's leading slash. Without that, joining an absolute path to the
    // folder would throw the folder away and read from the root of the file system.
    EXPECT_EQ(*bytes, testing::read_bytes(folder / fs::path(entry.path).relative_path())) << entry.path;
  }
  // Comparing whole sets catches both a file that was not embedded and an entry with no file
  // behind it.
  EXPECT_EQ(embedded, on_disk);
}

TEST(EmbeddedAssets, FixtureEntriesDecompressToTheFilesOnDisk) {
  expect_table_matches_folder(fixture_asset_table(), testing::fixture_site());
}

// Reads web/dist as it is when the test runs, so a front-end rebuilt after the table was embedded
// fails here.
TEST(EmbeddedAssets, WebBuildEntriesDecompressToTheFilesOnDisk) {
  expect_table_matches_folder(web_asset_table(), corvella::testing::source_dir() / "web" / "dist");
}

TEST(EmbeddedAssets, WebBuildHasTheEntryPage) {
  const EmbeddedAssets assets(web_asset_table());
  // Uses find(), which returns null for an unknown key, because resolve() would bring in its
  // fallbacks and is not what this test asks about.
  const auto* entry = assets.find("/index.html");
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->content_type, "text/html");
}

// A table copied from the fixture, for damaging one part of it.
struct AlteredTable {
  // The table refers to this vector's storage, so a change made to an entry in place shows through
  // the table. A change in the number of entries needs table.entries to be assigned again.
  std::vector<AssetEntry> entries;
  AssetTable table;

  // The range's two ends come from separate calls, which is valid only because
  // fixture_asset_table() returns a reference to one and the same table. The other table fields
  // are taken over unchanged; only the entries are redirected to the copy.
  AlteredTable() : entries(fixture_asset_table().entries.begin(), fixture_asset_table().entries.end()) {
    table = fixture_asset_table();
    table.entries = entries;
  }
  // The key must exist in the copy, as the search result is dereferenced without a check.
  AssetEntry& entry(std::string_view key) { return *std::ranges::find(entries, key, &AssetEntry::path); }
};

TEST(EmbeddedAssets, WithoutAnEntryPageUnknownPathsFail) {
  AlteredTable altered;
  std::erase_if(altered.entries, [](const AssetEntry& e) { return e.path == "/index.html"; });
  // Erasing shortened the vector, so the table has to take up its new length.
  altered.table.entries = altered.entries;
  const EmbeddedAssets assets(altered.table);

  const auto missing = assets.resolve("/no/such/route");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("asset not found"), std::string::npos) << missing.error();
  // The root fails too, since the page that would answer it is the one removed.
  EXPECT_FALSE(assets.resolve("/"));
  // Files that exist are still served.
  EXPECT_TRUE(assets.resolve("/logo.svg"));
}

TEST(EmbeddedAssets, DamagedDataIsAnErrorNotAShortFile) {
  struct Damage {
    const char* what;
    void (*apply)(AssetEntry&);
  };
  // Each case breaks one field of an otherwise good entry. The two size cases leave the stream
  // whole, so only a comparison with the recorded size can catch them. std::size_t(-8) lies eight
  // below the point where the type wraps, so adding a compressed size of eight or more gives a
  // small number; a bounds check that merely adds the two would let it through.
  const Damage damages[] = {
      {"recorded size too large", [](AssetEntry& e) { e.size += 1; }},
      {"recorded size too small", [](AssetEntry& e) { e.size -= 1; }},
      {"stream cut short", [](AssetEntry& e) { e.compressed_size -= 4; }},
      {"stream starts elsewhere", [](AssetEntry& e) { e.offset += 3; }},
      {"outside the blob", [](AssetEntry& e) { e.offset = std::size_t(-8); }},
  };
  for (const auto& damage : damages) {
    // A new copy for each case keeps one damage from adding to the next.
    AlteredTable altered;
    damage.apply(altered.entry("/assets/app-Ab12Cd34.js"));
    const EmbeddedAssets assets(altered.table);
    const auto bytes = assets.read(*assets.find("/assets/app-Ab12Cd34.js"));
    ASSERT_FALSE(bytes) << damage.what;
    // The error has to name the file, so that a damaged build can be traced to one entry.
    EXPECT_NE(bytes.error().find("/assets/app-Ab12Cd34.js"), std::string::npos) << bytes.error();
  }
}

}  // namespace
}  // namespace corvella::context
