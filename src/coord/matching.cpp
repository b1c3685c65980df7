/*
 * Matches pane names, picks out panes by kind, state and age, and derives the tag that says where
 * a pane runs. Nothing here keeps state between calls: liveness, last-seen times and the current
 * time are passed in, and only unix_now_secs reads a clock. Loose matching reduces both sides to
 * the same key before comparing, while the peer filter and the name order lower ASCII letters
 * only.
 */
#include "coord/matching.hpp"

#include "common/text_pad.hpp"
#include "common/unicode.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <chrono>

namespace corvella::coord {

namespace {

bool is_alphanumeric(char32_t c) {
  if (c < 0x80) return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  if (u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC)) return true;
  const auto type = u_charType(static_cast<UChar32>(c));
  // Covers numbers that are not alphabetic, such as a superscript two, which ICU classes as an
  // other number.
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

}  // namespace

std::string loose_name_key(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const char32_t c = common::next_code_point(text, pos);
    if (!is_alphanumeric(c)) continue;
    if (c < 0x80) {
      out.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c));
      continue;
    }
    // One code point at a time, so no context rule (a final sigma) applies.
    std::string one;
    common::append_utf8(one, c);
    out += common::to_lower_full(one);
  }
  return out;
}

std::vector<std::size_t> resolve_pane_in(std::string_view target, std::span<const std::string> names) {
  const std::string key = loose_name_key(target);
  // A target such as "--" leaves no key, and an empty string is contained in every name, so it has
  // to stop here.
  if (key.empty()) return {};
  std::vector<std::string> keys;
  keys.reserve(names.size());
  for (const auto& n : names) keys.push_back(loose_name_key(n));
  std::vector<std::size_t> hits;
  for (std::size_t i = 0; i < keys.size(); ++i)
    if (keys[i] == key) hits.push_back(i);
  // With the names "api" and "api-2", the target "API" gives index 0 alone, while "ap" falls
  // through and gives both.
  if (!hits.empty()) return hits;
  // Counts code points rather than bytes, so a single non-ASCII letter is also too short for
  // containment.
  if (common::code_point_count(key) < 2) return {};
  for (std::size_t i = 0; i < keys.size(); ++i)
    if (keys[i].find(key) != std::string::npos) hits.push_back(i);
  return hits;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return out;
}

// The result points into `panes`, so it is valid only as long as that storage is neither freed nor
// reallocated.
std::vector<const CoordPane*> filter_peer_entries(std::span<const CoordPane> panes,
                                                  std::string_view lowered_target) {
  std::vector<const CoordPane*> out;
  for (const auto& p : panes) {
    if (p.kind != "peer") continue;
    const auto colon = p.name.find(':');
    if (colon == std::string::npos) continue;
    if (ascii_lower(std::string_view(p.name).substr(colon + 1)) == lowered_target) out.push_back(&p);
  }
  return out;
}

std::vector<std::string> collect_matching_panes(
    std::span<const CoordPane> panes, const std::unordered_map<std::string, Clock::time_point>& last_seen,
    Clock::time_point now, const std::function<bool(const std::string&)>& is_live) {
  std::vector<std::string> out;
  for (const auto& p : panes) {
    if (p.kind == "peer" || is_live(p.sessionId)) continue;
    const auto it = last_seen.find(p.sessionId);
    // A pane with no recorded report has no age to judge and is left out.
    if (it == last_seen.end()) continue;
    // A report stamped later than `now` counts as age zero instead of a negative duration.
    const auto age = now > it->second ? now - it->second : Clock::duration::zero();
    // The cast drops the fraction: 119.9 seconds counts as 119 and the pane is not collected.
    if (std::chrono::duration_cast<std::chrono::seconds>(age).count() >= 120) out.push_back(p.sessionId);
  }
  return out;
}

std::vector<std::string> busy_pane_names(std::span<const CoordPane> panes, std::string_view skip,
                                         const std::function<bool(const std::string&)>& is_live) {
  std::vector<std::string> out;
  for (const auto& p : panes) {
    if (p.sessionId == skip || p.kind == "peer" || !is_live(p.sessionId)) continue;
    if (p.state == "working" || p.state == "stalled") out.push_back(p.name);
  }
  std::stable_sort(out.begin(), out.end());
  return out;
}

std::optional<std::string> pane_place_tag(const CoordPane& pane) {
  if (pane.kind == "peer") return "peer:" + pane.serverId;
  if (pane.kind == "ssh") {
    // Without an id, two unrelated SSH panes would share the tag "ssh:" and describe_machine would
    // call them the same machine.
    if (pane.serverId.empty()) return std::nullopt;
    return "ssh:" + pane.serverId;
  }
  return std::string("local");
}

std::uint64_t unix_now_secs() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  // A clock set before 1970 gives 0 rather than wrapping to a huge unsigned value.
  return secs > 0 ? static_cast<std::uint64_t>(secs) : 0;
}

bool compare_names_ci(std::string_view a, std::string_view b) {
  return ascii_lower(a) < ascii_lower(b);
}

}  // namespace corvella::coord
