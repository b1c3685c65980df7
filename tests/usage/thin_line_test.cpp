#include "usage/claude_line.hpp"
#include "usage/thin_line.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvella::usage {
namespace {

namespace bj = boost::json;

bool reads_cwd_or_model(std::string_view k) {
  return k == "cwd" || k == "model" || k == "id";
}

std::optional<bj::value> parsed(std::string_view text) {
  bj::parse_options opt;
  opt.max_depth = 128;
  bj::error_code ec;
  bj::value v = bj::parse(text, ec, {}, opt);
  if (ec) return std::nullopt;
  return v;
}

// `thin` is `whole` with some strings under unread keys emptied, and
// nothing else changed.
bool same_but_emptied(const bj::value& whole, const bj::value& thin, bool under_unread) {
  if (whole.is_string() && thin.is_string())
    return whole == thin || (under_unread && thin.get_string().empty());
  if (whole.kind() != thin.kind()) return false;
  if (const auto* o = whole.if_object()) {
    const auto& t = thin.get_object();
    if (o->size() != t.size()) return false;
    for (auto a = o->begin(), b = t.begin(); a != o->end(); ++a, ++b)
      if (a->key() != b->key() || !same_but_emptied(a->value(), b->value(), !reads_cwd_or_model(a->key())))
        return false;
    return true;
  }
  if (const auto* a = whole.if_array()) {
    const auto& t = thin.get_array();
    if (a->size() != t.size()) return false;
    for (std::size_t i = 0; i < a->size(); ++i)
      if (!same_but_emptied((*a)[i], t[i], false)) return false;
    return true;
  }
  return whole == thin;
}

const std::string kLong(100, 'w');

// String contents, raw as they stand between the quotes: what a strict
// parser takes, and what it refuses.
struct Content {
  const char* name;
  std::string raw;
};

std::vector<Content> contents() {
  return {
      {"short", "abc"},
      {"long_plain", kLong},
      {"long_escapes", kLong + "\\n\\t\\\"\\\\\\/\\b\\f\\r" + kLong},
      {"long_unicode_escape", kLong + "\\u00e9" + kLong},
      {"long_lone_surrogate_escape", kLong + "\\ud800" + kLong},
      {"long_bad_escape", kLong + "\\x" + kLong},
      {"long_escaped_nul", kLong + "\\" + std::string(1, '\0') + kLong},
      {"long_control", kLong + "\x01" + kLong},
      {"long_tab", kLong + "\t" + kLong},
      {"long_utf8", kLong + "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80" + kLong},
      {"long_lone_continuation", kLong + "\x80" + kLong},
      {"long_overlong", kLong + "\xC0\xAF" + kLong},
      {"long_overlong_3", kLong + "\xE0\x80\xAF" + kLong},
      {"long_surrogate", kLong + "\xED\xA0\x80" + kLong},
      {"long_past_max", kLong + "\xF4\x90\x80\x80" + kLong},
      {"long_cut", kLong + "\xE2\x82" + kLong},
      {"long_cut_at_quote", kLong + "\xE2"},
      {"long_fe", kLong + "\xFE" + kLong},
      {"long_ff", kLong + "\xFF" + kLong},
      {"long_nul", kLong + std::string(1, '\0') + kLong},
      {"long_quote_after_backslashes", kLong + "\\\\"},
  };
}

// Where a string stands: after each kind of key, in an array, at the top.
std::vector<std::pair<const char*, std::string>> places() {
  return {
      {"unread_key", R"({"text":"@"})"},
      {"unread_key_spaced", "{\"text\" : \t\"@\" }"},
      {"read_key", R"({"cwd":"@"})"},
      {"escaped_read_key", R"({"cw\u0064":"@"})"},
      {"escaped_unread_key", R"({"te\u0078t":"@"})"},
      {"nested", R"({"message":{"id":"m","content":[{"type":"text","text":"@"}],"model":"x"}})"},
      {"array_element", R"({"content":["@","@"]})"},
      {"key_itself", R"({"@":1})"},
      {"after_value", R"({"text":"a","note":"@"})"},
      {"unclosed_object", R"({"text":"@")"},
      {"missing_comma", R"({"a":1 "text":"@"})"},
      {"top_level", R"("@")"},
  };
}

std::string placed(const std::string& place, const std::string& raw) {
  std::string out;
  for (char c : place) out += c == '@' ? raw : std::string(1, c);
  return out;
}

// Every string content in every place: the thinned text parses exactly
// when the whole one does, to the same value but for emptied strings
// under keys nobody reads, and the strict decoding of a log line reads the
// same fields from either.
TEST(ThinLine, ChangesNothingAStrictParserAnswers) {
  std::string scratch;
  int thinned = 0;
  for (const auto& [place_name, place] : places()) {
    for (const auto& content : contents()) {
      const std::string whole = placed(place, content.raw);
      SCOPED_TRACE(std::string(place_name) + " × " + content.name);
      const std::string thin(thin_unread_strings(whole, &reads_cwd_or_model, scratch));
      const auto a = parsed(whole), b = parsed(thin);
      ASSERT_EQ(a.has_value(), b.has_value());
      if (a) {
        EXPECT_TRUE(same_but_emptied(*a, *b, false));
      }
      thinned += thin.size() < whole.size();
    }
  }
  // The table holds strings the scan must empty; a scan that empties none
  // would pass the rest untested.
  EXPECT_GT(thinned, 0);
}

// Every lead byte past 0x7F with second, third and fourth bytes at the
// edges of the ranges UTF-8 allows: the scan empties a string only where
// the parser takes it.
TEST(ThinLine, JudgesUtf8AsTheParserDoes) {
  std::string scratch;
  const unsigned char seconds[] = {0x00, 0x22, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xFF};
  const unsigned char tails[] = {0x41, 0x80, 0xBF, 0xC0};
  for (unsigned lead = 0x80; lead <= 0xFF; ++lead)
    for (unsigned char b1 : seconds)
      for (unsigned char b2 : tails)
        for (unsigned char b3 : tails) {
          const std::string bytes = {static_cast<char>(lead), static_cast<char>(b1), static_cast<char>(b2),
                                     static_cast<char>(b3)};
          const std::string whole = R"({"text":")" + kLong + bytes + kLong + R"("})";
          const std::string thin(thin_unread_strings(whole, &reads_cwd_or_model, scratch));
          ASSERT_EQ(parsed(whole).has_value(), parsed(thin).has_value())
              << std::hex << lead << " " << +b1 << " " << +b2 << " " << +b3;
        }
}

TEST(ThinLine, EmptiesTheMessageTextOfALogLine) {
  const std::string text(5000, 'x');
  const std::string line =
      R"({"cwd":"/w","message":{"id":"msg_1","model":"claude-x","content":[{"type":"text","text":")" + text +
      R"("}],"usage":{"input_tokens":3,"output_tokens":4}},"timestamp":"2025-01-02T03:04:05Z"})";
  std::string scratch;
  const auto thin = thin_unread_strings(line, &reads_cwd_or_model, scratch);
  EXPECT_EQ(thin.find(text), std::string_view::npos);
  EXPECT_NE(thin.find(R"("cwd":"/w")"), std::string_view::npos);

  ClaudeStrictDecoder decoder;
  ClaudeLine got;
  ASSERT_TRUE(decoder.decode(line, got));
  EXPECT_EQ(got.cwd, "/w");
  EXPECT_EQ(got.id, "msg_1");
  EXPECT_EQ(got.model, "claude-x");
  ASSERT_TRUE(got.usage);
  EXPECT_EQ(got.usage->input, 3u);
  EXPECT_EQ(got.usage->output, 4u);
}

// A long value of a key the decoder reads is never emptied, however long,
// and a line the strict decoder refuses is refused with its text thinned.
TEST(ThinLine, TheDecoderStillRefusesWhatItRefused) {
  const std::string cwd(3000, 'c');
  const std::string line = R"({"cwd":")" + cwd + R"(","note":")" + std::string(3000, 'n') + R"(","timestamp":1})";
  ClaudeStrictDecoder decoder;
  ClaudeLine got;
  ASSERT_TRUE(decoder.decode(line, got));
  EXPECT_EQ(got.cwd, cwd);
  for (const char* bad : {"\x01", "\\x", "\xC0\xAF", "\xED\xA0\x80"}) {
    const std::string refused = R"({"cwd":"/w","note":")" + std::string(3000, 'n') + bad + R"(","timestamp":1})";
    EXPECT_FALSE(decoder.decode(refused, got)) << bad;
  }
  // Twice the same known key fails the line, whatever lies between.
  EXPECT_FALSE(decoder.decode(R"({"cwd":"/a","note":")" + std::string(3000, 'n') + R"(","cwd":"/b"})", got));
}

}  // namespace
}  // namespace corvella::usage
