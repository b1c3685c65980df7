// The day records' rules, the report and the file, without a network.

#include "app/telemetry_days.hpp"
#include "app/telemetry_file.hpp"
#include "platform/os_release.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace corvella::app::telemetry {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// The stream is a temporary, so the file is flushed and closed before write returns and can be
// read at once.
void write(const TempDir& dir, const std::string& name, const std::string& text) {
  std::ofstream(dir.path() / name, std::ios::binary) << text;
}

DayRecord day(std::string d, bool sent = false, std::uint32_t runs = 1) {
  return DayRecord{.day = std::move(d), .runs = runs, .sent = sent};
}

// n = 30 gives 2025-01-31 and n = 31 gives 2025-02-01; n = 59 would give February 29, which 2025
// does not have. The zero padding makes text order the same as date order.
std::string day_n(int n) {  // 2025-01-01 + n days, n < 59
  const int month = n < 31 ? 1 : 2;
  const int mday = n < 31 ? n + 1 : n - 30;
  char buf[16];
  std::snprintf(buf, sizeof buf, "2025-%02d-%02d", month, mday);
  return buf;
}

std::vector<std::string> days_of(const TelemetryStore& s) {
  std::vector<std::string> out;
  for (const auto& r : s.days) out.push_back(r.day);
  return out;
}

// Two rules apply: delivered records before today go, and at most 30 records stay. The last row is
// given out of order and expects 2025-03-08 in front, so pruning also leaves the days sorted.
TEST(TelemetryRules, PruneKeepsThirtyAndDropsOnlyDeliveredPastDays) {
  const std::string today = "2025-03-10";
  struct Case {
    const char* name;
    std::vector<DayRecord> days;
    std::size_t left;
    std::string first_left;
  } cases[] = {
      {"31 unsent: the oldest goes", {}, 30, day_n(1)},
      {"30 unsent: none goes", {}, 30, day_n(0)},
      {"delivered past days go, delivered today and later stay",
       {day("2025-03-09", true), day("2025-03-10", true), day("2025-03-11", true), day("2025-03-08")},
       3,
       "2025-03-08"},
  };
  // Filled here because the rows need generated dates: 31 records run from day_n(0) to day_n(30),
  // and dropping the oldest leaves day_n(1) in front.
  for (int i = 0; i < 31; ++i) cases[0].days.push_back(day(day_n(i)));
  for (int i = 0; i < 30; ++i) cases[1].days.push_back(day(day_n(i)));
  for (auto& c : cases) {
    TelemetryStore s{.days = c.days};
    prune_days(s, today);
    EXPECT_EQ(s.days.size(), c.left) << c.name;
    ASSERT_FALSE(s.days.empty()) << c.name;
    EXPECT_EQ(s.days.front().day, c.first_left) << c.name;
  }
}

TEST(TelemetryRules, TodaySurvivesThePruneWhenTheClockWentBack) {
  // 31 records dated after "today": making today's record must not drop it.
  TelemetryStore s;
  // Dates run from 2026-01-01 to 2026-01-31; i = 8 still needs the leading zero, i = 9 gives "10".
  for (int i = 0; i < 31; ++i)
    s.days.push_back(day("2026-01-" + std::string(i < 9 ? "0" : "") + std::to_string(i + 1)));
  // The new record sorts before all the others, so a plain "oldest goes" would remove it at once.
  // The returned reference must point at the record after sorting and pruning, which the count
  // added through it proves below.
  auto& r = day_record_for(s, "2025-06-01", {"1.0", "linux", ""});
  r.runs += 1;
  EXPECT_EQ(s.days.size(), 30u);
  EXPECT_EQ(s.days.front().day, "2025-06-01");
  EXPECT_EQ(s.days.front().runs, 1u);
  // The record of the current day among them is what stays beside the 29 newest.
  EXPECT_EQ(s.days[1].day, "2026-01-03");
}

TEST(TelemetryRules, ATouchStampsTheRecordAndMakesItDueAgain) {
  // Starts as already delivered, so the test can show that touching a record clears the mark.
  TelemetryStore s{.days = {DayRecord{.day = "2025-03-10", .locale = "ja", .sent = true}}};
  auto& r = day_record_for(s, "2025-03-10", {"2.0", "linux debian 12", ""});
  EXPECT_FALSE(r.sent);
  EXPECT_EQ(r.version, "2.0");
  EXPECT_EQ(r.os, "linux debian 12");
  EXPECT_EQ(r.locale, "ja") << "an empty locale leaves the record's own";
  // r is not used from here on: a later call may insert a record, which can move the others and
  // leave the reference dangling.
  day_record_for(s, "2025-03-10", {"2.0", "linux debian 12", "ko"});
  EXPECT_EQ(s.days[0].locale, "ko");
  // A new day is sorted into place.
  day_record_for(s, "2025-03-01", {});
  EXPECT_EQ(days_of(s), (std::vector<std::string>{"2025-03-01", "2025-03-10"}));
}

