/*
 * Matches the text before an address's first colon against the table from link_schemes(); the
 * first entry that matches settles the answer.
 */
#include "shell/link_schemes.hpp"

#include <algorithm>
#include <cctype>

namespace corvella::shell {

bool link_allowed(std::string_view url) {
  // The cast keeps UTF-8 bytes from 0x80 up from counting as negative, hence as control
  // characters.
  if (std::ranges::any_of(url, [](char c) { return static_cast<unsigned char>(c) <= 0x20 || c == 0x7f; }))
    return false;
  const std::size_t colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  const std::string_view scheme = url.substr(0, colon);
  const std::string_view rest = url.substr(colon + 1);
  for (const LinkScheme& s : link_schemes()) {
    const bool same = std::ranges::equal(scheme, s.name, [](char a, char b) {
      return std::tolower(static_cast<unsigned char>(a)) == static_cast<unsigned char>(b);
    });
    if (!same) continue;
    if (!s.host) return !rest.empty();
    // "//a" passes, while "//" and "///a" name no host.
    return rest.size() > 2 && rest.starts_with("//") &&
           std::string_view("/\\?#").find(rest[2]) == std::string_view::npos;
  }
  return false;
}

}  // namespace corvella::shell
