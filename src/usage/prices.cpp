/*
 * Estimates what a message cost from its model name and token counts. usage_cost asks model_prices
 * for the rates; that lower-cases the name, picks a family by the words in it and takes the first
 * matching row of the family's table. A family without a matching row uses its own default, and a
 * name of no known family uses kUnknownFamily, so there is always a price. Since the first match
 * wins, the row order of the tables is part of the logic.
 */
#include "usage/prices.hpp"

#include "common/unicode.hpp"

#include <string>

namespace corvella::usage {

namespace {

// Longer patterns stand before the shorter ones they contain.
constexpr PriceEntry kClaude[] = {
    {"fable-5-1", {10, 50, 12.5, 0.25}},
    {"mythos-5-1", {10, 50, 12.5, 0.25}},
    {"fable", {10, 50, 12.5, 1}},
    {"mythos", {10, 50, 12.5, 1}},
    {"opus-5-5", {4, 20, 5, 0.2}},
    {"opus-5", {5, 25, 6.25, 0.5}},
    {"opus-4-8", {5, 25, 6.25, 0.5}},
    {"opus-4-7", {5, 25, 6.25, 0.5}},
    {"opus-4-6", {5, 25, 6.25, 0.5}},
    {"opus-4-5", {5, 25, 6.25, 0.5}},
    {"opus-4-1", {15, 75, 18.75, 1.5}},
    {"opus-4", {15, 75, 18.75, 1.5}},
    {"opus-3", {15, 75, 18.75, 1.5}},
    {"3-opus", {15, 75, 18.75, 1.5}},
    {"opus", {4, 20, 5, 0.2}},
    {"sonnet-5", {2, 10, 2.5, 0.2}},
    {"sonnet-4", {3, 15, 3.75, 0.3}},
    {"sonnet-3", {3, 15, 3.75, 0.3}},
    {"3-7-sonnet", {3, 15, 3.75, 0.3}},
    {"3-5-sonnet", {3, 15, 3.75, 0.3}},
    {"haiku-5", {0.1, 0.5, 0.125, 0.01}},
    {"haiku-4", {1, 5, 1.25, 0.1}},
    {"haiku-3-5", {0.8, 4, 1, 0.08}},
    {"3-5-haiku", {0.8, 4, 1, 0.08}},
    {"haiku-3", {0.25, 1.25, 0.3, 0.03}},
    {"3-haiku", {0.25, 1.25, 0.3, 0.03}},
    {"haiku", {0.1, 0.5, 0.125, 0.01}},
    {"sonnet", {2, 10, 2.5, 0.2}},
};

// The last two rows catch names without a listed version, such as "gemini-flash-latest".
// "flash-lite" must stay above "flash", which it contains.
constexpr PriceEntry kGemini[] = {
    {"gemini-3-pro", {2, 12, 2, 0.2}},
    {"gemini-3-flash", {0.5, 3, 0.5, 0.05}},
    {"gemini-2.5-pro", {1.25, 10, 1.25, 0.31}},
    {"gemini-2.5-flash-lite", {0.1, 0.4, 0.1, 0.025}},
    {"gemini-2.5-flash", {0.3, 2.5, 0.3, 0.075}},
    {"gemini-2.0-flash", {0.1, 0.4, 0.1, 0.025}},
    {"flash-lite", {0.1, 0.4, 0.1, 0.025}},
    {"flash", {0.3, 2.5, 0.3, 0.075}},
};

// "-mini" stands below the mini models with their own rows but above the plain versions, so
// "gpt-5.1-mini" is priced at 0.25 for input and not at the 1.25 of "gpt-5.1". The anchored
// "gpt-5$" takes "gpt-5" and names such as "gpt-5-pro", but not "gpt-5.3", which ends up at
// kOpenaiDefault.
constexpr PriceEntry kOpenai[] = {
    {"gpt-5-nano", {0.05, 0.4, 0.05, 0.005}},
    {"gpt-5.1-codex-mini", {0.25, 2, 0.25, 0.025}},
    {"codex-mini", {1.5, 6, 1.5, 0.375}},
    {"gpt-5-mini", {0.25, 2, 0.25, 0.025}},
    {"o4-mini", {1.1, 4.4, 1.1, 0.275}},
    {"-mini", {0.25, 2, 0.25, 0.025}},
    {"gpt-5.2", {1.75, 14, 1.75, 0.175}},
    {"gpt-5.1", {1.25, 10, 1.25, 0.125}},
    {"gpt-5-codex", {1.25, 10, 1.25, 0.125}},
    {"gpt-5$", {1.25, 10, 1.25, 0.125}},
    {"gpt-4.1", {2, 8, 2, 0.5}},
    {"gpt-4o", {2.5, 10, 2.5, 1.25}},
    {"o3", {2, 8, 2, 0.5}},
};

// The family defaults apply when the family is recognised but no row matches: "claude-2" contains
// "claude" and none of the patterns, so it costs 3 for input and 15 for output.
constexpr ModelPrice kClaudeDefault{3, 15, 3.75, 0.3};
constexpr ModelPrice kGeminiDefault{1.25, 10, 1.25, 0.31};
constexpr ModelPrice kOpenaiDefault{1.75, 14, 1.75, 0.175};
constexpr ModelPrice kUnknownFamily{3, 15, 3.75, 0.3};

bool contains(std::string_view s, std::string_view part) {
  return s.find(part) != std::string_view::npos;
}

ModelPrice from_table(std::span<const PriceEntry> table, std::string_view lower, ModelPrice fallback) {
  const PriceEntry* row = match_price_pattern(table, lower);
  return row ? row->price : fallback;
}

std::string lower_case(std::string_view name) {
  // Model names are ASCII nearly always; only others need the full mapping.
  std::string out(name);
  for (char& c : out) {
    // One non-ASCII byte discards the partly converted copy, and the whole original name is mapped
    // again.
    if (static_cast<unsigned char>(c) >= 0x80) return common::to_lower_full(name);
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

std::span<const PriceEntry> claude_price_table() {
  return kClaude;
}
std::span<const PriceEntry> gemini_price_table() {
  return kGemini;
}
std::span<const PriceEntry> openai_price_table() {
  return kOpenai;
}

const PriceEntry* match_price_pattern(std::span<const PriceEntry> table, std::string_view lower_name) {
  for (const auto& row : table) {
    std::string_view p = row.pattern;
    if (p.ends_with('$')) {
      p.remove_suffix(1);
      // The strict size test ensures that there is a character after the prefix before
      // `lower_name[p.size()]` reads it.
      if (lower_name == p ||
          (lower_name.size() > p.size() && lower_name.starts_with(p) && lower_name[p.size()] == '-'))
        return &row;
    } else if (contains(lower_name, p)) {
      return &row;
    }
  }
  return nullptr;
}

ModelPrice model_prices(std::string_view model) {
  const std::string name = lower_case(model);
  // The Claude words are tested first, so a bare "sonnet-4" needs no "claude" in its name, and a
  // name that also contains "gpt" or "gemini" is still priced as Claude.
  for (std::string_view word : {"claude", "opus", "sonnet", "haiku", "fable", "mythos"})
    if (contains(name, word)) return from_table(kClaude, name, kClaudeDefault);
  if (contains(name, "gemini")) return from_table(kGemini, name, kGeminiDefault);
  // "o3" and "o4" count only at the start of the name, because such short text could turn up
  // inside unrelated names.
  if (contains(name, "gpt") || (name.size() >= 2 && (name.starts_with("o3") || name.starts_with("o4"))) ||
      contains(name, "codex"))
    return from_table(kOpenai, name, kOpenaiDefault);
  return kUnknownFamily;
}

double usage_cost(std::string_view model, std::uint64_t input, std::uint64_t output,
                  std::uint64_t cache_write, std::uint64_t cache_read) {
  const ModelPrice p = model_prices(model);
  // Keep the grouping: floating-point addition is not associative, so another order can change the
  // last digits. For "sonnet-4" with 1000 input and 500 output tokens the sum is 500 * 15 + 1000 *
  // 3 = 10500, which gives 0.0105 dollars.
  const double sum = ((static_cast<double>(output) * p.output + static_cast<double>(input) * p.input) +
                      static_cast<double>(cache_write) * p.cache_write) +
                     static_cast<double>(cache_read) * p.cache_read;
  return sum / 1'000'000.0;
}

}  // namespace corvella::usage
