/*
 * Scans the argument words from left to right with no table of known options: a caller names the
 * options it means, and a value is recognised only by standing right after its option. The
 * functions share no state and report no errors; a missing or malformed value comes back as
 * nullopt or as a default. Numbers go through whole_number, so the number options accept the same
 * spellings.
 */
#include "cli/args.hpp"

#include <algorithm>
#include <charconv>

namespace corvella::cli {

std::optional<std::uint64_t> whole_number(std::string_view s) {
  // from_chars takes no plus sign, so one is dropped here: "+5" gives 5, while "++5" gives none.
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t n = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  // The end check refuses trailing characters, as in "60s"; ec covers a missing digit and a value
  // past 64 bits.
  if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
  return n;
}

std::optional<std::string> opt_value(std::span<const std::string> args, std::string_view option) {
  const auto it = std::find(args.begin(), args.end(), option);
  if (it == args.end() || it + 1 == args.end()) return std::nullopt;
  return *(it + 1);
}

bool has_flag(std::span<const std::string> args, std::string_view word) {
  return std::find(args.begin(), args.end(), word) != args.end();
}

Words positional_words(std::span<const std::string> args, std::size_t start,
                       std::initializer_list<std::string_view> options) {
  Words out;
  for (std::size_t i = start; i < args.size(); ++i) {
    if (std::find(options.begin(), options.end(), args[i]) != options.end()) {
      ++i;  // and its value
      continue;
    }
    out.push_back(args[i]);
  }
  return out;
}

std::string joined_words(std::span<const std::string> args, std::initializer_list<std::string_view> options) {
  const Words words = positional_words(args, 0, options);
  std::string out;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i) out.push_back(' ');
    out += words[i];
  }
  return out;
}

std::pair<std::optional<std::uint64_t>, Words> wait_start_arg(Words args) {
  const auto it = std::find(args.begin(), args.end(), "--wait-start");
  if (it == args.end()) return {std::nullopt, std::move(args)};
  const auto pos = static_cast<std::size_t>(it - args.begin());
  // Only a number is taken as the value: "p1 --wait-start hi" leaves "p1 hi" and gives 60.
  if (pos + 1 < args.size()) {
    if (auto secs = whole_number(args[pos + 1])) {
      args.erase(args.begin() + static_cast<std::ptrdiff_t>(pos),
                 args.begin() + static_cast<std::ptrdiff_t>(pos) + 2);
      return {secs, std::move(args)};
    }
  }
  args.erase(args.begin() + static_cast<std::ptrdiff_t>(pos));
  return {60, std::move(args)};
}

std::uint64_t ask_timeout_arg(std::span<const std::string> args) {
  const auto v = opt_value(args, "--timeout");
  if (!v) return 1800;
  return whole_number(*v).value_or(1800);
}

}  // namespace corvella::cli
