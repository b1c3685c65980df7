/*
 * Checks the settings record in its three forms: the store's TOML table, the JSON exchanged with
 * the front-end and the sorted JSON value of a bundle. Two base records matter throughout: one for
 * a store with no settings at all, and one that fills the gaps when settings are given but lack
 * keys. Reading cases start from the second and apply the expected change, so a stray effect on
 * another key fails too. The field table fixes both the key order of the written JSON and the
 * meaning of positions when settings come as an array.
 */
#include "read_toml.hpp"
#include "config/config_record.hpp"
#include "config/settings_io.hpp"

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include <functional>

namespace corvella::config {
namespace {

using testing::read_toml;

// The whole-record comparison proves that the other 90 keys agree between the two base records, so
// a new key that differs must be added here.
TEST(SettingsRecord, DefaultsAndMissingKeyValuesDifferInFiveKeys) {
  const Settings d = Settings::defaults();
  EXPECT_EQ(d.word_separator.size(), 11u);
  EXPECT_EQ(d.word_separator, std::string(" ()[]{}',\"`"));
  const Settings m = Settings::missing_keys();
  Settings expected = d;
  expected.auto_resume = "";
  expected.auto_resume_bypass = false;
  expected.coord_enabled = false;
  expected.use_daemon = false;
  expected.defaults_version = 0;
  EXPECT_EQ(m, expected);
  EXPECT_EQ(d.auto_resume, "pinned");
  EXPECT_TRUE(d.use_daemon && d.coord_enabled && d.auto_resume_bypass);
  EXPECT_EQ(d.defaults_version, 1u);
}

// Counts fields by the index of the variant alternative their member holds, so the expected
// numbers follow the order of the alternatives. They add up to 95; adding a setting changes the
// size, one count and perhaps the last key.
TEST(SettingsRecord, KeyTableHasTheDeclaredCountsByType) {
  ASSERT_EQ(kSettingsFields.size(), 95u);
  EXPECT_EQ(kSettingsFields.front().key, "theme");
  EXPECT_EQ(kSettingsFields.back().key, "defaultsVersion");
  std::array<int, 9> counts{};
  for (const auto& f : kSettingsFields) counts[f.member.index()]++;
  // text, bool, u32, u16, f32, f64, list, map to u64, map to text
  EXPECT_EQ(counts, (std::array<int, 9>{23, 49, 15, 1, 3, 1, 1, 1, 1}));
  // Keys match by exact letter case, which is why a misspelt `FontSize` is skipped as unknown when
  // settings are read.
  EXPECT_EQ(match_settings_key("fontSize"), 5u);
  EXPECT_FALSE(match_settings_key("FontSize"));
}

// The loop looks at `error` first and never calls `expect` when it is set, so failing cases pass
// nullptr for the function.
struct TomlCase {
  const char* name;
  const char* text;
  std::function<void(Settings&)> expect;  // applied to the missing-key record
  const char* error = nullptr;            // a part of the error text
};

TEST(SettingsReading, StoreTableCases) {
  const std::vector<TomlCase> cases = {
      {"empty table", "[settings]\n", [](Settings&) {}},
      {"empty array", "settings = []\n", [](Settings&) {}},
      {"one key", "[settings]\nfontSize = 16\n", [](Settings& s) { s.font_size = 16; }},
      {"wrong letter case skipped", "[settings]\nFontSize = 16\n", [](Settings&) {}},
      {"unknown table skipped", "[settings]\nextra = { a = [1, 'x'] }\ntheme = 'x'\n",
       [](Settings& s) { s.theme = "x"; }},
      {"integer for a float", "[settings]\nlineHeight = 1\n", [](Settings& s) { s.line_height = 1.0f; }},
      {"largest port", "[settings]\ngatewayPort = 65535\n", [](Settings& s) { s.gateway_port = 65535; }},
      {"empty keybinding kept", "[settings.keybinds]\nnewTab = ''\n", [](Settings& s) { s.keybinds["newTab"] = ""; }},
      {"positional", "settings = ['dark', true]\n",
       [](Settings& s) {
         // Array elements are matched by position: the first is theme, the second themeFollowOs,
         // and the rest count as missing.
         s.theme = "dark";
         s.theme_follow_os = true;
       }},
      {"text for a bool", "[settings]\ncursorBlink = 'yes'\n", nullptr, "expected a boolean for key `settings.cursorBlink`"},
      {"float for u32", "[settings]\nfontSize = 14.0\n", nullptr, "invalid type: floating point `14.0`, expected u32"},
      {"negative u32", "[settings]\nfontSize = -1\n", nullptr, "invalid value: integer `-1`, expected u32"},
      {"port too large", "[settings]\ngatewayPort = 70000\n", nullptr, "expected u16"},
      {"negative recent time", "[settings.recentServers]\na = -5\n", nullptr,
       "for key `settings.recentServers.a` at line 2"},
      {"settings as text", "settings = 'x'\n", nullptr, "expected struct Settings"},
      {"repeated key", "[settings]\ntheme = 'a'\ntheme = 'b'\n", nullptr, "line 3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = read_toml(c.text);
    if (c.error) {
      ASSERT_FALSE(r) << "read although it should fail";
      EXPECT_NE(r.error().find(c.error), std::string::npos) << r.error();
      continue;
    }
    ASSERT_TRUE(r) << r.error();
    // Each passing case has a settings entry, even if empty, so its gaps are filled from
    // missing_keys() and not from defaults().
    Settings expected = Settings::missing_keys();
    c.expect(expected);
    EXPECT_EQ(r->settings, expected);
  }
}

// Without any settings entry the result is the full defaults, where for instance use_daemon is
// true; an empty table would give false.
TEST(SettingsReading, NoSettingsTableGivesTheDefaults) {
  auto r = read_toml("version = 4\n");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->settings, Settings::defaults());
}

TEST(SettingsReading, PositionalStoreArrayIgnoresElementsAfterThe95th) {
  Settings expected = Settings::defaults();
  // 96 elements: the 95 defaults in order, then one stray text.
  std::string json;
  // The values are taken from the written JSON by key and laid out in field-table order, the order
  // in which positional reading expects them.
  write_settings_json(json, expected);
  const auto obj = boost::json::parse(json).as_object();
  boost::json::array arr;
  for (const auto& f : kSettingsFields) arr.push_back(obj.at(f.key));
  arr.push_back("stray");
  // The same array read as JSON is refused for its length.
  auto as_json = settings_from_value(arr);
  ASSERT_FALSE(as_json);
  EXPECT_NE(as_json.error().find("invalid length 96"), std::string::npos);
  // In the store file the 96th is ignored.
  toml_write::Writer w;
  // Writes the same array as the `settings` entry of a TOML document, so both readers get equal
  // values and differ only in how they treat the extra element.
  ASSERT_TRUE(w.json("", "settings", arr));
  auto r = read_toml(w.text());
  ASSERT_TRUE(r) << r.error() << "\n" << w.text();
  EXPECT_EQ(r->settings, expected);
}

// Works like TomlCase, but the JSON is the settings value itself, so error paths begin at the key,
// without a `settings.` prefix.
struct JsonCase {
  const char* name;
  const char* json;
  std::function<void(Settings&)> expect;
  const char* error = nullptr;
};

// Ranges are checked at the edges: 65536 and 4294967296 are one above u16 and u32.
// 9223372036854775808 would fit a u64, but the store's signed integers end one below it, so it is
// refused on reading. 1e39 is a valid double yet beyond the largest f32, about 3.4e38.
TEST(SettingsReading, JsonArgumentCases) {
  const std::vector<JsonCase> cases = {
      {"empty object", "{}", [](Settings&) {}},
      {"only theme", R"({"theme":"x"})", [](Settings& s) { s.theme = "x"; }},
      {"extra key ignored", R"({"nope":{"a":[1]},"fontSize":20})", [](Settings& s) { s.font_size = 20; }},
      {"integer for a float", R"({"lineHeight":2})", [](Settings& s) { s.line_height = 2.0f; }},
      {"float keeps the nearest f32", R"({"minContrast":1.2})", [](Settings& s) { s.min_contrast = 1.2f; }},
      {"short array", R"(["a",true])",
       [](Settings& s) {
         s.theme = "a";
         s.theme_follow_os = true;
       }},
      {"fraction for u32", R"({"fontSize":14.5})", nullptr, "invalid type: floating point `14.5`, expected u32"},
      {"whole float for u32", R"({"fontSize":14.0})", nullptr, "expected u32"},
      {"text for u32", R"({"fontSize":"14"})", nullptr, "invalid type: string \"14\", expected u32"},
      {"u32 above range", R"({"scrollback":4294967296})", nullptr, "expected u32"},
      {"port above range", R"({"gatewayPort":65536})", nullptr, "expected u16"},
      {"null", R"({"theme":null})", nullptr, "invalid type: null, expected a string for key `theme`"},
      {"list of numbers", R"({"pinnedServers":["a",1]})", nullptr, "for key `pinnedServers[1]`"},
      {"not a record", R"("dark")", nullptr, "expected struct Settings"},
      {"recent time beyond the store's range", R"({"recentServers":{"s":9223372036854775808}})", nullptr,
       "above 9223372036854775807"},
      {"float beyond f32", R"({"lineHeight":1e39})", nullptr,
       "invalid value: floating point `1e39`, expected f32 for key `lineHeight`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = settings_from_json(boost::json::parse(c.json));
    if (c.error) {
      ASSERT_FALSE(r);
      EXPECT_NE(r.error().find(c.error), std::string::npos) << r.error();
      continue;
    }
    ASSERT_TRUE(r) << r.error();
    Settings expected = Settings::missing_keys();
    c.expect(expected);
    EXPECT_EQ(*r, expected);
  }
}

TEST(SettingsWriting, LoadConfigObjectHasAllKeysInDeclarationOrder) {
  Settings s = Settings::defaults();
  s.min_contrast = 1.2f;
  std::string out;
  write_settings_json(out, s);
  auto v = boost::json::parse(out).as_object();
  ASSERT_EQ(v.size(), 95u);
  std::size_t i = 0;
  // boost::json objects iterate in insertion order, here the order of the text, so walking the
  // field table in step compares positions. The size check before it keeps the index within the
  // table.
  for (const auto& kv : v) EXPECT_EQ(kv.key(), kSettingsFields[i++].key);
  // Whole floats keep their decimal part, and the f32 1.2 is written in short form, without the
  // digits that widening to double would add. Empty maps are written out too.
  EXPECT_NE(out.find(R"("lineHeight":1.0,)"), std::string::npos);
  EXPECT_NE(out.find(R"("minContrast":1.2,)"), std::string::npos);
  EXPECT_NE(out.find(R"("budgetUsd":0.0,)"), std::string::npos);
  EXPECT_NE(out.find(R"("recentServers":{},)"), std::string::npos);
  EXPECT_NE(out.find(R"("keybinds":{},)"), std::string::npos);
  // What the front-end loads it sends back unchanged.
  auto back = settings_from_json(boost::json::parse(out));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, s);
}

// Starting from an empty string, each key must be strictly greater than the one before, which
// proves both byte order and the absence of repeats.
TEST(SettingsWriting, BundleValueIsSortedAndReadsBack) {
  Settings s = Settings::defaults();
  s.line_height = 1.1f;
  s.recent_servers = {{"b", 2}, {"a", 1}};
  s.keybinds = {{"x", "ctrl+x"}};
  auto v = settings_to_json(s);
  const auto& obj = v.as_object();
  ASSERT_EQ(obj.size(), 95u);
  std::string prev;
  for (const auto& kv : obj) {
    EXPECT_LT(prev, std::string(kv.key()));
    prev = kv.key();
  }
  auto back = settings_from_value(v);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, s);
}

// The store holds floats as doubles, so the f32 nearest to 1.1 appears as 1.100000023841858.
// Reading narrows it to the same f32, and the records compare equal. The maps include a key with a
// space, a zero time and an empty binding, and the pinned list must keep b before a.
TEST(SettingsWriting, StoreTableRoundTripsAndWidensFloats) {
  Config c;
  c.settings.line_height = 1.1f;
  c.settings.min_contrast = 1.2f;
  c.settings.pinned_servers = {"b", "a"};
  c.settings.recent_servers = {{"srv-1", 1700000000000}, {"srv 2", 0}};
  c.settings.keybinds = {{"newTab", "ctrl+t"}, {"close", ""}};
  auto text = write_config_toml(c);
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("lineHeight = 1.100000023841858\n"), std::string::npos);
  EXPECT_NE(text->find("minContrast = 1.2000000476837158\n"), std::string::npos);
  EXPECT_NE(text->find("pinnedServers = [\n    \"b\",\n    \"a\",\n]\n"), std::string::npos);
  auto back = read_toml(*text);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, c);
}

// The value is 2^63, one more than a signed 64-bit TOML integer can hold. The whole write fails,
// so the number is neither wrapped nor dropped.
TEST(SettingsWriting, RecentTimeAboveSignedRangeFailsTheWrite) {
  Config c;
  c.settings.recent_servers["x"] = 9223372036854775808ull;
  auto text = write_config_toml(c);
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error(), "out-of-range value for u64 type");
}

}  // namespace
}  // namespace corvella::config
