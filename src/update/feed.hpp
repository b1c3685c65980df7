#pragma once
// The update feed: one JSON object naming the newest release, its notes
// and, per platform, where its package is and the package's minisign
// signature:
//   {"version": "2.41.0", "notes": "...",
//    "platforms": {"linux-x86_64": {"url": "https://...", "signature": "untrusted comment: ..."}}}

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace corvella::update {

inline constexpr std::string_view kPlatformKey = "linux-x86_64";

struct Release {
  std::string version;
  std::string notes;
  std::string url;        // https only
  std::string signature;  // the text of the package's ".minisig" file
};

// The release the feed offers this platform; a feed without it, or with a
// field of the wrong kind, a non-https address or a version that is not
// "MAJOR.MINOR.PATCH[-PRE]", is refused with a text naming the fault.
std::expected<Release, std::string> parse_feed(std::string_view body,
                                               std::string_view platform = kPlatformKey);

// Semantic-version order of "MAJOR.MINOR.PATCH[-PRE]" (a leading "v"
// allowed): below zero, zero or above zero; none when either does not parse.
std::optional<int> compare_versions(std::string_view a, std::string_view b);

// Whether `offered` is strictly newer than `current`; an unreadable version
// is never newer.
bool is_newer(std::string_view offered, std::string_view current);

// An endpoint template with "{{target}}", "{{arch}}" and
// "{{current_version}}" filled in.
std::string fill_endpoint(std::string_view templ, std::string_view current_version);

}  // namespace corvella::update
