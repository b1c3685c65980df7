#pragma once
// List prices by model family, for logs that do not record what a message
// cost.

#include <cstdint>
#include <span>
#include <string_view>

namespace corvella::usage {

// US dollars per million tokens.
struct ModelPrice {
  double input;
  double output;
  double cache_write;
  double cache_read;
  bool operator==(const ModelPrice&) const = default;
};

struct PriceEntry {
  std::string_view pattern;  // lower case; a trailing "$" anchors it (see match_price_pattern)
  ModelPrice price;
};

std::span<const PriceEntry> claude_price_table();
std::span<const PriceEntry> gemini_price_table();
std::span<const PriceEntry> openai_price_table();

// The first row of `table` matching `lower_name`. A pattern "p$" matches
// the name "p" and names beginning "p-"; any other pattern matches where
// the name contains it.
const PriceEntry* match_price_pattern(std::span<const PriceEntry> table, std::string_view lower_name);

// The prices of a model name, by family and then by row; never fails.
ModelPrice model_prices(std::string_view model);

// ((output + input) + cache write) + cache read, each times its price, per
// million tokens, summed in that order.
double usage_cost(std::string_view model, std::uint64_t input, std::uint64_t output,
                  std::uint64_t cache_write, std::uint64_t cache_read);

}  // namespace corvella::usage
