/*
 * Feeds small JSON and TOML literals to the record readers and checks what they return or write
 * back. The two reading helpers parse the text, hand the root node to the reader passed in and
 * flatten its error to a string, so a test sees either a record or a message. Failing cases match
 * only a fragment of that message, while written output is compared whole, which pins key order,
 * number form and which unset keys are left out. Most round trips compare records rather than
 * texts, because reading drops unknown keys.
 */
#include "common/strict_json.hpp"
#include "common/strict_toml.hpp"
#include "config/connect_params.hpp"
#include "config/project.hpp"
#include "config/recipe.hpp"
#include "config/server.hpp"
#include "config/snippet.hpp"
#include "config/workspace.hpp"

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

namespace corvella::config {
namespace {

// Reads one record from JSON text with `reader`; the error as text.
template <typename F>
auto read_json(F&& reader, const char* json) {
  // The parsed value is a named local, so whatever the node refers to is alive until the reader is
  // done. Malformed JSON makes boost::json::parse throw, so it never shows up as a reader error.
  const auto v = boost::json::parse(json);
  auto r = reader(strict::Node::of_json(v));
  using T = typename decltype(r)::value_type;
  // The first branch spells out the full expected type because both branches of the conditional
  // need one common type, to which std::unexpected converts.
  return r ? std::expected<T, std::string>(std::move(*r)) : std::unexpected(r.error().text());
}

// TOML counterpart of read_json. The text must be valid TOML: a syntax error is reported as a test
// failure here, not returned to the caller as a reader error.
template <typename F>
auto read_toml(F&& reader, const char* text) {
  auto doc = strict::TomlDocument::parse(text);
  EXPECT_TRUE(doc) << doc.error();
  auto r = reader(doc->root());
  using T = typename decltype(r)::value_type;
  return r ? std::expected<T, std::string>(std::move(*r)) : std::unexpected(r.error().text());
}

// Searches for the fragment anywhere in the message, so a case can pin the telling part alone; on
// a miss the whole message is printed.
void expect_error(const std::string& got, const char* part) {
  EXPECT_NE(got.find(part), std::string::npos) << got;
}

// Comparing with a default-built Server shows that missing keys take the struct's own defaults.
// The literals after it pin those defaults, since the comparison alone would still pass if a
// default changed on both sides.
TEST(ServerRecord, OnlyANameReadsWithEveryDefault) {
  auto s = read_toml(read_server, "name = ''\n");
  ASSERT_TRUE(s) << s.error();
  Server expected;
  EXPECT_EQ(*s, expected);
  EXPECT_EQ(s->kind, "ssh");
  EXPECT_EQ(s->auth, "key");
  EXPECT_EQ(s->term, "xterm-256color");
  EXPECT_EQ(s->port, 22);
}

// Integers are strict: 65536 is one above the u16 range, and 22.0 is refused although it is whole.
// Errors inside a list carry the element's index, as in `forwards[0]`.
TEST(ServerRecord, ReadingCases) {
  struct Case {
    const char* json;
    const char* error;
  } cases[] = {
      {R"({"host":"h"})", "missing field `name`"},
      {R"({"name":"n","port":65536})", "invalid value: integer `65536`, expected u16 for key `port`"},
      {R"({"name":"n","port":-1})", "expected u16"},
      {R"({"name":"n","port":22.0})", "invalid type: floating point `22.0`, expected u16"},
      {R"({"name":"n","forwards":[{"localPort":1,"remoteHost":"h"}]})",
       "missing field `remotePort` for key `forwards[0]`"},
      {R"({"name":"n","tags":"a"})", "invalid type: string \"a\", expected a sequence for key `tags`"},
      {R"({"name":"n","favorite":1})", "expected a boolean"},
      {R"({"name":1})", "expected a string for key `name`"},
      {R"([1])", "invalid type: sequence, expected struct Server"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto s = read_json(read_server, c.json);
    ASSERT_FALSE(s);
    expect_error(s.error(), c.error);
  }
}

// An empty text must survive as present, while null reads as absent. The unknown keys in the
// input, `password`, `group` and the `extra` inside env, are accepted and do not come back in the
// written text.
TEST(ServerRecord, KeepsAbsentAndEmptyOptionalTextsApart) {
  auto s = read_json(read_server,
                     R"({"name":"n","keyRef":"","jump":null,"parent":"","password":"x","group":"g","port":0,)"
                     R"("env":[{"key":"A","value":"1","extra":true}]})");
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->key_ref, std::optional<std::string>(""));
  EXPECT_FALSE(s->jump);
  EXPECT_EQ(s->port, 0);
  ASSERT_EQ(s->env.size(), 1u);
  std::string json;
  write_server_json(json, *s);
  EXPECT_EQ(json,
            R"({"id":"","kind":"ssh","name":"n","folder":null,"path":null,"coordAllowed":false,)"
            R"("daemonPersist":false,"admin":false,"host":"","port":0,"user":"","auth":"key","keyRef":"",)"
            R"("jump":null,"term":"xterm-256color","startup":null,"cwd":null,"applyDralPreset":false,)"
            R"("forwards":[],"color":null,"tags":[],"env":[{"key":"A","value":"1"}],"favorite":false,"parent":""})");
  // An unset parent leaves its key out altogether, unlike jump, startup or cwd, which are written
  // as null. Reading the result back shows that both forms give an absent value.
  s->parent.reset();
  json.clear();
  write_server_json(json, *s);
  EXPECT_EQ(json.find("parent"), std::string::npos);
  auto back = read_json(read_server, json.c_str());
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, *s);
}

// The repeated key sits in an object inside a list, so the check has to reach nested levels. In
// the accepted text `x` occurs twice, but in two different objects, which is no repetition.
TEST(StrictJson, RefusesARepeatedKeyAnywhere) {
  auto r = strict::parse_json_unique_keys(R"({"name":"a","forwards":[{"localPort":1,"localPort":2}]})");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "duplicate field `localPort`");
  auto ok = strict::parse_json_unique_keys(R"({"a":{"x":1},"b":{"x":"\u00e9 long key part"}})");
  ASSERT_TRUE(ok) << ok.error();
  // The raw string passes the escape to the JSON parser untouched; U+00E9 must come out as the two
  // UTF-8 bytes C3 A9.
  EXPECT_EQ(ok->at("b").at("x").as_string(), "\xc3\xa9 long key part");
  // Text after the closing brace fails the parse, even though the object before it is complete.
  EXPECT_FALSE(strict::parse_json_unique_keys(R"({"a":1} x)"));
}

