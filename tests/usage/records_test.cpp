// Usage records: de-duplication hash, timestamps, day keys, project labels.

#include "support/build_paths.hpp"
#include "usage/day_key.hpp"
#include "usage/dedup_key.hpp"
#include "usage/project_label.hpp"
#include "usage/readers.hpp"
#include "usage/siphash.hpp"
#include "usage/timestamp.hpp"

#include <gtest/gtest.h>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

namespace corvella::usage {
namespace {

// Two lower-case digits for each byte, so that binary messages, zero bytes included, can travel as
// command-line arguments.
std::string hex_of(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  // The bytes have to be unsigned: where char is signed, 0xff would be -1 and the shift below
  // would give a negative index into kHex.
  for (unsigned char c : bytes) {
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 0xf]);
  }
  return out;
}

// Hashes `messages` with the Python reference beside this test.
std::vector<std::uint64_t> reference_hashes(int c, int d, std::uint64_t k0, std::uint64_t k1,
                                            const std::vector<std::string>& messages) {
  // The script takes its arguments in this order: the two round counts, the two key halves in
  // decimal, then the messages in hex.
  std::string cmd = "python3 " + (corvella::testing::source_dir() / "tests/usage/siphash_ref.py").string() +
                    " " + std::to_string(c) + " " + std::to_string(d) + " " + std::to_string(k0) + " " +
                    std::to_string(k1);
  // The quotes keep the empty message as an argument of its own; without them its hash would be
  // left out and the later results would move up by one.
  for (const auto& m : messages) cmd += " '" + hex_of(m) + "'";
  std::vector<std::uint64_t> out;
  // A failed start gives an empty vector, and so does a script that prints nothing. The caller has
  // to compare the count before it indexes the result.
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char line[64];
  while (std::fgets(line, sizeof line, p)) out.push_back(std::strtoull(line, nullptr, 16));
  pclose(p);
  return out;
}

TEST(SipHash, PaperVectorsFor24) {
  std::string key_msg;
  // The key is the bytes 00 to 0f read as two little-endian words, which puts byte 00 lowest in k0
  // and byte 08 lowest in k1.
  const std::uint64_t k0 = 0x0706050403020100ull, k1 = 0x0f0e0d0c0b0a0908ull;
  const struct {
    std::size_t len;
    std::uint64_t hash;
  } cases[] = {{0, 0x726fdb47dd0e0e31ull}, {1, 0x74f839c593dc67fdull}, {15, 0xa129ca6149be45e5ull}};
  for (const auto& c : cases) {
    std::string msg;
    // The message is the bytes 00, 01, 02 and so on. Length 15 is one full 8-byte word and a
    // remainder of 7, the longest remainder there is.
    for (std::size_t i = 0; i < c.len; ++i) msg.push_back(static_cast<char>(i));
    EXPECT_EQ(siphash(msg, k0, k1, 2, 4), c.hash) << c.len;
  }
}

TEST(SipHash, OneThreeMatchesIndependentImplementation) {
  std::vector<std::string> messages;
  // Lengths 0 to 40 cover each remainder modulo 8 with up to five full words before it.
  for (std::size_t n = 0; n <= 40; ++n) {
    std::string m;
    // The values wrap modulo 256 and pass 0x7f early (i = 4 gives 159), so a hash that
    // sign-extends its input bytes would differ from the reference.
    for (std::size_t i = 0; i < n; ++i) m.push_back(static_cast<char>(i * 37 + 11));
    messages.push_back(m);
  }
  std::string key_stream(16, '\0');
  key_stream[8] = 2;
  // The same layout that the de-duplication key hashes: 16 bytes of header, then two parts of 6
  // bytes each, 28 in all.
  messages.push_back(key_stream + "msg_1\xff" + "req_1\xff");
  for (const auto& [k0, k1] :
       {std::pair<std::uint64_t, std::uint64_t>{0, 0}, {0x0706050403020100ull, 0x0f0e0d0c0b0a0908ull}}) {
    // One Python process hashes the whole list for a key pair, so the results come back in the
    // order of the messages.
    const auto want = reference_hashes(1, 3, k0, k1, messages);
    ASSERT_EQ(want.size(), messages.size()) << "python3 reference did not run";
    for (std::size_t i = 0; i < messages.size(); ++i)
      EXPECT_EQ(siphash13(messages[i], k0, k1), want[i]) << "message " << i;
  }
}

