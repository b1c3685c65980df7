/*
 * Pins down, mostly in tables, how origin_of reduces an address to scheme, host and port, and how
 * OriginPolicy judges addresses by trust and by navigation. Each test starts from a fresh policy,
 * and trust() widens the one it is called on.
 */
#include "shell/origin.hpp"

#include <gtest/gtest.h>

namespace corvella::shell {
namespace {

// Path and query are dropped, letter case is folded, and a scheme's default port disappears: http
// on 80 loses it while https on 8443 keeps it. An address without a usable origin gives an empty
// string.
TEST(Origin, OfAddresses) {
  struct Case {
    const char* uri;
    const char* origin;
  } cases[] = {
      {"corvella-app://localhost/index.html?sftp=1", "corvella-app://localhost"},
      {"CORVELLA-APP://LocalHost/", "corvella-app://localhost"},
      {"http://localhost:1420/", "http://localhost:1420"},
      {"http://example.com:80/a", "http://example.com"},
      {"https://example.com:8443/", "https://example.com:8443"},
      {"about:blank", ""},
      {"data:text/html,<p>", ""},
      {"file:///etc/passwd", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(origin_of(c.uri), c.origin) << c.uri;
}

TEST(Origin, OnlyOurOwnPagesAreTrusted) {
  OriginPolicy policy;
  EXPECT_TRUE(policy.trusted("corvella-app://localhost/index.html"));
  EXPECT_TRUE(policy.trusted("corvella-app://localhost/index.html?assistant=1"));
  // The whole host has to match: localhost.evil begins with the trusted name and is still refused.
  for (const char* uri :
       {"corvella-app://evil/index.html", "corvella-app://localhost.evil/", "http://localhost:1420/",
        "https://localhost/", "about:blank", "data:text/html,x", "file:///x", ""})
    EXPECT_FALSE(policy.trusted(uri)) << uri;
}

TEST(Origin, DevelopmentServerOnlyWhenTrusted) {
  OriginPolicy policy;
  // Trust covers the origin, not just this address, so /index.html passes while port 1421 does
  // not.
  policy.trust("http://localhost:1420/");
  EXPECT_TRUE(policy.trusted("http://localhost:1420/index.html"));
  EXPECT_FALSE(policy.trusted("http://localhost:1421/"));
}

TEST(Origin, Navigations) {
  using N = OriginPolicy::Navigation;
  OriginPolicy policy;
  struct Case {
    const char* uri;
    // The same https address is opened externally when this is true and refused when false. It
    // does not help ftp, file or javascript addresses.
    bool user_link;
    N expected;
  } cases[] = {
      {"corvella-app://localhost/index.html", false, N::allow},
      {"about:blank", false, N::allow},
      {"https://example.com/", true, N::open_externally},
      {"http://example.com/", true, N::open_externally},
      {"mailto:a@example.com", true, N::open_externally},
      {"tel:+4930123", true, N::open_externally},
      {"https://example.com/", false, N::refuse},     // a script, not the user
      {"file:///home/u/notes.txt", true, N::refuse},  // a dropped file never navigates
      {"file:///home/u/notes.txt", false, N::refuse},
      {"ftp://example.com/", true, N::refuse},
      {"javascript:alert(1)", true, N::refuse},
  };
  for (const auto& c : cases) EXPECT_EQ(policy.navigation(c.uri, c.user_link), c.expected) << c.uri;
}

}  // namespace
}  // namespace corvella::shell
