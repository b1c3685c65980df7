#include "common/json.hpp"
#include "common/strict_json.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <limits>
#include <random>

namespace corvella::json {
namespace {

struct WriteCase {
  boost::json::value in;
  const char* out;
};

TEST(JsonWrite, CompactForms) {
  const WriteCase cases[] = {
      {nullptr, "null"},
      {true, "true"},
      {std::int64_t{-42}, "-42"},
      {std::uint64_t{18446744073709551615ull}, "18446744073709551615"},
      {1.0, "1.0"},
      {0.1, "0.1"},
      {-2.5, "-2.5"},
      {1e20, "1e20"},
      {1.5e-7, "1.5e-7"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e16"},
      {0.0001, "0.0001"},
      {0.00001, "0.00001"},
      {0.000001, "1e-6"},
      {123.456, "123.456"},
      {-0.0, "-0.0"},
      {"a\"b\\c\n\x01", R"("a\"b\\c\n\u0001")"},
      {"한글", "\"한글\""},
      {boost::json::array{1, "x", nullptr}, R"([1,"x",null])"},
      {boost::json::object{{"b", 1}, {"a", boost::json::object{}}}, R"({"b":1,"a":{}})"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(to_string(c.in), c.out) << c.out;
}

TEST(JsonParse, DeepNestingAndErrors) {
  std::string deep(100, '[');
  deep += std::string(100, ']');
  EXPECT_TRUE(parse(deep).has_value());
  EXPECT_FALSE(parse(deep, 32).has_value());
  EXPECT_FALSE(parse("{\"a\":").has_value());
}

// Both readers: the lenient one for agents' files and replies, the strict
// one for the page's calls and bundles.
std::vector<std::expected<boost::json::value, std::string>> parse_both(std::string_view text) {
  return {parse(text), strict::parse_json_unique_keys(text)};
}

// The double nearest to a decimal text, as the C++ library reads it.
double nearest(std::string_view text) {
  double d = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), d);
  EXPECT_TRUE(ec == std::errc() && end == text.data() + text.size()) << text;
  return d;
}

TEST(JsonParse, NumbersReadAsTheNearestDouble) {
  const char* cases[] = {
      "-995293.2880966481",       // the library's own reading is one unit off
      "1700000000000.7415",       // a millisecond time with a fraction
      "2.2250738585072011e-308",  // just below the smallest normal
      "4.9406564584124654e-324",
      "1.7976931348623157e308",
      "0.1",
      "-0.0",
      "123456789012345678901234567890.5",
      "1E+2",
      "3.0e-5",
  };
  for (const char* text : cases) {
    for (const auto& v : parse_both(std::string("[") + text + "]")) {
      ASSERT_TRUE(v) << text << ": " << v.error();
      const auto& e = v->as_array().at(0);
      ASSERT_TRUE(e.is_double()) << text;
      EXPECT_EQ(std::bit_cast<std::uint64_t>(e.get_double()), std::bit_cast<std::uint64_t>(nearest(text)))
          << text;
    }
  }
}

// Any finite double written by the writer reads back as itself.
TEST(JsonParse, WrittenDoublesReadBackBitForBit) {
  std::mt19937_64 rng(20240611);
  for (int i = 0; i < 20000; ++i) {
    double d = std::bit_cast<double>(rng());
    if (!std::isfinite(d)) continue;
    std::string text = "{\"d\":";
    ASSERT_TRUE(write_double(text, d));
    text += "}";
    for (const auto& v : parse_both(text)) {
      ASSERT_TRUE(v) << text;
      ASSERT_EQ(std::bit_cast<std::uint64_t>(v->at("d").to_number<double>()), std::bit_cast<std::uint64_t>(d))
          << text;
    }
  }
}

// Repeated keys are found in small and large objects alike, only within
// one object: the same key in a nested or a sibling object is no repeat.
TEST(JsonParse, StrictReaderFindsRepeatedKeysPerObject) {
  auto object_of = [](int keys, int repeat_at) {
    std::string text = "{";
    for (int i = 0; i < keys; ++i) text += fmt::format("{}\"k{}\":{{\"k{}\":1}}", i ? "," : "", i, i);
    if (repeat_at >= 0) text += fmt::format(",\"k{}\":2", repeat_at);
    return text + "}";
  };
  for (int keys : {1, 5, 32, 33, 40, 500}) {
    EXPECT_TRUE(strict::parse_json_unique_keys(object_of(keys, -1))) << keys;
    for (int at : {0, keys / 2, keys - 1}) {
      auto r = strict::parse_json_unique_keys(object_of(keys, at));
      ASSERT_FALSE(r) << keys << " " << at;
      EXPECT_EQ(r.error(), fmt::format("duplicate field `k{}`", at));
    }
  }
  EXPECT_TRUE(strict::parse_json_unique_keys(R"([{"a":1,"b":{"a":2}},{"a":3,"b":{"a":{"a":4}}}])"));
  EXPECT_EQ(strict::parse_json_unique_keys(R"([{"a":1},{"b":{"c":1,"d":[{"c":2}],"c":3}}])").error(),
            "duplicate field `c`");
}

}  // namespace
}  // namespace corvella::json
