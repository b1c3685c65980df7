#include "common/visible_text.hpp"

#include "common/file_read.hpp"
#include "support/build_paths.hpp"

#include <gtest/gtest.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/uspoof.h>
#include <unicode/uscript.h>
#include <boost/json/parse.hpp>

namespace corvella::common {
namespace {

// The cases the generator works out from the Unicode data, the ones the
// page's own tests read (web/src/ui/visible_controls.test.ts): every hidden
// character between letters, every letter of each look-alike script (the
// first and last of each run) in a word of each other one at its start,
// inside and at its end, and words that stay as they are.
TEST(ShownText, TheGeneratedCasesReadAsThePageShowsThem) {
  const auto text = read_whole_file(testing::binary_dir() / "generated" / "visible_cases.json", 16 << 20);
  ASSERT_TRUE(text);
  const auto cases = boost::json::parse(*text).as_array();
  EXPECT_GT(cases.size(), 1000u);
  int wrong = 0;
  for (const auto& c : cases) {
    const auto& pair = c.as_array();
    const std::string in(pair.at(0).as_string()), want(pair.at(1).as_string());
    if (const std::string got = shown_text(in); got != want && ++wrong <= 20)
      ADD_FAILURE() << shown_text(in) << ": " << got << " != " << want;
  }
  EXPECT_EQ(wrong, 0);
}

// The script and word tables against this machine's ICU over every code
// point it knows (the tables may come from a newer Unicode than ICU's).
TEST(ShownText, TheScriptAndWordTablesHoldEveryCodePointOfTheirProperties) {
  const UScriptCode scripts[] = {USCRIPT_LATIN,    USCRIPT_CYRILLIC, USCRIPT_GREEK,
                                 USCRIPT_ARMENIAN, USCRIPT_CHEROKEE, USCRIPT_COPTIC};
  int wrong = 0;
  for (UChar32 c = 0; c <= 0x10FFFF; ++c) {
    if ((c >= 0xD800 && c <= 0xDFFF) || u_charType(c) == U_UNASSIGNED) continue;
    UErrorCode status = U_ZERO_ERROR;
    const UScriptCode script = uscript_getScript(c, &status);
    int want = -1;
    for (int i = 0; i < 6; ++i)
      if (scripts[i] == script) want = i;
    const auto mask = U_GET_GC_MASK(c);
    const bool word = (mask & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0;
    const auto cp = static_cast<char32_t>(c);
    if ((lookalike_script(cp) != want || is_word_char(cp) != word) && ++wrong <= 20)
      ADD_FAILURE() << std::hex << "U+" << c << " script " << lookalike_script(cp) << " word "
                    << is_word_char(cp);
  }
  EXPECT_EQ(wrong, 0);
}

// The table of characters drawn as another one against this machine's ICU:
// the blanks (White_Space and the Braille blank) other than the plain space,
// and the letters and digits whose compatibility decomposition is not their
// canonical one (but the pictographs, emoji); the hidden ones are left to the
// hidden table.
TEST(ShownText, TheOddTableHoldsEveryBlankAndCompatibilityLetter) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfkd = icu::Normalizer2::getNFKDInstance(status);
  const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
  ASSERT_TRUE(U_SUCCESS(status));
  int wrong = 0;
  for (UChar32 c = 0; c <= 0x10FFFF; ++c) {
    if ((c >= 0xD800 && c <= 0xDFFF) || u_charType(c) == U_UNASSIGNED) continue;
    const auto cp = static_cast<char32_t>(c);
    if (is_hidden_char(cp) || c == ' ') {
      if (is_odd_char(cp) && ++wrong <= 20) ADD_FAILURE() << std::hex << "U+" << c << " is odd";
      continue;
    }
    const icu::UnicodeString one(c);
    const auto mask = U_GET_GC_MASK(c);
    const bool letter = (mask & (U_GC_L_MASK | U_GC_ND_MASK)) != 0 && !is_emoji_pictograph(cp);
    const bool compat = letter && nfkd->normalize(one, status) != nfd->normalize(one, status);
    const bool want = u_hasBinaryProperty(c, UCHAR_WHITE_SPACE) || c == 0x2800 || compat;
    if (is_odd_char(cp) != want && ++wrong <= 20)
      ADD_FAILURE() << std::hex << "U+" << c << " odd " << is_odd_char(cp);
  }
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(shown_text("\xF0\x9D\x96\xBAlpha"), "\u27E8U+1D5BA\u27E9lpha");
  EXPECT_EQ(shown_text("alpha\xE2\xA0\x80"), "alpha\u27E8U+2800\u27E9");
}

// The skeleton table against this machine's ICU spoof checker, for every
// code point: a code point that is its own canonical decomposition has ICU's
// skeleton as listed (or is its own); any other one has, once taken apart,
// the skeleton of its pieces.
TEST(ShownText, TheSkeletonTableIsIcusForEveryCodePoint) {
  UErrorCode status = U_ZERO_ERROR;
  USpoofChecker* sc = uspoof_open(&status);
  ASSERT_TRUE(U_SUCCESS(status));
  uspoof_setChecks(sc, USPOOF_CONFUSABLE, &status);
  const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
  ASSERT_TRUE(U_SUCCESS(status));
  const auto ours = [](const icu::UnicodeString& text) {
    icu::UnicodeString out;
    for (int32_t i = 0; i < text.length(); i = text.moveIndex32(i, 1)) {
      const auto c = static_cast<char32_t>(text.char32At(i));
      const std::u32string_view listed = listed_skeleton(c);
      if (listed.empty())
        out.append(static_cast<UChar32>(c));
      else
        for (const char32_t k : listed) out.append(static_cast<UChar32>(k));
    }
    return out;
  };
  int wrong = 0;
  for (UChar32 c = 0; c <= 0x10FFFF; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    const icu::UnicodeString one(c);
    UChar buf[64];
    status = U_ZERO_ERROR;
    const int32_t len = uspoof_getSkeleton(sc, 0, one.getBuffer(), one.length(), buf, 64, &status);
    ASSERT_TRUE(U_SUCCESS(status));
    const icu::UnicodeString icu_skeleton(buf, len);
    const icu::UnicodeString pieces = nfd->normalize(one, status);
    const icu::UnicodeString got = pieces == one ? ours(one) : nfd->normalize(ours(pieces), status);
    if (got != icu_skeleton && ++wrong <= 20) ADD_FAILURE() << std::hex << "U+" << c;
  }
  uspoof_close(sc);
  EXPECT_EQ(wrong, 0);
  // What reads alike has one skeleton; what does not, another.
  EXPECT_EQ(skeleton("\xD1\x80\xD0\xBE\xD1\x80\xD0\xB0"), skeleton("popa"));
  EXPECT_EQ(skeleton("rn"), skeleton("m"));
  EXPECT_NE(skeleton("alpha"), skeleton("aIpha1"));
}

TEST(ShownText, LinesKeptOnlyWhenAskedAndInvalidBytesReadAsReplacement) {
  EXPECT_EQ(shown_text("a\nb\r\n", true), "a\nb\u27E8U+000D\u27E9\n");
  EXPECT_EQ(shown_text("a\nb"), "a\u27E8U+000A\u27E9b");
  EXPECT_EQ(shown_text("a\xFF"
                       "b"),
            "a\uFFFDb");
  EXPECT_EQ(shown_char_name(0xE0041), "\u27E8U+E0041\u27E9");
}

}  // namespace
}  // namespace corvella::common

namespace corvella::common {
namespace {

// Printable ASCII takes a quick road past the rule's walk: every printable
// character alone, beside each other one, in words and lines, and with a
// byte that is not printable ASCII at each end, the two roads answer alike.
TEST(ShownText, PrintableAsciiIsShownAsTheWalkShowsIt) {
  std::vector<std::string> texts = {"", "alpha", "corvella list", "pane 12  working  /work/project-12"};
  for (char a = 0x20; a < 0x7F; ++a) {
    texts.emplace_back(1, a);
    for (char b = 0x20; b < 0x7F; ++b) texts.push_back(std::string{a, b, 'x', a});
  }
  for (const std::string& t : std::vector<std::string>(texts.begin(), texts.begin() + 200)) {
    texts.push_back(t + "\n");
    texts.push_back("\t" + t);
    texts.push_back(t + "\xD0\xB0");  // a Cyrillic letter after the text
  }
  for (const auto& t : texts)
    for (bool lines : {false, true}) ASSERT_EQ(shown_text(t, lines), shown_text_walked(t, lines)) << t;
}

}  // namespace
}  // namespace corvella::common
