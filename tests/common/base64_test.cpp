/*
 * Pins down two base64 codecs, the padded standard one and the unpadded one with the URL alphabet,
 * by fixed vectors, round trips and lists of texts that decoding must refuse. Each refused text
 * differs from a valid one in a single respect, named beside it and printed on failure.
 */
#include "common/base64.hpp"

#include <gtest/gtest.h>

namespace corvella::base64 {
namespace {

TEST(Base64, EncodesWithPadding) {
  EXPECT_EQ(encode(""), "");
  EXPECT_EQ(encode("f"), "Zg==");
  EXPECT_EQ(encode("fo"), "Zm8=");
  EXPECT_EQ(encode("foo"), "Zm9v");
  // The explicit length keeps the zero byte. These three bytes yield the symbols 63 and 62, "/"
  // and "+", where the two alphabets differ.
  EXPECT_EQ(encode(std::string("\xff\x00\xfe", 3)), "/wD+");
}

TEST(Base64, RoundTripsEveryByte) {
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  // 37 leaves remainder 1 when divided by 3, so successive lengths pass through all three padding
  // cases.
  for (std::size_t len = 0; len < all.size(); len += 37) {
    auto back = decode(encode(all.substr(0, len)));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, all.substr(0, len));
  }
}

TEST(Base64, StrictDecodingRefuses) {
  struct Case {
    const char* text;
    const char* why;
  };
  // In "Zh==" the h is 33, binary 100001, and its low four bits belong to no byte; they must be
  // zero, as in "Zg==".
  const Case cases[] = {
      {"Zg", "missing padding"},
      {"Zg=", "short padding"},
      {"Zh==", "leftover bits in the last symbol"},
      {"Zm9=", "leftover bits with one pad"},
      {"Zm9v\n", "white space"},
      {"Zm 9v", "blank inside"},
      {"Zm-v", "url-safe alphabet"},
      {"=Zm9", "padding first"},
      {"Zg==Zg==", "padding in the middle"},
      {"Z===", "three pads"},
  };
  for (const auto& c : cases) EXPECT_FALSE(decode(c.text)) << c.why;
  // 33 is the character code of "!", and the offset counts from zero.
  EXPECT_EQ(decode("Zm!v").error(), "invalid symbol 33, offset 2.");
}

TEST(Base64Url, EncodesUnpaddedWithTheUrlAlphabet) {
  EXPECT_EQ(encode_url(""), "");
  EXPECT_EQ(encode_url("f"), "Zg");
  EXPECT_EQ(encode_url("fo"), "Zm8");
  EXPECT_EQ(encode_url("foo"), "Zm9v");
  EXPECT_EQ(encode_url(std::string("\xff\x00\xfe\xfb", 4)), "_wD--w");
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  for (std::size_t len = 0; len <= all.size(); ++len) {
    auto back = decode_url(encode_url(all.substr(0, len)));
    ASSERT_TRUE(back) << len;
    EXPECT_EQ(*back, all.substr(0, len));
  }
}

TEST(Base64Url, StrictDecodingRefuses) {
  struct Case {
    const char* text;
    const char* why;
  };
  const Case cases[] = {
      {"Zg==", "padding"},
      {"Zm=v", "padding inside"},
      {"Zh", "leftover bits after one byte"},
      {"Zm9", "leftover bits after two bytes"},
      {"Zm9vZ", "a lone last symbol"},
      {"Zm+v", "standard alphabet plus"},
      {"Zm/v", "standard alphabet slash"},
      {"Zm9v\n", "white space"},
  };
  for (const auto& c : cases) EXPECT_FALSE(decode_url(c.text)) << c.why;
  EXPECT_EQ(decode_url("_wD--w").value(), std::string("\xff\x00\xfe\xfb", 4));
}

}  // namespace
}  // namespace corvella::base64