// 0 stands for "no key". It is the answer only when the parts are empty altogether; one part with
// text, in either place, is enough for a real key.
TEST(DedupKey, EmptyPartsGiveNoKey) {
  EXPECT_EQ(usage_dedup_key(kClaude, {"", ""}), 0u);
  EXPECT_EQ(usage_dedup_key(kOpencode, {""}), 0u);
  EXPECT_NE(usage_dedup_key(kGemini, {"", "m1"}), 0u);
  EXPECT_NE(usage_dedup_key(kClaude, {"msg_1", ""}), 0u);
}

TEST(DedupKey, HashesKindCountAndTerminatedParts) {
  // The header is two 8-byte fields: the kind, zero for kClaude, and the number of parts as a
  // little-endian integer, hence the 2 at byte 8.
  std::string stream(16, '\0');
  stream[8] = 2;
  // The 0xff ends each part; without it "ab", "c" and "a", "bc" would both hash "abc". A hex
  // escape in a literal takes as many hex digits as follow, so this one stops only because "r" is
  // not a digit.
  stream += "msg_1\xffreq_1\xff";
  EXPECT_EQ(usage_dedup_key(kClaude, {"msg_1", "req_1"}), siphash13(stream));
  // Kind and part boundaries both separate keys.
  EXPECT_NE(usage_dedup_key(kClaude, {"ab", "c"}), usage_dedup_key(kClaude, {"a", "bc"}));
  EXPECT_NE(usage_dedup_key(kClaude, {"a", "b"}), usage_dedup_key(kGemini, {"a", "b"}));
}

// A text needs a time and a zone, and its fraction is cut to milliseconds, not rounded. An integer
// counts as seconds up to 100000000000 and as milliseconds above that. The comparison is on the
// value and not on its size, so negative numbers are seconds: -5 gives -5000. Numbers with a
// fraction are refused.
TEST(UsageTimestamp, TextAndNumberForms) {
  const std::int64_t instant = 1735787045000;  // 2025-01-02T03:04:05Z
  const struct {
    boost::json::value in;
    std::optional<std::int64_t> want;
  } cases[] = {
      {"2025-01-02T03:04:05Z", instant},
      {"2025-01-02 03:04:05+00:00", instant},
      {"2025-01-02t03:04:05 UTC", instant},
      {"2025-01-02T03:04:05utc", instant},
      {"2025-01-02T03:04:05z  \n", instant},
      {"2025-01-02T12:04:05+09:00", instant},
      {"2025-01-01T22:04:05-05:00", instant},
      {"2025-01-02T03:04:05.123456789Z", instant + 123},
      {"2025-01-02T03:04:05.9999Z", instant + 999},
      {"1969-12-31T23:59:59.5Z", -500},
      {"2024-02-29T00:00:00Z", 1709164800000},
      {"2023-02-29T00:00:00Z", std::nullopt},
      {"2025-01-02T24:00:00Z", std::nullopt},
      {"2025-01-02T03:04:05", std::nullopt},
      {"2025-01-02", std::nullopt},
      {"2025-01-02T03:04:05.Z", std::nullopt},
      {"2025-01-02T03:04:05Z x", std::nullopt},
      {"", std::nullopt},
      {std::int64_t{1735787045}, instant},
      {std::int64_t{1735787045000}, instant},
      {std::int64_t{100000000000}, std::int64_t{100000000000000}},
      {std::int64_t{100000000001}, std::int64_t{100000000001}},
      {std::int64_t{-5}, std::int64_t{-5000}},
      {std::int64_t{INT64_MIN}, std::nullopt},  // seconds beyond 64-bit milliseconds
      {std::uint64_t{18446744073709551615ull}, std::nullopt},
      {1735787045.5, std::nullopt},
      {nullptr, std::nullopt},
      {true, std::nullopt},
      {boost::json::array{1}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_usage_ts(c.in), c.want) << boost::json::serialize(c.in);
}

// TZ belongs to the whole process, so the zone a test sets has to be undone afterwards or later
// tests would see other day keys.
class DayKey : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    // Copied, because a later setenv may invalidate what getenv returned. An unset TZ is kept
    // apart from an empty one, since the two can mean different zones.
    saved_ = tz ? std::optional<std::string>(tz) : std::nullopt;
  }
  void TearDown() override {
    if (saved_)
      setenv("TZ", saved_->c_str(), 1);
    else
      unsetenv("TZ");
    // The C library keeps its own zone data, which follows the restored variable only after this
    // call.
    tzset();
  }
  // Takes POSIX zone strings, whose sign is reversed: "JST-9" is nine hours ahead of UTC. They
  // carry their own rules and need no zone files on the machine.
  static void use_zone(const char* tz) {
    setenv("TZ", tz, 1);
    tzset();
  }

 private:
  std::optional<std::string> saved_;
};

