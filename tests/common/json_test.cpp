#include "common/json.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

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

}  // namespace
}  // namespace corvella::json
