/*
 * Checks how an update feed's text becomes a release for linux-x86_64, how versions are ordered
 * and how an endpoint address is filled in. The functions under test take plain strings, so
 * nothing here needs a network or a file. Refusals are matched by a part of their message, which
 * ties these tests to the wording of the errors.
 */
#include "update/feed.hpp"

#include <gtest/gtest.h>

namespace corvella::update {
namespace {

// Carries a second platform as well, so a parser that took the wrong entry would return x.msi and
// S2.
const std::string kGood = R"({"version":"2.41.0","notes":"Faster panes","pub_date":"2026-12-01",
  "platforms":{"linux-x86_64":{"url":"https://dl.example/corvella_2.41.0_amd64.deb","signature":"SIG"},
               "windows-x86_64":{"url":"https://dl.example/x.msi","signature":"S2"}}})";

TEST(UpdateFeed, ReadsThisPlatformsRelease) {
  auto r = parse_feed(kGood);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->version, "2.41.0");
  EXPECT_EQ(r->notes, "Faster panes");
  EXPECT_EQ(r->url, "https://dl.example/corvella_2.41.0_amd64.deb");
  EXPECT_EQ(r->signature, "SIG");
}

TEST(UpdateFeed, RefusesFeedsItCannotTrustOrUse) {
  // A repeated `version` is refused outright, so neither 2.41.0 nor 9.9.9 wins.
  const std::pair<const char*, const char*> cases[] = {
      {"[]", "not a JSON object"},
      {"{\"version\":", "update feed: "},
      {R"({"notes":"x","platforms":{}})", "missing field `version`"},
      {R"({"version":2,"platforms":{}})", "`version` is not a string"},
      {R"({"version":"next","platforms":{}})", "is not a version"},
      {R"({"version":"2.41","platforms":{}})", "is not a version"},
      {R"({"version":"2.41.0"})", "missing object `platforms`"},
      {R"({"version":"2.41.0","platforms":{"windows-x86_64":{"url":"https://a/b","signature":"s"}}})",
       "no release for linux-x86_64"},
      {R"({"version":"2.41.0","platforms":{"linux-x86_64":{"url":"http://a/b.deb","signature":"s"}}})",
       "not https"},
      {R"({"version":"2.41.0","platforms":{"linux-x86_64":{"url":"https://a/b.deb"}}})",
       "missing field `signature`"},
      {R"({"version":"2.41.0","version":"9.9.9","platforms":{}})", "duplicate field `version`"},
  };
  for (const auto& [body, error] : cases) {
    auto r = parse_feed(body);
    ASSERT_FALSE(r) << body;
    EXPECT_NE(r.error().find(error), std::string::npos) << body << " -> " << r.error();
  }
}

TEST(UpdateFeed, VersionOrder) {
  struct Case {
    const char* a;
    const char* b;
    std::optional<int> order;
  };
  // An empty order means that one side is not a version: two parts, a leading zero or a bare
  // trailing dash are enough. Parts compare as numbers, so 2.40.10 is above 2.40.9, and a
  // pre-release ranks below its release.
  const Case cases[] = {
      {"2.41.0", "2.40.3", 1},   {"2.40.3", "2.40.3", 0},      {"2.40.10", "2.40.9", 1},
      {"v3.0.0", "2.99.99", 1},  {"2.41.0-rc1", "2.41.0", -1}, {"2.41.0-rc2", "2.41.0-rc1", 1},
      {"2.40.3", "2.41.0", -1},  {"2.40", "2.40.3", {}},       {"02.40.3", "2.40.3", {}},
      {"2.40.3-", "2.40.3", {}}, {"x.y.z", "1.0.0", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(compare_versions(c.a, c.b), c.order) << c.a << " vs " << c.b;
  EXPECT_TRUE(is_newer("2.41.0", "2.40.3"));
  EXPECT_FALSE(is_newer("2.40.3", "2.40.3"));
  // A version that cannot be read has no order, which must count as not newer.
  EXPECT_FALSE(is_newer("garbage", "2.40.3"));
}

TEST(UpdateFeed, EndpointPlaceholders) {
  EXPECT_EQ(fill_endpoint("https://h/api/update/{{target}}/{{arch}}/{{current_version}}", "2.40.3"),
            "https://h/api/update/linux/x86_64/2.40.3");
  EXPECT_EQ(fill_endpoint("https://h/latest.json", "2.40.3"), "https://h/latest.json");
}

}  // namespace
}  // namespace corvella::update
