// The generated table against the schema it came from, and the name
// matching rules of the dispatcher.

#include "commands/command.hpp"
#include "common/json.hpp"
#include "support/build_paths.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

namespace corvella::commands {
namespace {

namespace bj = boost::json;

// Reads the schema from the source tree afresh on each call. A parse error is recorded by
// EXPECT_TRUE but does not stop here: the caller gets a JSON null, and its at("commands") then
// throws and ends the test. parsed.error() is evaluated only once the check has failed, as it may
// not be called on a good result.
bj::value read_schema() {
  std::ifstream in(corvella::testing::source_dir() / "schema/commands.json");
  std::stringstream text;
  text << in.rdbuf();
  auto parsed = json::parse(text.str());
  EXPECT_TRUE(parsed.has_value()) << parsed.error();
  return parsed.value_or(bj::value());
}

// Schema spelling to enumerator. Kind::bytes and Kind::bytes_list have no row, because they are
// derived from a parameter's "exact" mark. The lookup uses at(), so a kind without a row here
// throws.
const std::map<std::string, Kind> kKinds = {
    {"text", Kind::text},         {"opt_text", Kind::opt_text}, {"flag", Kind::flag},
    {"opt_flag", Kind::opt_flag}, {"u16", Kind::u16},           {"u32", Kind::u32},
    {"u64", Kind::u64},           {"i64", Kind::i64},           {"opt_u64", Kind::opt_u64},
    {"opt_u32", Kind::opt_u32},   {"opt_i64", Kind::opt_i64},   {"f64", Kind::f64},
    {"opt_f64", Kind::opt_f64},   {"texts", Kind::texts},       {"opt_texts", Kind::opt_texts},
    {"any", Kind::any},           {"record", Kind::record},     {"opt_record", Kind::opt_record},
    {"state", Kind::state},
};

TEST(CommandTable, MatchesTheSchemaRowByRow) {
  const bj::value schema = read_schema();
  const bj::array& rows = schema.at("commands").as_array();
  const auto table = all_commands();
  // Rows are paired by position, so order counts too; the sizes must agree before table[i] can be
  // indexed.
  ASSERT_EQ(table.size(), rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const bj::object& row = rows[i].as_object();
    const CommandSpec& entry = table[i];
    SCOPED_TRACE(entry.name);
    EXPECT_EQ(entry.name, row.at("name").as_string());
    EXPECT_EQ(entry.mode == Mode::immediate ? "immediate" : "task", row.at("mode").as_string());
    EXPECT_EQ(entry.subsystem, row.at("subsystem").to_number<int>());
    const bj::array& params = row.at("params").as_array();
    // An exact parameter is followed by its bytes twin.
    std::size_t j = 0;
    // j walks entry.args, one step per parameter and two for an exact one. With params a (exact)
    // and b the args must be a, aBytes, b: j is 0 and 1 for a, 2 for b, and ends at 3.
    for (const bj::value& param : params) {
      const bj::object& p = param.as_object();
      ASSERT_LT(j, entry.args.size());
      EXPECT_EQ(entry.args[j].key, p.at("key").as_string());
      const std::string kind(p.at("kind").as_string());
      EXPECT_EQ(entry.args[j].kind, kKinds.at(kind));
      const bj::value* record = p.if_contains("record");
      EXPECT_EQ(entry.args[j].record, record ? std::string_view(record->as_string()) : std::string_view());
      ++j;
      const bj::value* exact = p.if_contains("exact");
      if (exact && exact->as_bool()) {
        ASSERT_LT(j, entry.args.size());
        EXPECT_EQ(entry.args[j].key, std::string(p.at("key").as_string()) + "Bytes");
        // The suffix test takes in both "texts" and "opt_texts"; other exact kinds get a single
        // Kind::bytes.
        EXPECT_EQ(entry.args[j].kind, kind.ends_with("texts") ? Kind::bytes_list : Kind::bytes);
        ++j;
      }
    }
    EXPECT_EQ(j, entry.args.size());
  }
}

TEST(CommandTable, HoldsTheAgreedCounts) {
  const auto table = all_commands();
  std::set<std::string_view> names;
  int immediate = 0;
  for (const CommandSpec& entry : table) {
    names.insert(entry.name);
    immediate += entry.mode == Mode::immediate;
    EXPECT_GE(entry.name.size(), 7u) << entry.name;
    EXPECT_LE(entry.name.size(), 26u) << entry.name;
    // Compares addresses: the lookup must give back the table's own element, not an equal copy.
    EXPECT_EQ(find_command(entry.name), &entry) << entry.name;
  }
  EXPECT_EQ(table.size(), 171u);
  // The set drops repeats, so a size equal to the table's shows that no name occurs twice.
  EXPECT_EQ(names.size(), 171u);
  EXPECT_EQ(immediate, 64);
  EXPECT_EQ(table.size() - immediate, 107u);

  // The page's backendApi binds 165 of them; six are called directly.
  const bj::value schema = read_schema();
  std::set<std::string> direct;
  for (const auto& row : schema.at("commands").as_array())
    if (row.at("method").is_null()) direct.emplace(row.at("name").as_string());
  EXPECT_EQ(direct,
            (std::set<std::string>{"ui_ready", "telemetry_set_mode", "telemetry_count", "telemetry_preview",
                                   "open_assistant_window", "open_review_window"}));
}

TEST(CommandTable, MatchesOnlyTheExactWholeName) {
  struct Case {
    std::string name;
    bool found;
  };
  // The row with the embedded NUL gives its length so that the NUL is kept: 8 letters plus one
  // makes 9 bytes. A plain C string would end before it and match.
  const Case cases[] = {
      {"ssh_send", true},
      {"SSH_SEND", false},
      {"Ssh_send", false},
      {"ssh_send ", false},
      {" ssh_send", false},
      {"ssh_sen", false},
      {"ssh_sendx", false},
      {std::string("ssh_send\0", 9), false},
      {"", false},
      {"abcdef", false},                     // 6 bytes: below any table name
      {"local_rea", false},                  // a prefix of local_reattach
      {"gateway_regenerate_tokens", false},  // 25 bytes, one off a real name
      {"gateway_regenerate_token", true},
      {"assistant_transfer_prepare", true},    // 26 bytes, the longest
      {"assistant_transfer_prepares", false},  // 27 bytes
      {"plugin:window|show", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("name \"" + c.name + "\"");
    const CommandSpec* entry = find_command(c.name);
    EXPECT_EQ(entry != nullptr, c.found);
    // EXPECT_EQ does not stop the test, so a missing entry has to be kept from being dereferenced.
    if (entry) {
      EXPECT_EQ(entry->name, c.name);
    }
  }
}

}  // namespace
}  // namespace corvella::commands
