/*
 * Converts server records between parsed nodes and two output forms, JSON text and TOML. Each
 * reader hands `strict::read_fields` a key matcher and a callback; the matched key's position in
 * its key table selects the member to fill, so table and callback must agree. A reader returns at
 * the first failure, and a partly filled record never leaves it. The writers append to the
 * caller's buffer or `Writer` and report no errors. In TOML a server's plain keys must go out
 * before its forwards and env entries, because those open tables of their own.
 */
#include "config/server.hpp"

#include "common/json.hpp"

#include <fmt/format.h>

#include <array>

namespace corvella::config {

namespace {

using strict::Node;
using strict::assign;
using strict::Read;

// The position in this list is the case number in `read_server`: "port" stands at 9, so case 9
// reads it as a 16-bit number. A key inserted in the middle shifts all later ones, including the 2
// that stands for "name" in the required-key check.
constexpr std::array<std::string_view, 24> kServerKeys = {
    "id",      "kind",    "name", "folder", "path", "coordAllowed", "daemonPersist",   "admin",
    "host",    "port",    "user", "auth",   "keyRef", "jump",       "term",            "startup",
    "cwd",     "applyDralPreset", "forwards", "color", "tags",      "env",             "favorite",
    "parent"};
// `read_forward` requires whatever is listed here. A fourth key would be mandatory at once, and
// without its own case it would fall into the default branch and overwrite `remote_port`.
constexpr std::array<std::string_view, 3> kForwardKeys = {"localPort", "remoteHost", "remotePort"};
constexpr std::array<std::string_view, 2> kEnvKeys = {"key", "value"};

// An absent value becomes `null`, while a present but empty string goes through `write_string`, so
// the two stay distinct in the output.
void write_opt_json(std::string& out, const std::optional<std::string>& v) {
  if (v)
    json::write_string(out, *v);
  else
    out.append("null");
}

// The comma comes first, so this can't write the first member of an object; `write_server_json`
// writes `{"id":` by hand for that reason. With "kind" it appends `,"kind":`.
void key_json(std::string& out, std::string_view key) {
  out.push_back(',');
  json::write_string(out, key);
  out.push_back(':');
}

}  // namespace

// A forward has no optional part: a key left out is an error, not a default.
Read<Forward> read_forward(const Node& n) {
  Forward f;
  auto seen = strict::read_fields(
      n, "struct Forward", [](std::string_view k) { return strict::match_key(kForwardKeys, k); },
      [&](std::size_t i, const Node& v) -> Read<void> {
        switch (i) {
          case 0: return assign(f.local_port, strict::read_u16(v));
          case 1: return assign(f.remote_host, strict::read_string(v));
          default: return assign(f.remote_port, strict::read_u16(v));
        }
      });
  if (!seen) return std::unexpected(std::move(seen.error()));
  // Goes in table order, so the error names the first absent key only: with just "remotePort"
  // given, it reports "localPort" and says nothing of "remoteHost".
  for (std::size_t i = 0; i < kForwardKeys.size(); ++i)
    if (!seen->test(i)) return std::unexpected(strict::missing_field(n, kForwardKeys[i]));
  return f;
}

Read<EnvVar> read_env_var(const Node& n) {
  EnvVar e;
  auto seen = strict::read_fields(
      n, "struct EnvVar", [](std::string_view k) { return strict::match_key(kEnvKeys, k); },
      [&](std::size_t i, const Node& v) -> Read<void> {
        // The matcher knows two keys, so any index other than 0 is "value".
        return i == 0 ? assign(e.key, strict::read_string(v)) : assign(e.value, strict::read_string(v));
      });
  if (!seen) return std::unexpected(std::move(seen.error()));
  // Tests whether the key appeared, not what it held, so an empty value does not count as missing.
  for (std::size_t i = 0; i < kEnvKeys.size(); ++i)
    if (!seen->test(i)) return std::unexpected(strict::missing_field(n, kEnvKeys[i]));
  return e;
}

// Keys that are left out keep what a default-constructed `Server` holds; "name" alone must be
// present.
Read<Server> read_server(const Node& n) {
  Server s;
  auto seen = strict::read_fields(
      n, "struct Server", [](std::string_view k) { return strict::match_key(kServerKeys, k); },
      [&](std::size_t i, const Node& v) -> Read<void> {
        switch (i) {
          case 0: return assign(s.id, strict::read_string(v));
          case 1: return assign(s.kind, strict::read_string(v));
          case 2: return assign(s.name, strict::read_string(v));
          case 3: return assign(s.folder, strict::read_opt_string(v));
          case 4: return assign(s.path, strict::read_opt_string(v));
          case 5: return assign(s.coord_allowed, strict::read_bool(v));
          case 6: return assign(s.daemon_persist, strict::read_bool(v));
          case 7: return assign(s.admin, strict::read_bool(v));
          case 8: return assign(s.host, strict::read_string(v));
          case 9: return assign(s.port, strict::read_u16(v));
          case 10: return assign(s.user, strict::read_string(v));
          case 11: return assign(s.auth, strict::read_string(v));
          case 12: return assign(s.key_ref, strict::read_opt_string(v));
          case 13: return assign(s.jump, strict::read_opt_string(v));
          case 14: return assign(s.term, strict::read_string(v));
          case 15: return assign(s.startup, strict::read_opt_string(v));
          case 16: return assign(s.cwd, strict::read_opt_string(v));
          case 17: return assign(s.apply_dral_preset, strict::read_bool(v));
          // Each element goes through `read_forward`, so its rule that all three keys are present
          // applies inside a server too.
          case 18: return assign(s.forwards, strict::read_list<Forward>(v, read_forward));
          case 19: return assign(s.color, strict::read_opt_string(v));
          case 20: return assign(s.tags, strict::read_string_list(v));
          case 21: return assign(s.env, strict::read_list<EnvVar>(v, read_env_var));
          case 22: return assign(s.favorite, strict::read_bool(v));
          // Position 23, "parent". A key appended to `kServerKeys` needs its own case, or it would
          // land here.
          default: return assign(s.parent, strict::read_opt_string(v));
        }
      });
  if (!seen) return std::unexpected(std::move(seen.error()));
  // The 2 is the position of "name" in `kServerKeys` and has to move with it.
  if (!seen->test(2)) return std::unexpected(strict::missing_field(n, "name"));
  return s;
}

// Writes its own key without a leading comma, unlike `key_json`, so the caller must already have
// put one in the buffer. An empty list gives `"forwards":[]`.
void write_forwards_json(std::string& out, const std::vector<Forward>& forwards) {
  out.append("\"forwards\":[");
  for (std::size_t i = 0; i < forwards.size(); ++i) {
    const auto& f = forwards[i];
    if (i) out.push_back(',');
    // Doubled braces are fmt's escape for a literal one: local port 8080 gives
    // `{"localPort":8080,"remoteHost":`. The host is added separately because it needs JSON
    // escaping.
    fmt::format_to(std::back_inserter(out), "{{\"localPort\":{},\"remoteHost\":", f.local_port);
    json::write_string(out, f.remote_host);
    fmt::format_to(std::back_inserter(out), ",\"remotePort\":{}}}", f.remote_port);
  }
  out.push_back(']');
}

// Like `write_forwards_json`, relies on the caller for the comma before its key. Variables are
// written as a list of pairs, so their order and any repeated names survive.
void write_env_json(std::string& out, const std::vector<EnvVar>& env) {
  out.append("\"env\":[");
  for (std::size_t i = 0; i < env.size(); ++i) {
    if (i) out.push_back(',');
    out.append("{\"key\":");
    json::write_string(out, env[i].key);
    out.append(",\"value\":");
    json::write_string(out, env[i].value);
    out.push_back('}');
  }
  out.push_back(']');
}

// Optional members are written as `null` when absent, except `parent`, which is dropped
// altogether. The keys follow the order of `kServerKeys`.
void write_server_json(std::string& out, const Server& s) {
  out.append("{\"id\":");
  json::write_string(out, s.id);
  key_json(out, "kind");
  json::write_string(out, s.kind);
  key_json(out, "name");
  json::write_string(out, s.name);
  key_json(out, "folder");
  write_opt_json(out, s.folder);
  key_json(out, "path");
  write_opt_json(out, s.path);
  fmt::format_to(std::back_inserter(out), ",\"coordAllowed\":{},\"daemonPersist\":{},\"admin\":{}", s.coord_allowed,
                 s.daemon_persist, s.admin);
  key_json(out, "host");
  json::write_string(out, s.host);
  fmt::format_to(std::back_inserter(out), ",\"port\":{}", s.port);
  key_json(out, "user");
  json::write_string(out, s.user);
  key_json(out, "auth");
  json::write_string(out, s.auth);
  key_json(out, "keyRef");
  write_opt_json(out, s.key_ref);
  key_json(out, "jump");
  write_opt_json(out, s.jump);
  key_json(out, "term");
  json::write_string(out, s.term);
  key_json(out, "startup");
  write_opt_json(out, s.startup);
  key_json(out, "cwd");
  write_opt_json(out, s.cwd);
  // The trailing comma is the separator that `write_forwards_json` does not write itself.
  fmt::format_to(std::back_inserter(out), ",\"applyDralPreset\":{},", s.apply_dral_preset);
  write_forwards_json(out, s.forwards);
  key_json(out, "color");
  write_opt_json(out, s.color);
  key_json(out, "tags");
  out.push_back('[');
  for (std::size_t i = 0; i < s.tags.size(); ++i) {
    if (i) out.push_back(',');
    json::write_string(out, s.tags[i]);
  }
  // Closes the tags and supplies the comma in front of the env list.
  out.append("],");
  write_env_json(out, s.env);
  fmt::format_to(std::back_inserter(out), ",\"favorite\":{}", s.favorite);
  if (s.parent) {
    key_json(out, "parent");
    json::write_string(out, *s.parent);
  }
  out.push_back('}');
}

// Each `array_table` call starts a new element, and TOML attaches it to the latest `[[servers]]`
// entry, so this must run before the next server is begun.
void write_forwards_toml(toml_write::Writer& w, const std::vector<Forward>& forwards) {
  for (const auto& f : forwards) {
    w.array_table("servers.forwards");
    w.integer("localPort", f.local_port);
    w.string("remoteHost", f.remote_host);
    w.integer("remotePort", f.remote_port);
  }
}

void write_env_toml(toml_write::Writer& w, const std::vector<EnvVar>& env) {
  for (const auto& e : env) {
    w.array_table("servers.env");
    w.string("key", e.key);
    w.string("value", e.value);
  }
}

// Every plain key has to precede the two sub-table writers at the end: TOML assigns a key to the
// last header above it, so a "favorite" written after a forward would belong to that forward.
void write_server_toml(toml_write::Writer& w, const Server& s) {
  w.array_table("servers");
  w.string("id", s.id);
  w.string("kind", s.kind);
  w.string("name", s.name);
  w.opt_string("folder", s.folder);
  w.opt_string("path", s.path);
  w.boolean("coordAllowed", s.coord_allowed);
  w.boolean("daemonPersist", s.daemon_persist);
  w.boolean("admin", s.admin);
  w.string("host", s.host);
  w.integer("port", s.port);
  w.string("user", s.user);
  w.string("auth", s.auth);
  w.opt_string("keyRef", s.key_ref);
  w.opt_string("jump", s.jump);
  w.string("term", s.term);
  w.opt_string("startup", s.startup);
  w.opt_string("cwd", s.cwd);
  w.boolean("applyDralPreset", s.apply_dral_preset);
  // An empty list has no `[[servers.forwards]]` header to show it, so it is written as a plain
  // empty array. With entries that line must stay out, since TOML forbids defining one key both
  // ways.
  if (s.forwards.empty()) w.empty_array("forwards");
  w.opt_string("color", s.color);
  w.strings("tags", s.tags);
  if (s.env.empty()) w.empty_array("env");
  w.boolean("favorite", s.favorite);
  w.opt_string("parent", s.parent);
  write_forwards_toml(w, s.forwards);
  write_env_toml(w, s.env);
}

}  // namespace corvella::config