TEST(TelemetryRules, DueDaysNeverIncludeLaterDays) {
  // One record for each outcome, seen from 2025-03-10: the 8th is due, the 9th was delivered, the
  // 10th is due only when the day itself is included, and the 12th lies ahead.
  TelemetryStore s{
      .days = {day("2025-03-08"), day("2025-03-09", true), day("2025-03-10"), day("2025-03-12")}};
  struct Case {
    bool include_day;
    std::vector<std::string> due;
  } cases[] = {{false, {"2025-03-08"}}, {true, {"2025-03-08", "2025-03-10"}}};
  for (const auto& c : cases) {
    // Wrapped in a store only so that days_of can list the dates.
    TelemetryStore copy{.days = unsent_days(s, "2025-03-10", c.include_day)};
    EXPECT_EQ(days_of(copy), c.due) << c.include_day;
  }
}

TEST(TelemetryRules, OnlyUnchangedCopiesAreMarkedSent) {
  TelemetryStore s{.days = {day("2025-03-08"), day("2025-03-09"), day("2025-03-10")}};
  // These copies stand for a report on its way. mark_sent later compares each with the record as
  // it is by then, so whatever was counted in between is not marked as delivered.
  auto copies = unsent_days(s, "2025-03-11", false);
  s.days[1].uptime_min += 1;        // a minute added while in flight
  s.days[2].features["split"] = 1;  // a feature counted while in flight
  mark_sent(s, copies);
  EXPECT_TRUE(s.days[0].sent);
  EXPECT_FALSE(s.days[1].sent);
  EXPECT_FALSE(s.days[2].sent);
  // Version, os and locale do not make a copy different.
  s.days[1].sent = false;
  // Copied again so that it includes the added minute; the locale changed next is then the only
  // difference.
  copies = {s.days[1]};
  s.days[1].locale = "zh";
  mark_sent(s, copies);
  EXPECT_TRUE(s.days[1].sent);
}

TEST(TelemetryRules, ReportHoldsOnlyCountedKnownFeaturesAndACutLocale) {
  // Of the five features two survive: "Split" has the wrong case, "fork" was counted zero times
  // and "made_up" is not a known name. The locale is cut to 16 characters, not bytes; each of
  // these takes three bytes in UTF-8, so 48 bytes remain.
  DayRecord r{.day = "2025-03-07",
              .runs = 2,
              .uptime_min = 75,
              .features = {{"split", 3}, {"Split", 4}, {"fork", 0}, {"made_up", 9}, {"gateway_request", 1}},
              .version = "2.40.3",
              .os = "linux debian 12",
              .locale = "가나다라마바사아자차카타파하가나다라"};  // 18 characters
  EXPECT_EQ(
      report_json(r, "id-1"),
      R"({"installId":"id-1","version":"2.40.3","os":"linux debian 12","locale":"가나다라마바사아자차카타파하가나",)"
      R"("day":"2025-03-07","runs":2,"uptimeMin":75,"features":{"gateway_request":1,"split":3}})");
  // The second argument lands in installId word for word, so a report can be shown with a notice
  // where the id would stand.
  EXPECT_EQ(report_pretty(r, "(made when you choose Send)"),
            "{\n  \"installId\": \"(made when you choose Send)\",\n  \"version\": \"2.40.3\",\n"
            "  \"os\": \"linux debian 12\",\n  \"locale\": \"가나다라마바사아자차카타파하가나\",\n"
            "  \"day\": \"2025-03-07\",\n  \"runs\": 2,\n  \"uptimeMin\": 75,\n"
            "  \"features\": {\n    \"gateway_request\": 1,\n    \"split\": 3\n  }\n}");
  // An empty set of features has to print as {} on its line, not as a pair of braces with a break
  // between.
  r.features.clear();
  EXPECT_TRUE(report_pretty(r, "x").ends_with("\"uptimeMin\": 75,\n  \"features\": {}\n}"));
}

TEST(TelemetryRules, WhatTheServiceTook) {
  // Accepted means the record need not be sent again. In this table that is 200 to 499 except 408
  // and 429; these two, server errors, 0 and -1 leave it due.
  const struct {
    long status;
    bool accepted;
  } cases[] = {{0, false},   {200, true},  {204, true}, {302, true},  {400, true},  {404, true},
               {408, false}, {429, false}, {499, true}, {500, false}, {503, false}, {-1, false}};
  for (const auto& c : cases) EXPECT_EQ(is_accepted(c.status), c.accepted) << c.status;
}

TEST(TelemetryFile, WhatReadsAsEmpty) {
  const std::string good_day = R"({"day":"2025-03-07","runs":1})";
  // A file with one bad part is given up as a whole: where a day repeats a key, nothing of the
  // rest is kept either. The count 4294967296 is 2^32, one more than 32 bits can hold.
  const struct {
    const char* name;
    std::string text;
    bool empty;
  } cases[] = {
      {"fine", R"({"installId":"a","days":[)" + good_day + "]}", false},
      {"days twice", R"({"installId":"a","days":[)" + good_day + R"(],"days":[]})", true},
      {"a key twice inside a day", R"({"days":[{"day":"2025-03-07","day":"2025-03-08"}]})", true},
      {"wrong type", R"({"installId":5,"days":[]})", true},
      {"runs negative", R"({"days":[{"runs":-1}]})", true},
      {"count beyond 32 bits", R"({"days":[{"features":{"split":4294967296}}]})", true},
      {"text after the object", R"({"installId":"a"} x)", true},
      {"not JSON", "installId=a", true},
      {"an array", "[]", true},
  };
  for (const auto& c : cases) {
    // A new directory for each row, so no row can read the file of another.
    TempDir dir;
    write(dir, "telemetry.json", c.text);
    const auto s = load_telemetry(dir.path());
    EXPECT_EQ(s == TelemetryStore{}, c.empty) << c.name;
  }
}