// Only id and name are given. The writer still emits the other keys with their defaults, but
// leaves out `talk`, which the record does not have. The time is written as 0.0, so it stays a
// float in TOML.
TEST(WorkspaceRecord, MissingKeysTakeTheirDefaultsAndWriteBackFully) {
  auto w = read_toml(read_workspace, "id = 'w'\nname = 'n'\n");
  ASSERT_TRUE(w) << w.error();
  EXPECT_TRUE(w->tabs.empty());
  EXPECT_EQ(w->at, 0.0);
  toml_write::Writer tw;
  write_workspace_toml(tw, *w);
  EXPECT_EQ(tw.text(), "\n[[workspaces]]\nid = \"w\"\nname = \"n\"\nat = 0.0\nnote = \"\"\ntabs = []\nchatId = \"\"\n");
}

// Null is fine for the optional `talk` but not for `at`, which may only be left out. An integer is
// taken where a float is wanted (12 for `at`), never the other way round (12.0 for `maxMsgs`).
// 4294967295 is the largest u32, so the next number up is refused.
TEST(WorkspaceRecord, ReadingCases) {
  struct Case {
    const char* json;
    const char* error;  // null: reads
  } cases[] = {
      {R"({"id":"w","name":"n","at":12})", nullptr},
      {R"({"id":"w","name":"n","talk":null})", nullptr},
      {R"({"id":"w","name":"n","talk":{"a":0,"b":0,"maxMsgs":4294967295}})", nullptr},
      {R"({"id":"w","name":"n","at":null})", "invalid type: null, expected f64 for key `at`"},
      {R"({"id":"w","name":"n","talk":{"a":0,"b":1,"maxMsgs":-1}})", "for key `talk.maxMsgs`"},
      {R"({"id":"w","name":"n","talk":{"a":0,"b":1,"maxMsgs":4294967296}})", "expected u32"},
      {R"({"id":"w","name":"n","talk":{"a":0,"b":1,"maxMsgs":12.0}})", "expected u32"},
      {R"({"id":"w","name":"n","talk":{"a":0}})", "missing field `b` for key `talk`"},
      {R"({"id":"w","name":"n","tabs":[{"title":"t","layout":{"id":"p"}}]})",
       "missing field `type` for key `tabs[0].layout`"},
      {R"({"id":"w","name":"n","tabs":[{"title":"t","layout":"pane"}]})", "expected struct WorkspaceNode"},
      {R"({"name":"n"})", "missing field `id`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto w = read_json(read_workspace, c.json);
    if (!c.error) {
      EXPECT_TRUE(w) << w.error();
      continue;
    }
    ASSERT_FALSE(w);
    expect_error(w.error(), c.error);
  }
}

// The reader does not judge the layout: a ratio of 1.7 and a split with only its first child both
// read and are kept as they are.
TEST(WorkspaceRecord, LayoutTreeDropsUnknownKeysAndKeepsOddValues) {
  const char* json =
      R"({"id":"w","name":"n","tabs":[{"title":"t","pinned":true,"layout":{"type":"split","dir":"row","ratio":1.7,)"
      R"("a":{"type":"pane","id":"pane-1","pin":true,"admin":false,"peerLeads":[],)"
      R"("agent":{"sessionId":"s","at":5,"via":"hook"}}}}],"talk":{"a":3,"b":3}})";
  auto w = read_json(read_workspace, json);
  ASSERT_TRUE(w) << w.error();
  const auto& layout = w->tabs[0].layout;
  EXPECT_EQ(layout.ratio, 1.7);
  ASSERT_TRUE(layout.a);
  EXPECT_FALSE(layout.b);
  std::string node_json;
  write_workspace_node_json(node_json, layout);
  // `pin`, the false `admin` and the empty `peerLeads` are all missing from the written node, and
  // the integer 5 comes back as 5.0.
  EXPECT_EQ(node_json,
            R"({"type":"split","dir":"row","ratio":1.7,"a":{"type":"pane","id":"pane-1",)"
            R"("agent":{"sessionId":"s","at":5.0,"via":"hook"}}})");
  std::string out;
  write_workspace_json(out, *w);
  auto back = read_json(read_workspace, out.c_str());
  ASSERT_TRUE(back);
  // Compared with the record first read, not with the input text, whose dropped keys cannot
  // return.
  EXPECT_EQ(*back, *w);
}

// Optional texts in a recipe tab follow another rule than a server's: an empty startup is written,
// but an unset role leaves its key out instead of becoming null.
TEST(RecipeRecord, OptionalTextsAndWrittenKeys) {
  auto r = read_json(read_recipe,
                     R"({"id":"r","name":"n","at":3,"builtin":true,"tabs":[{"key":"k","startup":"","role":null}]})");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->at, 3.0);
  EXPECT_EQ(r->tabs[0].startup, std::optional<std::string>(""));
  EXPECT_FALSE(r->tabs[0].role);
  std::string json;
  write_recipe_json(json, *r);
  EXPECT_EQ(json,
            R"({"id":"r","name":"n","at":3.0,"note":"","tabs":[{"key":"k","name":"","place":"","agent":"",)"
            R"("startup":""}],"prompt":""})");
  // Without tabs the TOML writer still emits an explicit empty list.
  auto no_tabs = read_json(read_recipe, R"({"id":"r","name":"n","at":1})");
  toml_write::Writer w;
  write_recipe_toml(w, *no_tabs);
  EXPECT_EQ(w.text(), "\n[[recipes]]\nid = \"r\"\nname = \"n\"\nat = 1.0\nnote = \"\"\ntabs = []\nprompt = \"\"\n");

  expect_error(read_json(read_recipe, R"({"id":"r","name":"n","talk":{"a":"x"}})").error(), "missing field `b`");
  expect_error(read_json(read_recipe, R"({"id":"r","name":"n","tabs":[{"name":"x"}]})").error(),
               "missing field `key`");
  expect_error(read_json(read_recipe, R"({"id":"r","name":"n","talk":{"a":"x","b":"y","maxMsgs":1.5}})").error(),
               "expected u32");
  expect_error(read_json(read_recipe, R"({"id":"r","name":"n","talk":"x"})").error(), "expected struct RecipeTalk");
}

