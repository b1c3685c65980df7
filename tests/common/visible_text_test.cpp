#include "common/visible_text.hpp"

#include "common/file_read.hpp"
#include "support/build_paths.hpp"

#include <gtest/gtest.h>
#include <unicode/uchar.h>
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
