#include "commands/page_json.hpp"
#include "commands/events.hpp"

#include "common/base64.hpp"
#include "common/json.hpp"
#include "common/unicode.hpp"

#include <gtest/gtest.h>
#include <boost/json/parse.hpp>

#include <functional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace corvella::commands {
namespace {

namespace bj = boost::json;

// Nothing but the writer makes a page text: no string, however it was
// built, passes for one.
static_assert(!std::is_constructible_v<PageJson, std::string>);
static_assert(!std::is_constructible_v<PageJson, const char*>);
static_assert(!std::is_constructible_v<PageJson, std::string_view>);
static_assert(!std::is_convertible_v<std::string, PageJson>);

// Every kind of byte run that is not UTF-8, and a NUL, which is UTF-8 but
// ends a C string.
const std::vector<std::pair<std::string, std::string>>& outside_bytes() {
  static const std::vector<std::pair<std::string, std::string>> kinds = {
      {"lone continuation", "\x80"},
      {"continuations", "\xbf\x80\xbf"},
      {"overlong slash", "\xc0\xaf"},
      {"overlong three", "\xe0\x80\xaf"},
      {"overlong four", "\xf0\x80\x80\xaf"},
      {"encoded surrogate", "\xed\xa0\x80"},
      {"encoded low surrogate", "\xed\xbf\xbf"},
      {"cut two", "\xc3"},
      {"cut three", "\xe2\x82"},
      {"cut four", "\xf0\x9f\x98"},
      {"past U+10FFFF", "\xf4\x90\x80\x80"},
      {"FE", "\xfe"},
      {"FF", "\xff"},
      {"Latin-1 name", "caf\xe9.txt"},
      {"NUL", std::string("a\0b", 3)},
  };
  return kinds;
}

// Where an outside text may stand in what the page reads.
std::vector<std::pair<std::string, std::function<std::string(std::string_view)>>> places() {
  return {
      {"alone", [](std::string_view b) { return std::string(b); }},
      {"before text", [](std::string_view b) { return std::string(b) + "tail"; }},
      {"after text", [](std::string_view b) { return "head " + std::string(b); }},
      {"between valid UTF-8",
       [](std::string_view b) { return "\xc3\xa9" + std::string(b) + "\xe2\x82\xac"; }},
      {"twice", [](std::string_view b) { return std::string(b) + "/" + std::string(b); }},
      {"before a quote", [](std::string_view b) { return std::string(b) + "\"\\"; }},
  };
}

// Every road a text takes to the page: each kind of event payload (the
// sink's value forms and pane output) and each form of answer, with the
// outside text in a value, in a key and deep in a list.
struct Sink final : EventSink {
  using EventSink::emit;
  using EventSink::emit_to;
  std::string text;
  void emit(std::string_view, PageJson p) override { text = std::move(p).take(); }
  void emit_to(std::string_view, std::string_view, PageJson p) override { text = std::move(p).take(); }
};

std::vector<std::pair<std::string, std::function<std::string(const std::string&)>>> roads() {
  auto sent = [](std::function<void(Sink&)> send) {
    Sink sink;
    send(sink);
    return sink.text;
  };
  return {
      {"event value",
       [=](const std::string& t) {
         return sent([&](Sink& s) { s.emit("e", bj::value{{"name", t}, {"n", 1}}); });
       }},
      {"event key",
       [=](const std::string& t) { return sent([&](Sink& s) {
                                     s.emit("e", bj::object{{t, true}});
                                   }); }},
      {"event to one window, in a list",
       [=](const std::string& t) {
         return sent([&](Sink& s) {
           s.emit_to("main", "e", bj::value{{"entries", bj::array{bj::object{{"name", t}}}}});
         });
       }},
      {"pane output",
       [=](const std::string& t) {
         return sent([&](Sink& s) { s.emit_bytes_to("main", "ssh-data", t, t); });
       }},
      {"sorted event",
       [](const std::string& t) {
         return PageJson::sorted(bj::value{{"z", t}, {t, t}}).text();
       }},
      {"answer value",
       [](const std::string& t) {
         return PageJson::answer(bj::value(bj::array{t, t})).text();
       }},
      {"answer error",
       [](const std::string& t) {
         return PageJson::answer(std::unexpected("read " + t + ": denied")).text();
       }},
  };
}

// Every string of a parsed document, keys included.
void strings_of(const bj::value& v, std::vector<std::string>& out) {
  if (v.is_string()) out.emplace_back(v.get_string());
  if (v.is_array())
    for (const auto& e : v.get_array()) strings_of(e, out);
  if (v.is_object())
    for (const auto& kv : v.get_object()) {
      out.emplace_back(kv.key());
      strings_of(kv.value(), out);
    }
}

TEST(PageJson, EveryRoadWritesValidUtf8WhateverBytesItCarries) {
  for (const auto& [road, make] : roads())
    for (const auto& [kind, bytes] : outside_bytes())
      for (const auto& [place, put] : places()) {
        SCOPED_TRACE(road + " / " + kind + " / " + place);
        const std::string outside = put(bytes);
        const std::string text = make(outside);
        ASSERT_TRUE(common::is_valid_utf8(text));
        // A raw NUL would cut the text where it is handed over as a C string.
        EXPECT_EQ(text.find('\0'), std::string::npos);
        boost::system::error_code ec;
        const bj::value parsed = bj::parse(text, ec);
        ASSERT_FALSE(ec) << ec.message();
        // The outside text arrives as its lossy reading: every invalid
        // sequence one U+FFFD, everything else as it was.
        std::vector<std::string> strings;
        strings_of(parsed, strings);
        const std::string shown = common::decode_utf8_lossy(outside);
        bool found = false;
        for (const auto& s : strings) found = found || s.find(shown) != std::string::npos;
        EXPECT_TRUE(found) << text;
      }
}

TEST(PageJson, NamesThatAreNotUtf8KeepTheirBytesBesideTheText) {
  for (const auto& [kind, bytes] : outside_bytes())
    for (const auto& [place, put] : places()) {
      SCOPED_TRACE(kind + " / " + place);
      const std::string name = put(bytes);
      bj::object o;
      json::put_text(o, "name", name);
      const std::string text = PageJson::of(o).text();
      auto parsed = json::parse(text);
      ASSERT_TRUE(parsed) << text;
      const bj::object& back = parsed->get_object();
      EXPECT_EQ(back.at("name").get_string(), common::decode_utf8_lossy(name));
      EXPECT_EQ(back.contains("nameBytes"), !common::is_valid_utf8(name));
      EXPECT_EQ(json::text_bytes(back, "name"), name);
    }
  // A UTF-8 name travels as text alone, and a stale twin goes.
  bj::object o{{"nameBytes", "AAAA"}};
  json::put_text(o, "name", "caf\xc3\xa9");
  EXPECT_FALSE(o.contains("nameBytes"));
  EXPECT_EQ(json::text_bytes(o, "name"), "caf\xc3\xa9");
  EXPECT_EQ(json::text_bytes(bj::object{{"nameBytes", "not base64!"}}, "name"), std::nullopt);
}

}  // namespace
}  // namespace corvella::commands
