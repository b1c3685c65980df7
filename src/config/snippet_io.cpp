/*
 * Reads a snippet from a strict node and writes it as JSON text or as a TOML table. The key names
 * are spelled once in the reader's table and again in each writer, so a renamed or added key has
 * to change in all of them to survive a save and reload.
 */
#include "config/snippet.hpp"

#include "common/json.hpp"

#include <fmt/format.h>

#include <array>

namespace corvella::config {

namespace {

using strict::Node;
using strict::assign;
using strict::Read;

// A key's position here is its case number in read_snippet and its bit in the seen set: "body" is
// 2 in both. Inserting or reordering keys means renumbering the cases and the tests below them.
constexpr std::array<std::string_view, 9> kSnippetKeys = {"id",   "name", "body",      "sendEnter", "host",
                                                          "cwd",  "kind", "coordOnly", "schedule"};

}  // namespace

Read<Snippet> read_snippet(const Node& n) {
  Snippet s;
  auto seen = strict::read_fields(
      n, "struct Snippet", [](std::string_view k) { return strict::match_key(kSnippetKeys, k); },
      [&](std::size_t i, const Node& v) -> Read<void> {
        switch (i) {
          case 0: return assign(s.id, strict::read_string(v));
          case 1: return assign(s.name, strict::read_string(v));
          case 2: return assign(s.body, strict::read_string(v));
          case 3: return assign(s.send_enter, strict::read_bool(v));
          case 4: return assign(s.host, strict::read_string(v));
          case 5: return assign(s.cwd, strict::read_string(v));
          case 6: return assign(s.kind, strict::read_string(v));
          case 7: return assign(s.coord_only, strict::read_bool(v));
          default:
            // Null means no schedule, so it empties the slot instead of being kept as a JSON value
            // that TOML cannot express.
            if (v.type() == strict::Type::null)
              s.schedule.reset();
            else
              s.schedule = v.to_json();
            return {};
        }
      });
  if (!seen) return std::unexpected(std::move(seen.error()));
  // Only name and body are required. Other keys left out keep their member defaults, so an absent
  // id stays empty, which save_snippets later replaces with a UUID.
  if (!seen->test(1)) return std::unexpected(strict::missing_field(n, "name"));
  if (!seen->test(2)) return std::unexpected(strict::missing_field(n, "body"));
  return s;
}

void write_snippet_json(std::string& out, const Snippet& s) {
  out.append("{\"id\":");
  json::write_string(out, s.id);
  out.append(",\"name\":");
  json::write_string(out, s.name);
  out.append(",\"body\":");
  json::write_string(out, s.body);
  fmt::format_to(std::back_inserter(out), ",\"sendEnter\":{},\"host\":", s.send_enter);
  json::write_string(out, s.host);
  out.append(",\"cwd\":");
  json::write_string(out, s.cwd);
  out.append(",\"kind\":");
  json::write_string(out, s.kind);
  fmt::format_to(std::back_inserter(out), ",\"coordOnly\":{}", s.coord_only);
  if (s.schedule) {
    out.append(",\"schedule\":");
    json::write(out, *s.schedule);
  }
  out.push_back('}');
}

std::expected<void, std::string> write_snippet_toml(toml_write::Writer& w, const Snippet& s) {
  w.array_table("snippets");
  w.string("id", s.id);
  w.string("name", s.name);
  w.string("body", s.body);
  w.boolean("sendEnter", s.send_enter);
  w.string("host", s.host);
  w.string("cwd", s.cwd);
  w.string("kind", s.kind);
  w.boolean("coordOnly", s.coord_only);
  // The schedule comes last because a plain key written after a sub-table would belong to that
  // sub-table.
  if (s.schedule) return w.json("snippets", "schedule", *s.schedule);
  return {};
}

// A member added to Snippet must be added here too, or remove_duplicate_snippets would drop
// snippets that differ only in it.
bool same_snippet_content(const Snippet& a, const Snippet& b) {
  return a.name == b.name && a.body == b.body && a.send_enter == b.send_enter && a.host == b.host &&
         a.cwd == b.cwd && a.kind == b.kind && a.coord_only == b.coord_only && a.schedule == b.schedule;
}

}  // namespace corvella::config