// An omitted `daemon` is written as false and the integer budget 5 as 5.0. `path` and a folder's
// `name` have no default, so leaving them out is an error.
TEST(ProjectAndFolderRecords, ReadAndWrite) {
  auto p = read_json(read_project, R"({"path":"/w","coord":true,"budgetUsd":5})");
  ASSERT_TRUE(p);
  std::string json;
  write_project_json(json, *p);
  EXPECT_EQ(json, R"({"path":"/w","coord":true,"budgetUsd":5.0,"daemon":false})");
  expect_error(read_json(read_project, R"({"path":"/w","coord":1})").error(), "expected a boolean for key `coord`");
  expect_error(read_json(read_project, R"({"coord":true})").error(), "missing field `path`");
  expect_error(read_json(read_folder, R"({})").error(), "missing field `name`");
  expect_error(read_json(read_folder, R"("x")").error(), "expected struct Folder");
}

// A null schedule counts as absent, and its key is then not written at all.
TEST(SnippetRecord, DefaultsScheduleAndDuplicates) {
  auto s = read_json(read_snippet, R"({"name":"n","body":"ls","schedule":null,"extra":1})");
  ASSERT_TRUE(s) << s.error();
  EXPECT_FALSE(s->schedule);
  std::string json;
  write_snippet_json(json, *s);
  EXPECT_EQ(json, R"({"id":"","name":"n","body":"ls","sendEnter":false,"host":"","cwd":"","kind":"","coordOnly":false})");
  expect_error(read_json(read_snippet, R"({"name":"n"})").error(), "missing field `body`");

  auto a = read_json(read_snippet, R"({"id":"1","name":"n","body":"b","schedule":{"x":1,"y":[1,2]}})");
  auto b = read_json(read_snippet, R"({"id":"2","name":"n","body":"b","schedule":{"y":[1,2],"x":1}})");
  auto c = read_json(read_snippet, R"({"id":"3","name":"n","body":"b"})");
  // Content equality ignores the id, and the order of keys inside the schedule does not matter.
  // Having a schedule or not does count, so the first and third differ.
  EXPECT_TRUE(same_snippet_content(*a, *b));
  EXPECT_FALSE(same_snippet_content(*a, *c));
}

