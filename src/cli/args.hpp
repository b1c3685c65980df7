#pragma once
// Reading the tool's words: options (a word that takes the next word as
// its value), flags, the words that are neither, and whole numbers.

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvella::cli {

using Words = std::vector<std::string>;

// An unsigned decimal that fits 64 bits, optionally preceded by "+".
std::optional<std::uint64_t> whole_number(std::string_view s);

// The word after the first occurrence of `option`; none when that
// occurrence is the last word or there is none.
std::optional<std::string> opt_value(std::span<const std::string> args, std::string_view option);

bool has_flag(std::span<const std::string> args, std::string_view word);

// From `start` on, every word except the options named and their values.
Words positional_words(std::span<const std::string> args, std::size_t start,
                       std::initializer_list<std::string_view> options);

// positional_words from 0, joined by single spaces.
std::string joined_words(std::span<const std::string> args, std::initializer_list<std::string_view> options);

// The seconds of `--wait-start [SECS]` (60 when no number follows) and
// the words without it; none and the words unchanged without the option.
std::pair<std::optional<std::uint64_t>, Words> wait_start_arg(Words args);

// The `--timeout` seconds of ask, 1800 when not a whole number.
std::uint64_t ask_timeout_arg(std::span<const std::string> args);

}  // namespace corvella::cli
