/*
 * Checks the page shown when the app's address cannot be reached, and the helper that picks the
 * host and port to probe. The page gets the address as escaped text and must load nothing from
 * outside.
 */
#include "app/offline_page.hpp"

#include <gtest/gtest.h>

namespace corvella::app {
namespace {

TEST(OfflinePage, TargetIsEscapedOnceInItsLine) {
  // Holds each character that gets escaped, plus single quotes, which stay as they are.
  const std::string target = R"(http://localhost:1420/?a=1&b="<x>"&c='d')";
  const std::string page = offline_page(target);
  EXPECT_EQ(page.find("__TARGET__"), std::string::npos);
  EXPECT_NE(
      page.find(
          R"(<p class="note" id="target">http://localhost:1420/?a=1&amp;b=&quot;&lt;x&gt;&quot;&amp;c='d'</p>)"),
      std::string::npos);
  // The raw text appears nowhere: a quote in it cannot leave its element.
  EXPECT_EQ(page.find(target), std::string::npos);
}

TEST(OfflinePage, EscapesInOrderWithoutDoubling) {
  // The ampersand has to be replaced first; otherwise the one in a fresh &lt; would be escaped
  // again into &amp;lt;.
  EXPECT_EQ(escape_html(R"(&<>"')"), "&amp;&lt;&gt;&quot;'");
  EXPECT_EQ(escape_html("&amp;"), "&amp;amp;");
  EXPECT_EQ(escape_html(""), "");
}

TEST(OfflinePage, IsSelfContained) {
  const std::string page = offline_page("x");
  for (const char* external : {"src=", "href=", "@import", "url("})
    EXPECT_EQ(page.find(external), std::string::npos) << external;
  for (const char* lang : {"ko:", "en:", "ja:", "zh:"}) EXPECT_NE(page.find(lang), std::string::npos) << lang;
}

TEST(ProbeAddress, Table) {
  // nullptr means there is nothing to probe. Without a port, http gives 80 and https 443; an IPv6
  // host keeps its brackets.
  const std::pair<const char*, const char*> cases[] = {
      {"http://localhost:1420/", "localhost:1420"},
      {"http://localhost/index.html", "localhost:80"},
      {"https://example.com/a?b", "example.com:443"},
      {"https://example.com:8443/", "example.com:8443"},
      {"http://127.0.0.1:9/x", "127.0.0.1:9"},
      {"http://[::1]:5000/", "[::1]:5000"},
      {"file:///tmp/offline.html", nullptr},
      {"corvella-app://localhost/index.html", nullptr},
      {"about:blank", nullptr},
      {"not a url", nullptr},
      {"", nullptr},
  };
  for (auto [url, want] : cases) {
    SCOPED_TRACE(url);
    auto got = probe_address(url);
    if (!want) {
      EXPECT_FALSE(got.has_value()) << *got;
    } else {
      ASSERT_TRUE(got.has_value());
      EXPECT_EQ(*got, want);
    }
  }
}

}  // namespace
}  // namespace corvella::app