TEST(TelemetryFile, MissingKeysTakeEmptyValuesAndUnknownOnesAreSkipped) {
  TempDir dir;
  write(
      dir, "telemetry.json",
      R"({"extra":[1,{"x":2}],"lastTryDay":"2025-03-07","days":[{"features":{"split":2,"made_up":0},"other":true}]})");
  const auto s = load_telemetry(dir.path());
  EXPECT_FALSE(s.install_id);
  EXPECT_FALSE(s.forget_pending);
  EXPECT_EQ(s.last_try_day, "2025-03-07");
  ASSERT_EQ(s.days.size(), 1u);
  // A zero count and an unknown feature name survive loading; only the report filters them out.
  EXPECT_EQ(s.days[0], (DayRecord{.day = "", .features = {{"made_up", 0}, {"split", 2}}}));
}

TEST(TelemetryFile, SavedFileReadsBackHereAndInPython) {
  TempDir dir;
  // Chosen to strain the writer: a quote and a backslash in the locale, a feature counted zero
  // times, and no last_try_day, which must come out as null and read back as absent.
  TelemetryStore s{.install_id = "0b6c8a4e-7d3f-4c1a-9a57-2f1d3c4b5a69",
                   .days = {DayRecord{.day = "2025-03-07",
                                      .runs = 2,
                                      .uptime_min = 61,
                                      .features = {{"made_up", 0}, {"split", 3}},
                                      .version = "2.40.3",
                                      .os = "linux debian 12",
                                      .locale = "ko \"quoted\" \\",
                                      .sent = true}},
                   .forget_pending = "old-id"};
  save_telemetry(dir.path(), s);
  EXPECT_EQ(load_telemetry(dir.path()), s);
  // The exact text pins key order and spelling, which the round trip alone would not: a key
  // renamed in both the writer and the reader would still pass it.
  EXPECT_EQ(
      store_json(s),
      R"({"installId":"0b6c8a4e-7d3f-4c1a-9a57-2f1d3c4b5a69","days":[{"day":"2025-03-07","runs":2,"uptimeMin":61,)"
      R"("features":{"made_up":0,"split":3},"version":"2.40.3","os":"linux debian 12","locale":"ko \"quoted\" \\",)"
      R"("sent":true}],"lastTryDay":null,"forgetPending":"old-id"})");
  // The script and the path stand in single quotes for the shell, so the Python code uses double
  // quotes only. json.load keeps the order of the file, so list(d) checks the order of the keys
  // too.
  const std::string check =
      "python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); "
      "assert list(d)==[\"installId\",\"days\",\"lastTryDay\",\"forgetPending\"]; "
      "assert d[\"days\"][0][\"features\"]=={\"made_up\":0,\"split\":3}; assert d[\"lastTryDay\"] is None' "
      "'" +
      (dir.path() / "telemetry.json").string() + "'";
  // Python exits with a nonzero status when an assert fails, and also if the file is not valid
  // JSON. The check needs python3 on the PATH.
  EXPECT_EQ(std::system(check.c_str()), 0);

  // Nothing left to keep: the file goes instead of holding an empty store.
  save_telemetry(dir.path(), TelemetryStore{});
  EXPECT_FALSE(fs::exists(dir.path() / "telemetry.json"));
}

TEST(OsText, FromOsRelease) {
  // Quotes of either kind are stripped, and a commented ID is not taken. Without an ID the version
  // is left out as well, since a bare number would say nothing.
  const struct {
    const char* name;
    const char* text;
    const char* os;
  } cases[] = {
      {"debian", "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nID=debian\nVERSION_ID=\"12\"\n",
       "linux debian 12"},
      {"single quotes", "ID='ubuntu'\nVERSION_ID='24.04'\n", "linux ubuntu 24.04"},
      {"rolling release", "ID=arch\n", "linux arch"},
      {"no id", "NAME=Something\nVERSION_ID=1\n", "linux"},
      {"comment and blank lines", "# ID=fake\n\nID=fedora\nVERSION_ID=40\n", "linux fedora 40"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    write(dir, "os-release", c.text);
    EXPECT_EQ(platform::os_text(dir.path() / "os-release"), c.os) << c.name;
  }
  // A file that cannot be opened gives the same plain answer as one without an ID.
  EXPECT_EQ(platform::os_text("/nonexistent/os-release"), "linux");
}

}  // namespace
}  // namespace corvella::app::telemetry
