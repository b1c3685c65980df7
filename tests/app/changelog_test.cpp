#include "app/changelog.hpp"

#include "support/http_stub.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

namespace corvella::app {
namespace {

using testing::HttpStub;
using testing::TempDir;

TEST(Changelog, AnswersTheBodyAsReceivedOrTheFailure) {
  HttpStub stub;  // HTTPS, with its own CA
  ASSERT_TRUE(stub.ready());
  const ChangelogOptions options{.url = "https://" + stub.host() + "/api/programs/52/releases",
                                 .ca_file = stub.ca_file()};
  struct Case {
    int status;
    std::string body;
    std::string want;  // the body, or the start of the error
    bool ok;
  };
  const std::string list = R"({"releases":[{"version":"2.41.0","changelog":"• 더 빠른 패널"}]})";
  const Case cases[] = {
      {200, list, list, true},
      {200, "not json at all", "not json at all", true},  // the page parses, not the command
      {404, "{}", "fetch changelog: https://" + stub.host() + "/…: status code 404", false},
  };
  for (const auto& c : cases) {
    stub.respond(c.status, c.body);
    auto r = fetch_changelog(options);
    ASSERT_EQ(r.has_value(), c.ok) << c.body;
    if (c.ok)
      EXPECT_EQ(*r, c.want);
    else
      EXPECT_EQ(r.error().rfind(c.want, 0), 0u) << r.error();
  }
  EXPECT_EQ(stub.last().method, "GET");
  EXPECT_EQ(stub.last().path, "/api/programs/52/releases");

  // A body that is not text (the stub's JSON answers cannot carry one).
  const TempDir temp{"corvella-changelog"};
  const auto bad = temp.path() / "bad";
  std::ofstream(bad, std::ios::binary) << "\xff\xfe broken";
  stub.serve_file("/bad", bad);
  auto r = fetch_changelog({.url = "https://" + stub.host() + "/bad", .ca_file = stub.ca_file()});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "read changelog: the answer is not UTF-8 text");
}

TEST(Changelog, AnUntrustedCertificateOrSlowServerFails) {
  HttpStub stub;
  ASSERT_TRUE(stub.ready());
  const std::string url = "https://" + stub.host() + "/r";
  auto untrusted = fetch_changelog({.url = url});  // the system store does not know the test CA
  ASSERT_FALSE(untrusted);
  EXPECT_EQ(untrusted.error().rfind("fetch changelog: ", 0), 0u);

  stub.respond(200, "{}", 30);
  auto slow = fetch_changelog({.url = url, .ca_file = stub.ca_file(), .timeout_ms = 300});
  ASSERT_FALSE(slow);
  EXPECT_NE(slow.error().find("imed out"), std::string::npos) << slow.error();
}

}  // namespace
}  // namespace corvella::app