TEST_F(DayKey, FollowsTheLocalZoneAndItsDaylightSaving) {
  const std::int64_t late_utc = 1735772400000;  // 2025-01-01T23:00:00Z
  use_zone("UTC0");
  EXPECT_EQ(usage_day(late_utc), "2025-01-01");
  // One millisecond before the epoch. Dividing towards zero would make it second 0 and the day
  // 1970-01-01.
  EXPECT_EQ(usage_day(-1), "1969-12-31");
  use_zone("JST-9");
  // 23:00Z plus nine hours is 08:00 on the next day.
  EXPECT_EQ(usage_day(late_utc), "2025-01-02");
  // New York: 03:30Z is the previous evening in winter (UTC-5) and in
  // summer (UTC-4); 04:30Z is past midnight only in summer.
  use_zone("EST5EDT,M3.2.0,M11.1.0");
  EXPECT_EQ(usage_day(1736134200000), "2025-01-05");  // 2025-01-06T03:30:00Z
  EXPECT_EQ(usage_day(1751772600000), "2025-07-05");  // 2025-07-06T03:30:00Z
  EXPECT_EQ(usage_day(1736137800000), "2025-01-05");  // 2025-01-06T04:30:00Z
  EXPECT_EQ(usage_day(1751776200000), "2025-07-06");  // 2025-07-06T04:30:00Z
}

// A folder holds itself and what follows it after a slash, so "/w/application" is outside "/w/app"
// although the text begins alike. A folder that is empty or made up of slashes holds nothing;
// otherwise "/" would claim every absolute path.
TEST(PathIsUnder, SlashRuleAndExactCase) {
  const struct {
    const char* path;
    const char* folder;
    bool under;
  } cases[] = {
      {"/w/app/src", "/w/app/", true},
      {"/w/app", "/w/app", true},
      {"\\w\\app\\src", "/w/app", true},
      {"/w/application", "/w/app", false},
      {"/w/App/src", "/w/app", false},  // folders differ by case here
      {"/w/app", "/", false},
      {"/w/app", "", false},
      {"/w/app", "\\\\", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(path_is_under(c.path, c.folder), c.under) << c.path << " in " << c.folder;
  EXPECT_EQ(normalize_path_slashes("C:\\Work\\App\\//"), "C:/Work/App");
}

// The order of the list decides, not the closest match: "/w/App/sub/x" gets "/w/App" although
// "/w/App/sub" is listed too. Labels lose their trailing slashes, except "//", which would have
// nothing left.
TEST(ProjectLabel, FirstContainingFolderElseTheFolderItself) {
  const std::vector<std::string> projects = {"/w/App/", "/w/App/sub", "/w/other"};
  const GeminiProjectHashes none;
  const struct {
    const char* project;
    const char* label;
  } cases[] = {
      {"/w/App/src", "/w/App"},
      {"/w/App/sub/x", "/w/App"},
      {"\\w\\App\\src", "/w/App"},
      {"/w/Application", "/w/Application"},
      {"/w/app/src", "/w/app/src"},
      {"/w/elsewhere//", "/w/elsewhere"},
      {"//", "//"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(project_label(c.project, projects, none), c.label) << c.project;
  EXPECT_EQ(project_label("/w/x", {}, none), "/w/x");
}

TEST(ProjectLabel, GeminiMarkerIsLookedUpByHash) {
  const std::vector<std::string> projects = {"/w/App"};
  const auto hashes = gemini_project_hashes(projects);
  // The folder name Gemini gives the project: SHA-256 hex of its path.
  const std::string name = "abd01373c14cb90fb85df0279fc695f4ebe2c1e0b87f70371fbe2e4c9f24a8aa";
  ASSERT_TRUE(hashes.contains(name));
  // The marker itself is not shown as a label: a hash that cannot be traced to a listed folder
  // gives an empty one, as the next two checks show.
  EXPECT_EQ(project_label(std::string(kGeminiProjectMarker) + name, projects, hashes), "/w/App");
  EXPECT_EQ(project_label(std::string(kGeminiProjectMarker) + name, {}, {}), "");
  EXPECT_EQ(project_label(std::string(kGeminiProjectMarker) + "unknown", projects, hashes), "");
}

}  // namespace
}  // namespace corvella::usage
