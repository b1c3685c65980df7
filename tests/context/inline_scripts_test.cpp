/*
 * Checks the two steps that turn a page into script hashes, and the escaping used when text is
 * written into generated source. inline_scripts() picks the script bodies out of the HTML, and
 * csp_hash_source() turns one body into a quoted CSP source. The bodies must come out byte for
 * byte, because a browser hashes exactly the text between the tags.
 */
#include "inline_scripts.hpp"
#include "content_type.hpp"
#include "support/param_name.hpp"
#include "table_writer.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvella::embed {
namespace {

// The expected scripts are listed in page order; an empty list means the page has none, while a
// list with one empty string means one script without text.
struct ScriptCase {
  const char* name;
  std::string_view html;
  std::vector<std::string_view> scripts;
};

class InlineScriptsTest : public ::testing::TestWithParam<ScriptCase> {};

TEST_P(InlineScriptsTest, FindsExactlyTheInlineScripts) {
  EXPECT_EQ(inline_scripts(GetParam().html), GetParam().scripts);
}

INSTANTIATE_TEST_SUITE_P(
    Pages, InlineScriptsTest,
    ::testing::Values(
        ScriptCase{"none", "<html><body><div id=root></div></body></html>", {}},
        ScriptCase{"external skipped", R"(<script type="module" crossorigin src="/a.js"></script>)", {}},
        ScriptCase{"unquoted src", "<script src=/a.js></script><script>b()</script>", {"b()"}},
        ScriptCase{"bytes kept as written", "<script>\n  a();\n</script>", {"\n  a();\n"}},
        ScriptCase{"upper case tags", "<SCRIPT>a()</SCRIPT >", {"a()"}},
        ScriptCase{"several in order",
                   "<script>a()</script><p></p><script type=module>b()</script>",
                   {"a()", "b()"}},
        ScriptCase{"'>' inside a quoted attribute", R"(<script data-x="a>b">c()</script>)", {"c()"}},
        ScriptCase{"src only as part of another name", R"(<script data-src="x">d()</script>)", {"d()"}},
        ScriptCase{"end tag needs a boundary", "<script>'</scripts>'</script>", {"'</scripts>'"}},
        ScriptCase{"not a script tag", "<scripted>x</scripted>", {}},
        ScriptCase{"inside a comment", "<!-- <script>a()</script> --><script>b()</script>", {"b()"}},
        ScriptCase{"empty script", "<script></script>", {""}},
        ScriptCase{"unterminated runs to the end", "<script>a()", {"a()"}}),
    [](const auto& info) { return corvella::testing::param_name(info.param.name); });

TEST(CspHashSource, IsSha256InBase64) {
  // Worked out with: printf 'alert(1)' | openssl dgst -sha256 -binary | base64
  EXPECT_EQ(csp_hash_source("alert(1)"), "'sha256-bhHHL3z2vDgxUt0W3dWQOrprscmda2Y5pLsLg4GF+pI='");
}

TEST(EscapeLiteral, KeepsEveryByte) {
  EXPECT_EQ(escape_literal("a\"b\\c"), "a\\\"b\\\\c");
  // Octal escapes are always three digits, so a following digit stays apart.
  EXPECT_EQ(escape_literal(std::string("\n1\0", 3)), "\\0121\\000");
  // Bytes above 0x7f are escaped one by one, not as a character: 0xe6 is 346 in octal.
  EXPECT_EQ(escape_literal("\xe6\x97\xa5"), "\\346\\227\\245");
  // The literal is split so that this source never spells out a trigraph itself. Escaping each
  // question mark keeps the generated text free of "?" "?=", which older C++ standards read as
  // "#".
  EXPECT_EQ(escape_literal("?"
                           "?="),
            "\\077\\077=");
}

}  // namespace
}  // namespace corvella::embed
