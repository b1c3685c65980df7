/*
 * Reads an update feed into the release for one platform, orders version texts and fills in the
 * feed address template. parse_feed and compare_versions share parse_version, so a version that
 * parse_feed accepts can also be compared by is_newer. Failures come back as values: parse_feed
 * stops at the first problem with a text starting "update feed: ", and versions that do not parse
 * have no order.
 */
#include "update/feed.hpp"

#include "common/strict_json.hpp"

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <charconv>
#include <tuple>

namespace corvella::update {

namespace bj = boost::json;

namespace {

// `pre` is a view into the text given to parse_version, which must outlive it. Empty means a full
// release.
struct Parsed {
  unsigned long major = 0, minor = 0, patch = 0;
  std::string_view pre;
};

// Digits only, the whole piece: "0" passes, while "", "01", "+1", "1x" and a value too large for
// unsigned long are refused.
std::optional<unsigned long> number(std::string_view s) {
  if (s.empty() || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  unsigned long v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// "v1.2.3-rc.1" gives 1, 2, 3 and "rc.1". The part after the first dash is cut off before dots are
// looked for, so its own dots do not count. "1.2.3-" is refused.
std::optional<Parsed> parse_version(std::string_view v) {
  if (v.starts_with('v')) v.remove_prefix(1);
  Parsed p;
  if (const auto dash = v.find('-'); dash != std::string_view::npos) {
    p.pre = v.substr(dash + 1);
    if (p.pre.empty()) return std::nullopt;
    v = v.substr(0, dash);
  }
  const auto d1 = v.find('.');
  const auto d2 = d1 == std::string_view::npos ? d1 : v.find('.', d1 + 1);
  if (d2 == std::string_view::npos) return std::nullopt;
  auto a = number(v.substr(0, d1));
  auto b = number(v.substr(d1 + 1, d2 - d1 - 1));
  auto c = number(v.substr(d2 + 1));
  if (!a || !b || !c) return std::nullopt;
  p.major = *a;
  p.minor = *b;
  p.patch = *c;
  return p;
}

// Only absence is forgiven for an optional field, which then reads as empty; one that is present
// but not a string, null included, is an error.
std::expected<std::string, std::string> string_field(const bj::object& o, std::string_view key, bool required,
                                                     std::string_view where) {
  const auto* v = o.if_contains(key);
  if (!v) {
    if (!required) return std::string();
    return std::unexpected(std::string(where) + "missing field `" + std::string(key) + "`");
  }
  if (!v->is_string())
    return std::unexpected(std::string(where) + "`" + std::string(key) + "` is not a string");
  return std::string(v->as_string());
}

}  // namespace

std::optional<int> compare_versions(std::string_view a, std::string_view b) {
  auto x = parse_version(a);
  auto y = parse_version(b);
  if (!x || !y) return std::nullopt;
  // Compared as numbers from major to patch, so 1.10.0 comes after 1.9.9.
  const auto core = [](const Parsed& p) { return std::tie(p.major, p.minor, p.patch); };
  if (core(*x) != core(*y)) return core(*x) < core(*y) ? -1 : 1;
  // A pre-release comes before its release.
  if (x->pre.empty() != y->pre.empty()) return x->pre.empty() ? 1 : -1;
  return x->pre == y->pre ? 0 : (x->pre < y->pre ? -1 : 1);
}

// Equal versions and ones that cannot be parsed both give false, so neither counts as an update.
bool is_newer(std::string_view offered, std::string_view current) {
  const auto order = compare_versions(offered, current);
  return order && *order > 0;
}

std::expected<Release, std::string> parse_feed(std::string_view body, std::string_view platform) {
  auto parsed = strict::parse_json_unique_keys(body);
  if (!parsed) return std::unexpected("update feed: " + parsed.error());
  if (!parsed->is_object()) return std::unexpected(std::string("update feed: not a JSON object"));
  const auto& feed = parsed->as_object();
  Release r;
  auto version = string_field(feed, "version", true, "update feed: ");
  if (!version) return std::unexpected(version.error());
  // Refused here because is_newer would quietly answer false for such a version.
  if (!parse_version(*version))
    return std::unexpected("update feed: version \"" + *version + "\" is not a version");
  r.version = std::move(*version);
  auto notes = string_field(feed, "notes", false, "update feed: ");
  if (!notes) return std::unexpected(notes.error());
  r.notes = std::move(*notes);

  const auto* platforms = feed.if_contains("platforms");
  if (!platforms || !platforms->is_object())
    return std::unexpected(std::string("update feed: missing object `platforms`"));
  const auto* entry = platforms->as_object().if_contains(platform);
  if (!entry || !entry->is_object())
    return std::unexpected("update feed: no release for " + std::string(platform));
  // Names the platform in the errors of its entry, as in "update feed: <platform>: missing field
  // `url`".
  const std::string where = "update feed: " + std::string(platform) + ": ";
  auto url = string_field(entry->as_object(), "url", true, where);
  if (!url) return std::unexpected(url.error());
  if (!url->starts_with("https://")) return std::unexpected(where + "the package address is not https");
  auto signature = string_field(entry->as_object(), "signature", true, where);
  if (!signature) return std::unexpected(signature.error());
  r.url = std::move(*url);
  r.signature = std::move(*signature);
  return r;
}

// For current version "1.2.3", "{{target}}/{{arch}}/{{current_version}}" becomes
// "linux/x86_64/1.2.3". Other placeholders stay as they are.
std::string fill_endpoint(std::string_view templ, std::string_view current_version) {
  static constexpr std::pair<std::string_view, std::string_view> kFixed[] = {{"{{target}}", "linux"},
                                                                             {"{{arch}}", "x86_64"}};
  std::string out(templ);
  const auto replace_all = [&out](std::string_view from, std::string_view to) {
    // Resumes behind the inserted text, so a value that contains its own placeholder cannot loop
    // forever.
    for (auto at = out.find(from); at != std::string::npos; at = out.find(from, at + to.size()))
      out.replace(at, from.size(), to);
  };
  for (const auto& [from, to] : kFixed) replace_all(from, to);
  // Comes last, so placeholders inside the version text are not filled in.
  replace_all("{{current_version}}", current_version);
  return out;
}

}  // namespace corvella::update
