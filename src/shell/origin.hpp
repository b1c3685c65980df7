#pragma once
// Which pages may talk to the program, and where a page may go.
//
// Only pages of our own origin (the embedded front-end's custom scheme, and
// in development builds the dev server) may call commands or shell
// operations; the web view's current address is checked on every message.
// Navigations away from those origins are refused; links to the web, mail
// and telephone open in the system's handler instead.

#include <string>
#include <string_view>
#include <vector>

namespace corvella::shell {

// The scheme the embedded front-end is served from, and its one host.
inline constexpr std::string_view kAppScheme = "corvella-app";
inline constexpr std::string_view kAppOrigin = "corvella-app://localhost";
inline constexpr std::string_view kAppEntry = "corvella-app://localhost/index.html";

// "scheme://host[:port]" of an absolute URL, lower-cased scheme and host and
// the scheme's default port dropped; empty when `uri` has no host
// (about:blank, data:, file names) or cannot be read.
std::string origin_of(std::string_view uri);

class OriginPolicy {
 public:
  // Our own origin only.
  OriginPolicy() : trusted_{std::string(kAppOrigin)} {}
  // Adds the development server's origin (development builds only).
  void trust(std::string_view url) {
    if (auto o = origin_of(url); !o.empty()) trusted_.push_back(std::move(o));
  }

  // Whether a page at `uri` may call commands and shell operations.
  bool trusted(std::string_view uri) const;

  enum class Navigation { allow, open_externally, refuse };
  // What to do with a navigation of a web view to `uri`. `user_link` is true
  // when the user followed a link (a click, or a new window from a click):
  // only then is a refused web, mail or telephone address handed to the
  // system, so that a script cannot open browser tabs on its own.
  Navigation navigation(std::string_view uri, bool user_link) const;

 private:
  std::vector<std::string> trusted_;
};

}  // namespace corvella::shell
