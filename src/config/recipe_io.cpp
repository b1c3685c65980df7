/*
 * Reads and writes recipes with their nested tabs and optional talk, as JSON and as TOML. The
 * recipe reader calls the tab and talk readers for its nested values, and an error in one of them
 * fails the whole recipe. Both writers leave out optional parts that are absent. The TOML writer
 * also depends on the order of its calls, since a key belongs to the last table header before it.
 */
#include "config/recipe.hpp"

#include "common/json.hpp"
#include "config/json_members.hpp"

#include <fmt/format.h>

#include <array>

namespace corvella::config {

namespace {

using strict::Node;
using strict::assign;
using strict::Read;

// In these three tables a key's position is its case number in the matching reader and its bit in
// `seen`. Moving a key means changing the switch and the required-field tests with it.
constexpr std::array<std::string_view, 7> kRecipeKeys = {"id", "name", "at", "note", "tabs", "talk", "prompt"};
constexpr std::array<std::string_view, 7> kTabKeys = {"key", "name", "place", "agent", "startup", "role", "lead"};
constexpr std::array<std::string_view, 5> kTalkKeys = {"a", "b", "style", "topic", "maxMsgs"};

}  // namespace

Read<RecipeTab> read_recipe_tab(const Node& n) {
  RecipeTab t;
  auto seen = strict::read_fields(
      n, "struct RecipeTab", [](std::string_view k) { return strict::match_key(kTabKeys, k); },
      [&](std::size_t i, const Node& v) -> Read<void> {
        switch (i) {
          case 0: return assign(t.key, strict::read_string(v));
          case 1: return assign(t.name, strict::read_string(v));
          case 2: return assign(t.place, strict::read_string(v));
          case 3: return assign(t.agent, strict::read_string(v));
          // The last three fields are optional texts, so they use read_opt_string where the fields
          // above need a string.
          case 4: return assign(t.startup, strict::read_opt_string(v));
          case 5: return assign(t.role, strict::read_opt_string(v));
          default: return assign(t.lead, strict::read_opt_string(v));
        }
      });
  if (!seen) return std::unexpected(std::move(seen.error()));
  // Only `key` is required; a tab without a name, place or agent gets empty texts.
  if (!seen->test(0)) return std::unexpected(strict::missing_field(n, "key"));
  return t;
}

Read<RecipeTalk> read_recipe_talk(const Node& n) {
  RecipeTalk t;
  auto seen = strict::read_fields(
      n, "struct RecipeTalk", [](std::string_view k) { return strict::match_key(kTalkKeys, k); },
      [&](std::size_t i, const Node& v) -> Read<void> {
        switch (i) {
          case 0: return assign(t.a, strict::read_string(v));
          case 1: return assign(t.b, strict::read_string(v));
          case 2: return assign(t.style, strict::read_string(v));
          case 3: return assign(t.topic, strict::read_string(v));
          default: return assign(t.max_msgs, strict::read_u32(v));
        }
      });
  if (!seen) return std::unexpected(std::move(seen.error()));
  // Checked in this order, so a talk with neither `a` nor `b` is reported as missing `a`. The
  // other fields keep their defaults, with max_msgs at 0.
  if (!seen->test(0)) return std::unexpected(strict::missing_field(n, "a"));
  if (!seen->test(1)) return std::unexpected(strict::missing_field(n, "b"));
  return t;
}

Read<Recipe> read_recipe(const Node& n) {
  Recipe r;
  auto seen = strict::read_fields(
      n, "struct Recipe", [](std::string_view k) { return strict::match_key(kRecipeKeys, k); },
      [&](std::size_t i, const Node& v) -> Read<void> {
        switch (i) {
          case 0: return assign(r.id, strict::read_string(v));
          case 1: return assign(r.name, strict::read_string(v));
          case 2: return assign(r.at, strict::read_f64(v));
          case 3: return assign(r.note, strict::read_string(v));
          // Each tab goes through read_recipe_tab, so a tab without its key makes the recipe
          // unreadable.
          case 4: return assign(r.tabs, strict::read_list<RecipeTab>(v, read_recipe_tab));
          case 5: {
            // A null talk means no talk, the same as leaving the key out; without this test the
            // null would go to read_recipe_talk, which reads a record.
            if (v.type() == strict::Type::null) {
              r.talk.reset();
              return {};
            }
            auto t = read_recipe_talk(v);
            if (!t) return std::unexpected(std::move(t.error()));
            r.talk = std::move(*t);
            return {};
          }
          default: return assign(r.prompt, strict::read_string(v));
        }
      });
  if (!seen) return std::unexpected(std::move(seen.error()));
  // The id and the name are required, but only their presence is tested: an empty text passes.
  if (!seen->test(0)) return std::unexpected(strict::missing_field(n, "id"));
  if (!seen->test(1)) return std::unexpected(strict::missing_field(n, "name"));
  return r;
}

void write_recipe_json(std::string& out, const Recipe& r) {
  out.append("{\"id\":");
  json::write_string(out, r.id);
  out.append(",\"name\":");
  json::write_string(out, r.name);
  out.append(",\"at\":");
  // A number that cannot be written becomes null, so `at` still has a value and the object stays
  // well formed.
  if (!json::write_double(out, r.at)) out.append("null");
  out.append(",\"note\":");
  json::write_string(out, r.note);
  out.append(",\"tabs\":[");
  for (std::size_t i = 0; i < r.tabs.size(); ++i) {
    const auto& t = r.tabs[i];
    // The comma goes before every tab but the first, so two tabs give {..},{..} and no tabs give
    // [].
    if (i) out.push_back(',');
    out.append("{\"key\":");
    json::write_string(out, t.key);
    out.append(",\"name\":");
    json::write_string(out, t.name);
    out.append(",\"place\":");
    json::write_string(out, t.place);
    out.append(",\"agent\":");
    json::write_string(out, t.agent);
    // These add their own leading comma and write nothing when absent, so they can only follow a
    // member already written.
    append_opt_member(out, "startup", t.startup);
    append_opt_member(out, "role", t.role);
    append_opt_member(out, "lead", t.lead);
    out.push_back('}');
  }
  out.push_back(']');
  if (r.talk) {
    const auto& t = *r.talk;
    out.append(",\"talk\":{\"a\":");
    json::write_string(out, t.a);
    out.append(",\"b\":");
    json::write_string(out, t.b);
    out.append(",\"style\":");
    json::write_string(out, t.style);
    out.append(",\"topic\":");
    json::write_string(out, t.topic);
    // The closing `}}}` is the end of the placeholder and one literal brace: 5 gives ,"maxMsgs":5}
    // and ends the talk object, not the recipe.
    fmt::format_to(std::back_inserter(out), ",\"maxMsgs\":{}}}", t.max_msgs);
  }
  out.append(",\"prompt\":");
  json::write_string(out, r.prompt);
  out.push_back('}');
}

void write_recipe_toml(toml_write::Writer& w, const Recipe& r) {
  w.array_table("recipes");
  w.string("id", r.id);
  w.string("name", r.name);
  w.floating("at", r.at);
  w.string("note", r.note);
  // With no tabs there is no [[recipes.tabs]] header below, so the empty list is written as a
  // value. It must not be written when tabs follow, since TOML does not let a table header extend
  // an array given as a value.
  if (r.tabs.empty()) w.empty_array("tabs");
  // Has to stand before the tab tables: after a [[recipes.tabs]] header, `prompt` would become a
  // key of that tab.
  w.string("prompt", r.prompt);
  for (const auto& t : r.tabs) {
    // TOML attaches this table to the latest [[recipes]] entry, so one recipe must be written
    // completely before the next begins.
    w.array_table("recipes.tabs");
    w.string("key", t.key);
    w.string("name", t.name);
    w.string("place", t.place);
    w.string("agent", t.agent);
    w.opt_string("startup", t.startup);
    w.opt_string("role", t.role);
    w.opt_string("lead", t.lead);
  }
  if (r.talk) {
    const auto& t = *r.talk;
    // The full name from the root makes this a table of the recipe, although it follows the
    // headers of its tabs.
    w.table("recipes.talk");
    w.string("a", t.a);
    w.string("b", t.b);
    w.string("style", t.style);
    w.string("topic", t.topic);
    w.integer("maxMsgs", t.max_msgs);
  }
}

}  // namespace corvella::config
