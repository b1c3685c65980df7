/*
 * Reduces an address to its origin and decides from that who may call in and where a view may go.
 * The trusted list holds origins in the same normal form that origin_of produces, so plain string
 * equality is enough to compare them.
 */
#include "shell/origin.hpp"

#include <boost/url/parse.hpp>

#include <algorithm>
#include <cctype>

namespace corvella::shell {
namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  // std::tolower is undefined for negative values, which a plain char above 127 can be; hence the
  // cast.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view default_port(std::string_view scheme) {
  if (scheme == "http") return "80";
  if (scheme == "https") return "443";
  return {};
}

}  // namespace

std::string origin_of(std::string_view uri) {
  auto u = boost::urls::parse_uri(uri);
  if (!u || !u->has_authority() || u->encoded_host().empty()) return {};
  std::string scheme = lower(u->scheme());
  std::string out = scheme + "://" + lower(u->encoded_host());
  if (u->has_port() && !u->port().empty() && u->port() != default_port(scheme)) {
    out += ':';
    out += u->port();
  }
  return out;
}

bool OriginPolicy::trusted(std::string_view uri) const {
  std::string o = origin_of(uri);
  return !o.empty() && std::find(trusted_.begin(), trusted_.end(), o) != trusted_.end();
}

OriginPolicy::Navigation OriginPolicy::navigation(std::string_view uri, bool user_link) const {
  if (trusted(uri)) return Navigation::allow;
  // A page's own frames and the page itself may be blank while they load.
  if (uri == "about:blank") return Navigation::allow;
  if (!user_link) return Navigation::refuse;
  auto u = boost::urls::parse_uri(uri);
  if (!u) return Navigation::refuse;
  std::string scheme = lower(u->scheme());
  if (scheme == "http" || scheme == "https" || scheme == "mailto" || scheme == "tel")
    return Navigation::open_externally;
  return Navigation::refuse;
}

}  // namespace corvella::shell
