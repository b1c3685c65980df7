/*
 * Serves fixture files through serve_asset and checks the body, the content type and the
 * Content-Security-Policy header that come back. The tests that use the fixture share one config
 * and one asset table, and most go through serve(), which turns a failed lookup into a test
 * failure. The header is then taken apart by directive() and nonces_in(), so each check looks at
 * one directive and not at the whole text. The last test calls with_style_nonce directly, without
 * a table or a header.
 */
#include "context/asset_response.hpp"
#include "context/app_config.hpp"
#include "context/style_nonce.hpp"
#include "fixture.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <vector>

namespace corvella::context {
namespace {

using testing::fixture_asset_table;

// sha256 of the fixture page's inline script `window.fixtureBoot = "inline";`,
// worked out with openssl, not with the code under test.
constexpr std::string_view kFixtureScriptHash = "'sha256-JvrteBMWjpm1srBQhbeU1w0Ol8nlSjukTOB7d1xLaiQ='";

// The source list of one directive of a CSP header value.
std::string directive(const std::string& header, const std::string& name) {
  // The name must follow the start or "; " and be followed by a blank, so asking for style-src
  // doesn't match style-src-attr. The value runs to the next ";": in "default-src 'self';
  // style-src 'self' data:" the name style-src gives "'self' data:". A directive with no sources
  // at all also reads as <absent>.
  const std::regex pattern("(?:^|; )" + name + " ([^;]*)");
  std::smatch match;
  return std::regex_search(header, match, pattern) ? match[1].str() : std::string("<absent>");
}

// The pattern needs one capture group, as its text is what gets collected, in order of appearance
// and with duplicates kept.
std::vector<std::string> nonces_in(const std::string& text, const std::string& pattern) {
  std::vector<std::string> found;
  const std::regex re(pattern);
  for (std::sregex_iterator it(text.begin(), text.end(), re), end; it != end; ++it) found.push_back((*it)[1]);
  return found;
}

class AssetResponseTest : public ::testing::Test {
 protected:
  // A function that returns a value can't use ASSERT_TRUE, so a failure is recorded here and the
  // test goes on with an empty response.
  AssetResponse serve(std::string_view path) {
    auto response = serve_asset(assets_, config_.csp, path);
    EXPECT_TRUE(response) << response.error();
    return response.value_or(AssetResponse{});
  }

  AppConfig config_ = app_config();
  EmbeddedAssets assets_{fixture_asset_table()};
};

TEST_F(AssetResponseTest, HtmlCarriesOneFreshNonceInHeaderAndStyleElement) {
  const auto page = serve("/index.html?assistant=1");
  EXPECT_EQ(page.path, "/index.html");
  EXPECT_EQ(page.content_type, "text/html");

  // Only base64 and base64url characters match here, so a nonce with any other character leaves
  // the list empty and fails the count below.
  const auto header_nonces =
      nonces_in(directive(page.content_security_policy, "style-src"), "'nonce-([A-Za-z0-9+/=_-]+)'");
  ASSERT_EQ(header_nonces.size(), 1u) << page.content_security_policy;
  // This count covers the whole header, style-src included, so a result of one means no other
  // directive has a nonce.
  EXPECT_EQ(nonces_in(page.content_security_policy, "'nonce-([^']*)'").size(), 1u)
      << "a nonce outside style-src: " << page.content_security_policy;

  // The page's style element now holds the same value; no placeholder stays.
  EXPECT_EQ(nonces_in(page.body, "<style nonce=\"([^\"]*)\">"), header_nonces);
  EXPECT_EQ(page.body.find(kStyleNoncePlaceholder), std::string::npos);

  // The same page asked for a second time must get another nonce; a fixed or cached value would
  // fail the comparison below.
  const auto again = serve("/index.html");
  const auto second = nonces_in(directive(again.content_security_policy, "style-src"), "'nonce-([^']*)'");
  ASSERT_EQ(second.size(), 1u);
  EXPECT_NE(second.front(), header_nonces.front());
  // A base64 character carries 6 bits: 22 of them hold 132, while 21 would hold only 126.
  EXPECT_GE(header_nonces.front().size(), 22u) << "at least 128 bits of nonce";
}

TEST_F(AssetResponseTest, ScriptSrcAllowsThePageInlineScriptByHash) {
  const auto page = serve("/");
  EXPECT_EQ(directive(page.content_security_policy, "script-src"),
            "'self' " + std::string(kFixtureScriptHash));
  // Pages without inline scripts get none of the other page's hashes.
  const auto other = serve("/page");
  EXPECT_EQ(directive(other.content_security_policy, "script-src"), "'self'");
}

TEST_F(AssetResponseTest, HeaderKeepsTheConfiguredDirectives) {
  const auto header = serve("/").content_security_policy;
  EXPECT_EQ(directive(header, "default-src"), "'self'");
  EXPECT_EQ(directive(header, "connect-src"), "'self'");
  EXPECT_EQ(directive(header, "font-src"), "'self' data:");
  EXPECT_EQ(directive(header, "img-src"), "'self' data: blob:");
  // Only the start is compared, because the nonce that follows differs with each response.
  EXPECT_TRUE(directive(header, "style-src").starts_with("'self' 'unsafe-inline' 'nonce-")) << header;
  // The nonce silences style-src's 'unsafe-inline'; the page's own inline
  // styles and the terminal library's <style> elements still need it.
  EXPECT_EQ(directive(header, "style-src-attr"), "'unsafe-inline'");
  EXPECT_EQ(directive(header, "style-src-elem"), "'self' 'unsafe-inline'");
}

TEST_F(AssetResponseTest, OtherFilesHaveNoPolicyAndAreServedAsStored) {
  const auto script = serve("/assets/app-Ab12Cd34.js");
  EXPECT_EQ(script.content_type, "text/javascript");
  EXPECT_TRUE(script.content_security_policy.empty());
  EXPECT_EQ(script.body, testing::read_bytes(testing::fixture_site() / "assets/app-Ab12Cd34.js"));

  const auto empty = serve("/empty.txt");
  EXPECT_TRUE(empty.body.empty());
}

TEST_F(AssetResponseTest, GlobalHashesJoinEveryPage) {
  constexpr std::string_view global[] = {"'sha256-AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA='"};
  AssetTable table = fixture_asset_table();
  table.global_script_hashes = global;
  // /page.html has no inline script of its own, so the table's global hash is the only source
  // expected after 'self'.
  const auto page = serve_asset(EmbeddedAssets(table), config_.csp, "/page.html");
  ASSERT_TRUE(page) << page.error();
  EXPECT_EQ(directive(page->content_security_policy, "script-src"), "'self' " + std::string(global[0]));
}

TEST(StyleNonce, ReplacesEveryPlaceholderAndNothingElse) {
  const std::string html = std::string("<style nonce=\"") + std::string(kStyleNoncePlaceholder) +
                           "\"></style><style nonce=\"" + std::string(kStyleNoncePlaceholder) +
                           "\"></style>__CORVELLA";
  EXPECT_EQ(with_style_nonce(html, "N1"),
            "<style nonce=\"N1\"></style><style nonce=\"N1\"></style>__CORVELLA");
}

}  // namespace
}  // namespace corvella::context
