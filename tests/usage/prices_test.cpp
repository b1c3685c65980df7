/*
 * Turns model names into price rows and token counts into costs, and compares both with
 * hand-written numbers. One test asks model_prices with full names; another hands
 * match_price_pattern a two-row table of its own, so the matching rules can be read without the
 * real rows. Because the first matching row wins, the order of a price table is part of what is
 * tested. usage_cost takes a model name as well, so its results rest on the same prices.
 */
#include "usage/prices.hpp"

#include <gtest/gtest.h>

namespace corvella::usage {
namespace {

TEST(ModelPrices, FamilyThenFirstMatchingRow) {
  const ModelPrice sonnet4{3, 15, 3.75, 0.3};
  const ModelPrice opus41{15, 75, 18.75, 1.5};
  const ModelPrice gpt5{1.25, 10, 1.25, 0.125};
  const ModelPrice mini{0.25, 2, 0.25, 0.025};
  const ModelPrice other{3, 15, 3.75, 0.3};
  const struct {
    const char* model;
    ModelPrice price;
  } cases[] = {
      {"claude-sonnet-4-5", sonnet4},
      {"Claude-Opus-4-1", opus41},
      {"claude-opus-4-20250514", opus41},
      {"claude-opus-4-5", {5, 25, 6.25, 0.5}},
      {"claude-3-5-sonnet-latest", sonnet4},
      {"claude-3-opus-latest", opus41},
      {"claude-3-5-haiku", {0.8, 4, 1, 0.08}},
      {"claude-instant", other},
      {"CLAUDE-İNSTANT", other},  // full lower-casing leaves no row matching
      {"gemini-2.5-flash-lite", {0.1, 0.4, 0.1, 0.025}},
      {"gemini-2.5-flash", {0.3, 2.5, 0.3, 0.075}},
      {"gemini-1.5-pro", {1.25, 10, 1.25, 0.31}},
      {"gpt-5", gpt5},
      {"gpt-5-2025-08-07", gpt5},
      {"GPT-5", gpt5},
      {"gpt-5.1", {1.25, 10, 1.25, 0.125}},
      {"gpt-5.2-codex", {1.75, 14, 1.75, 0.175}},
      {"gpt-5-codex", gpt5},
      {"gpt-5x", {1.75, 14, 1.75, 0.175}},  // "gpt-5$" needs the end or a "-"
      {"o3-mini", mini},
      {"o3-pro", {2, 8, 2, 0.5}},
      {"o4-mini", {1.1, 4.4, 1.1, 0.275}},
      {"gemini-claude-mix", other},  // the Claude test comes first: Claude default
      {"x", other},
      {"", other},
      {"llama-3", other},
  };
  // Compared without a tolerance: a row has to hold the very numbers written above.
  for (const auto& c : cases) EXPECT_EQ(model_prices(c.model), c.price) << c.model;
}

TEST(ModelPrices, AnchoredPatternNeedsEndOrDash) {
  // The "$" pattern is bound to the start as well: "xabc" ends in "abc" yet falls through to the
  // plain "ab", which may stand anywhere in the name.
  const PriceEntry table[] = {{"abc$", {1, 1, 1, 1}}, {"ab", {2, 2, 2, 2}}};
  EXPECT_EQ(match_price_pattern(table, "abc"), &table[0]);
  EXPECT_EQ(match_price_pattern(table, "abc-1"), &table[0]);
  EXPECT_EQ(match_price_pattern(table, "abcd"), &table[1]);
  EXPECT_EQ(match_price_pattern(table, "xabc"), &table[1]);
  EXPECT_EQ(match_price_pattern(table, "zz"), nullptr);
}

TEST(ModelPrices, TableSizes) {
  // Adding or dropping a row means changing its count here too.
  EXPECT_EQ(claude_price_table().size(), 28u);
  EXPECT_EQ(gemini_price_table().size(), 8u);
  EXPECT_EQ(openai_price_table().size(), 13u);
}

TEST(UsageCost, PerMillionTokens) {
  EXPECT_EQ(usage_cost("gpt-5", 0, 0, 0, 0), 0.0);
  EXPECT_DOUBLE_EQ(usage_cost("gpt-5", 1'000'000, 0, 0, 0), 1.25);
  // 1000 tokens at 3 and 200 at 15 per million: 0.003 + 0.003.
  EXPECT_DOUBLE_EQ(usage_cost("claude-sonnet-4-5", 1000, 200, 0, 0), 0.006);
  EXPECT_DOUBLE_EQ(usage_cost("claude-sonnet-4-5", 1'000'000, 1'000'000, 1'000'000, 1'000'000),
                   3 + 15 + 3.75 + 0.3);
}

}  // namespace
}  // namespace corvella::usage
