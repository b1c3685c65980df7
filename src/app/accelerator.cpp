/*
 * Turns hotkey text into the grabber's form in one pass: accelerator_to_grab cuts the text at each
 * "+", maps every part but the last through modifier and the last through key_name, then joins the
 * results. Both lookups work on lowercased text and report "not known" as an empty result, which
 * accelerator_to_grab turns into an error quoting the part as typed. Modifiers keep the order in
 * which they were typed.
 */
#include "app/accelerator.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>
#include <vector>

namespace corvella::app {
namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

std::string_view modifier(std::string_view lowered) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 10> kMods{{
      {"control", "<Control>"},
      {"ctrl", "<Control>"},
      {"commandorcontrol", "<Control>"},
      {"cmdorctrl", "<Control>"},
      {"alt", "<Alt>"},
      {"option", "<Alt>"},
      {"shift", "<Shift>"},
      {"super", "<Super>"},
      {"meta", "<Super>"},
      {"cmd", "<Super>"},
  }};
  if (lowered == "command") return "<Super>";
  for (auto [name, grab] : kMods)
    if (name == lowered) return grab;
  return {};
}

// The key's X name, or empty when it is not a key we offer.
std::string key_name(std::string_view token) {
  std::string l = lower(token);
  if (l.size() == 1 &&
      (std::isalpha(static_cast<unsigned char>(l[0])) || std::isdigit(static_cast<unsigned char>(l[0]))))
    return std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(l[0]))));
  // A lone "f" was already taken as a letter above. The limit of two digits keeps std::stoi in
  // range, and going through a number drops leading zeros: "f05" becomes "F5", while "f0" and
  // "f25" give empty.
  if (l.size() >= 2 && l.size() <= 3 && l[0] == 'f' &&
      std::all_of(l.begin() + 1, l.end(), [](unsigned char c) { return std::isdigit(c); })) {
    int n = std::stoi(l.substr(1));
    if (n >= 1 && n <= 24) return fmt::format("F{}", n);
    return {};
  }
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 18> kNamed{{
      {"space", "space"},
      {"enter", "Return"},
      {"return", "Return"},
      {"tab", "Tab"},
      {"escape", "Escape"},
      {"esc", "Escape"},
      {"backspace", "BackSpace"},
      {"delete", "Delete"},
      {"insert", "Insert"},
      {"home", "Home"},
      {"end", "End"},
      {"pageup", "Page_Up"},
      {"pagedown", "Page_Down"},
      {"up", "Up"},
      {"down", "Down"},
      {"left", "Left"},
      {"right", "Right"},
      {"backquote", "grave"},
  }};
  for (auto [name, x] : kNamed)
    if (name == l) return std::string(x);
  return {};
}

}  // namespace

std::expected<std::string, std::string> accelerator_to_grab(std::string_view accel) {
  std::vector<std::string_view> tokens;
  std::size_t start = 0;
  for (;;) {
    std::size_t plus = accel.find('+', start);
    // "Ctrl+T" gives "Ctrl" and "T"; with no "+" left, npos as the length takes the rest. There is
    // thus at least one token, even for empty text, so tokens.back() below is valid.
    tokens.push_back(accel.substr(start, plus == std::string_view::npos ? plus : plus - start));
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  std::string mods;
  for (std::size_t i = 0; i + 1 < tokens.size(); ++i) {
    std::string_view grab = modifier(lower(tokens[i]));
    if (grab.empty()) return std::unexpected(fmt::format("unknown modifier `{}`", tokens[i]));
    // Compares the mapped form, so two spellings of one modifier count as a repeat:
    // "Ctrl+Control+T" is refused.
    if (mods.find(grab) != std::string::npos)
      return std::unexpected(fmt::format("modifier `{}` given twice", tokens[i]));
    mods += grab;
  }
  std::string_view last = tokens.back();
  // Reached by "Ctrl+" and by empty text, whose last token is empty.
  if (last.empty()) return std::unexpected(std::string("no key after the modifiers"));
  if (!modifier(lower(last)).empty())
    return std::unexpected(fmt::format("`{}` is a modifier, not a key", last));
  std::string key = key_name(last);
  if (key.empty()) return std::unexpected(fmt::format("unknown key `{}`", last));
  return mods + key;
}

}  // namespace corvella::app
