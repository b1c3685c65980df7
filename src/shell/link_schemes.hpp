#pragma once
// The kinds of address the window opens with the system's handler,
// generated from the table the page's links are generated from
// (schema/link_schemes.json, by tools/gen_link_schemes.mjs), so an address
// the page shows as one to click is one this side opens.

#include <span>
#include <string_view>

namespace corvella::shell {

struct LinkScheme {
  std::string_view name;  // lower case
  bool host;              // "//" and a host must follow the colon
};

std::span<const LinkScheme> link_schemes();

// Whether `url` is one to open: its scheme (compared without case) in the
// table, followed by "//" and a host where the table says so, else by
// something; no space or control character anywhere.
bool link_allowed(std::string_view url);

}  // namespace corvella::shell