// Defaults fill port, term and window size, and the unknown `name` is skipped. A null password is
// absent, while an empty one remains a password that was given.
TEST(ConnectParamsRecord, ReadingCases) {
  auto p = connect_params_from_json(boost::json::parse(R"({"host":"h","user":"u","auth":"agent","name":"x","password":null})"));
  ASSERT_TRUE(p) << p.error();
  EXPECT_EQ(p->port, 22);
  EXPECT_EQ(p->term, "xterm-256color");
  EXPECT_EQ(p->cols, 80u);
  EXPECT_EQ(p->rows, 24u);
  EXPECT_FALSE(p->password);
  EXPECT_FALSE(p->apply_dral_preset || p->shell_integration);
  auto empty_pw = connect_params_from_json(boost::json::parse(R"({"host":"h","user":"u","auth":"password","password":""})"));
  EXPECT_EQ(empty_pw->password, std::optional<std::string>(""));

  // The second case lacks both host and user, and the error names host: the first missing field is
  // the one reported.
  struct Case {
    const char* json;
    const char* error;
  } cases[] = {
      {R"({"user":"u","auth":"a"})", "missing field `host`"},
      {R"({"auth":"a"})", "missing field `host`"},
      {R"({"host":"h","auth":"a"})", "missing field `user`"},
      {R"({"host":"h","user":"u","auth":"a","port":70000})", "expected u16 for key `port`"},
      {R"({"host":"h","user":"u","auth":"a","cols":-1})", "expected u32 for key `cols`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto r = connect_params_from_json(boost::json::parse(c.json));
    ASSERT_FALSE(r);
    expect_error(r.error(), c.error);
  }
}

}  // namespace
}  // namespace corvella::config
