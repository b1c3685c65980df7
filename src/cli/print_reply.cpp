#include "cli/print_reply.hpp"

#include "common/text_pad.hpp"

#include <boost/json/serialize.hpp>

#include <optional>
#include <vector>

namespace corvella::cli {

namespace bj = boost::json;

namespace {

const bj::object kEmpty;

const bj::object& obj(const bj::value& v) {
  return v.is_object() ? v.get_object() : kEmpty;
}

std::optional<std::string> text(const bj::object& o, std::string_view k) {
  const bj::value* v = o.if_contains(k);
  if (!v || !v->is_string()) return std::nullopt;
  return std::string(v->get_string());
}

std::string text_or(const bj::object& o, std::string_view k, std::string_view d) {
  return text(o, k).value_or(std::string(d));
}

bool flag(const bj::object& o, std::string_view k) {
  const bj::value* v = o.if_contains(k);
  return v && v->is_bool() && v->get_bool();
}

std::uint64_t number(const bj::object& o, std::string_view k) {
  const bj::value* v = o.if_contains(k);
  if (!v) return 0;
  if (v->is_uint64()) return v->get_uint64();
  if (v->is_int64() && v->get_int64() >= 0) return static_cast<std::uint64_t>(v->get_int64());
  return 0;
}

std::vector<std::string> text_list(const bj::object& o, std::string_view k) {
  std::vector<std::string> out;
  const bj::value* v = o.if_contains(k);
  if (!v || !v->is_array()) return out;
  for (const auto& e : v->get_array())
    if (e.is_string()) out.emplace_back(e.get_string());
  return out;
}

std::string joined(const std::vector<std::string>& items, std::string_view sep = ", ") {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += sep;
    out += items[i];
  }
  return out;
}

const bj::array* array_at(const bj::object& o, std::string_view k) {
  const bj::value* v = o.if_contains(k);
  return v ? v->if_array() : nullptr;
}

void pane_lines(std::string& out, const bj::object& r) {
  const bj::array* panes = array_at(r, "panes");
  if (!panes) return;
  for (const auto& e : *panes) {
    const bj::object& p = obj(e);
    std::string note;
    if (const auto lead = text(p, "lead"); lead && !lead->empty()) {
      std::string label = *lead;
      for (const auto& other : *panes) {
        const bj::object& o = obj(other);
        const bj::value* sid = o.if_contains("sessionId");
        if (!sid || !sid->is_string() || sid->get_string() != *lead) continue;
        if (auto n = text(o, "name")) label = *n;
        break;
      }
      note = "  (helper of " + label + ")";
    }
    std::string where;
    if (const auto on = text(p, "on"); on && !on->empty()) where = "  on " + *on;
    common::append_padded(out, text_or(p, "name", "?"), 20);
    out.push_back(' ');
    common::append_padded(out, text_or(p, "state", "?"), 9);
    out.push_back(' ');
    common::append_padded(out, common::first_code_points(text_or(p, "sessionId", ""), 8), 9);
    out.push_back(' ');
    out += text_or(p, "cwd", "") + note + where + "\n";
  }
}

void helper_line(std::string& out, const bj::object& e) {
  std::vector<std::string> parts;
  const std::string on = text_or(e, "on", "");
  const std::string os = text_or(e, "os", "");
  if (!on.empty() && !os.empty())
    parts.push_back("on " + on + " (" + os + ")");
  else if (!on.empty())
    parts.push_back("on " + on);
  else if (!os.empty())
    parts.push_back(os);
  const std::string agent = text_or(e, "agent", "");
  parts.push_back(agent.empty() ? "no agent running" : agent);
  if (const std::string c = text_or(e, "conversation", ""); !c.empty()) parts.push_back(c + " conversation");
  if (const std::string cwd = text_or(e, "cwd", ""); !cwd.empty()) parts.push_back(cwd);
  out += "  " + text_or(e, "name", "") + " [" + text_or(e, "id", "") + "] " + text_or(e, "state", "") +
         " — " + joined(parts, " · ") + "\n";
}

constexpr std::string_view kChiefLine =
    "role: chief (총괄) — you see every pane (corvella list). Hand work to the leads rather than doing it "
    "yourself: "
    "corvella ask/prompt <lead> \"...\"; corvella spawn --under <lead> --task \"...\" opens a helper for a "
    "lead; "
    "corvella link <lead> <helper> ties two tabs; corvella projects / open-project <name> opens a saved "
    "project; "
    "corvella app lists everything the app itself can do (settings, servers, snippets, projects, files, "
    "PRs…), "
    "corvella app help <tool> shows its args, corvella app <tool> '{\"key\":\"value\"}' runs it.";

std::string identity_block(const bj::object& r) {
  const std::string name = text_or(r, "name", "");
  const std::string id = text_or(r, "sessionId", "");
  const std::string cwd = text_or(r, "cwd", "");
  std::string out = name.empty() ? id : name + " (" + id + ")";
  if (!cwd.empty()) out += "  " + cwd;
  if (!flag(r, "allowed")) out += "  — not taking part in coordination";
  out += "\n";
  if (text(r, "role") == "chief") out += std::string(kChiefLine) + "\n";
  const std::string lead = text_or(r, "lead", "");
  if (!lead.empty()) {
    const std::string on = text_or(r, "leadOn", "");
    out += "lead: " + lead + "  — report back with: corvella prompt \"" + lead + "\" \"...\"" +
           (on.empty() ? "" : "  (on " + on + ")") + "\n";
  }
  const auto helpers = text_list(r, "helpers");
  if (!helpers.empty()) {
    const auto places = text_list(r, "helpersOn");
    std::string note;
    if (places.size() == helpers.size()) {
      bool same = true;
      for (const auto& p : places) same = same && p == places.front();
      if (same) {
        if (!places.front().empty()) note = "  (on " + places.front() + ")";
      } else {
        std::vector<std::string> pairs;
        for (std::size_t i = 0; i < helpers.size(); ++i) pairs.push_back(helpers[i] + " on " + places[i]);
        note = "  (" + joined(pairs) + ")";
      }
    }
    out += "helpers: " + joined(helpers) + note + "\n";
    if (const bj::array* info = array_at(r, "helperInfo"))
      for (const auto& e : *info) helper_line(out, obj(e));
    const std::string& h = helpers.front();
    out += "flow: corvella prompt \"" + h + "\" --file F → corvella wait \"" + h +
           "\" --state done --timeout 540 → corvella result \"" + h +
           "\"  (timed out? run the wait again; its screen: corvella read \"" + h +
           "\" --new); all three in one call: corvella ask \"" + h + "\" --file F\n";
  }
  if (!lead.empty() || !helpers.empty()) {
    out +=
        "files: corvella send/fetch <pane> <path>... [--to DIR]  (results, logs, screenshots, builds — code "
        "goes "
        "through git)\n";
    const std::string sync = text_or(r, "codeSync", "");
    if (sync == "same")
      out += "code sync: same machine — branch/worktree in one repo (corvella spawn --branch)\n";
    if (sync == "other")
      out += "code sync: other machine — the lead's shared git remote, else git bundle via send/fetch\n";
    if (sync == "mixed")
      out +=
          "code sync: same machine — branch/worktree; other machine — shared git remote, else git bundle via "
          "send/fetch\n";
  }
  if (const auto pcs = text_list(r, "otherPcs"); !pcs.empty())
    out += "other PCs: " + joined(pcs) +
           " — a helper of your own there (one per lead, in that PC's copy of the project): corvella spawn "
           "--pc \"" +
           pcs.front() + "\"\n";
  return out;
}

std::string spawn_lines(const bj::object& r) {
  if (r.contains("pc")) {
    const std::string pc = text_or(r, "pc", "?");
    if (flag(r, "exists"))
      return "you already have a helper on " + pc + " — find it in `corvella list` as \"" + pc + ":…\"\n";
    const std::string cwd = text_or(r, "cwd", "");
    return "opened your helper on " + pc + (cwd.empty() ? "" : " in " + cwd) +
           " — it shows up in `corvella list` as \"" + pc + ":…\" once it is connected (a few seconds)\n";
  }
  const std::string name = text_or(r, "name", "");
  const std::string sid = text_or(r, "sessionId", "?");
  const std::string label = name.empty() ? sid : name + " (" + sid + ")";
  const bj::value* ready = r.if_contains("ready");
  if (ready && ready->is_bool() && !ready->get_bool())
    return "spawned " + label + " — still starting, not ready for a prompt yet\n";
  return "spawned " + label + "\n";
}

std::string prompt_line(const bj::object& r) {
  const std::string name = text_or(r, "name", "the pane");
  const std::string stage = text(r, "stage").value_or(flag(r, "queued") ? "queued" : "submitted");
  std::string line;
  if (stage == "queued")
    line = "queued — typed into " + name + " when its current turn ends";
  else if (stage == "started")
    line = "started — " + name + " is working on it";
  else
    line = "submitted — typed into " + name + " and Enter sent";
  if (flag(r, "noEcho"))
    line +=
        ", but it has drawn nothing since — its screen may be stale (the app may not be receiving its "
        "output)";
  return line + "\n";
}

void indent_into(std::string& out, const bj::value& v, int depth) {
  const std::string pad(static_cast<std::size_t>(depth + 1) * 2, ' ');
  const std::string close(static_cast<std::size_t>(depth) * 2, ' ');
  if (const auto* o = v.if_object()) {
    if (o->empty()) {
      out += "{}";
      return;
    }
    out += "{\n";
    std::size_t i = 0;
    for (const auto& kv : *o) {
      out += pad + bj::serialize(bj::string_view(kv.key())) + ": ";
      indent_into(out, kv.value(), depth + 1);
      out += ++i < o->size() ? ",\n" : "\n";
    }
    out += close + "}";
  } else if (const auto* a = v.if_array()) {
    if (a->empty()) {
      out += "[]";
      return;
    }
    out += "[\n";
    for (std::size_t i = 0; i < a->size(); ++i) {
      out += pad;
      indent_into(out, (*a)[i], depth + 1);
      out += i + 1 < a->size() ? ",\n" : "\n";
    }
    out += close + "]";
  } else {
    out += bj::serialize(v);
  }
}

}  // namespace

std::string indented_json(const bj::value& v) {
  std::string out;
  indent_into(out, v, 0);
  return out;
}

Printed print_reply(std::string_view command, const bj::value& reply) {
  Printed p;
  const bj::object& r = obj(reply);
  if (!flag(r, "ok")) {
    p.err = "corvella: " + text_or(r, "error", "failed") + "\n";
    return p;
  }
  if (command == "read") {
    if (flag(r, "first"))
      p.err +=
          "corvella: first --new read of this pane: mark set — the next --new shows what appears after now\n";
    if (flag(r, "fellBack"))
      p.err +=
          "corvella: the pane's screen could not be read (is its tab open in the window?) — this is its raw "
          "output\n";
    if (flag(r, "dropped")) p.err += "corvella: some output scrolled out before this read\n";
    if (const auto silent = text(r, "silent")) p.err += "corvella: " + *silent + "\n";
    p.out = text_or(r, "output", "");
  } else if (command == "list") {
    pane_lines(p.out, r);
  } else if (command == "servers") {
    if (const bj::array* servers = array_at(r, "servers"))
      for (const auto& e : *servers) {
        const bj::object& s = obj(e);
        common::append_padded(p.out, text_or(s, "name", ""), 18);
        p.out.push_back(' ');
        common::append_padded(p.out, text_or(s, "kind", ""), 8);
        p.out += " " + text_or(s, "cwd", "") + "\n";
      }
  } else if (command == "whoami") {
    p.out = identity_block(r);
  } else if (command == "projects") {
    if (const bj::array* projects = array_at(r, "projects"))
      for (const auto& e : *projects)
        if (const auto n = text(obj(e), "name")) p.out += *n + "\n";
    if (p.out.empty()) p.out = "no saved projects\n";
  } else if (command == "link" || command == "open-project" || command == "update") {
    p.out = text_or(r, "message", "ok") + "\n";
  } else if (command == "app") {
    p.out = text_or(r, "text", "ok") + "\n";
  } else if (command == "_agentdiag") {
    const bj::value* report = r.if_contains("report");
    p.out = indented_json(report ? *report : bj::value(nullptr)) + "\n";
  } else if (command == "ping") {
    p.out = std::string("ok — coordination ") + (flag(r, "enabled") ? "enabled" : "OFF") + "\n";
  } else if (command == "wait") {
    p.out = text_or(r, "state", "ok") + "\n";
  } else if (command == "spawn") {
    p.out = spawn_lines(r);
  } else if (command == "prompt") {
    p.out = prompt_line(r);
  } else if (command == "result" || command == "ask") {
    p.out =
        (flag(r, "partial") ? "[still working — the answer so far]\n" : "") + text_or(r, "text", "") + "\n";
  } else if (command == "close") {
    p.out = "closed " + text_or(r, "name", "pane") + "\n";
  } else if (command == "broadcast") {
    p.out = "sent to: " + joined(text_list(r, "sent")) + "\n";
    if (const auto skipped = joined(text_list(r, "skipped")); !skipped.empty())
      p.out += "not ready, skipped: " + skipped + "\n";
    if (const auto failed = joined(text_list(r, "failed")); !failed.empty())
      p.err += "failed: " + failed + "\n";
  } else if (command == "send" || command == "fetch") {
    p.out = std::string(command == "send" ? "sent" : "fetched") + " " + std::to_string(number(r, "count")) +
            " file(s), " + std::to_string(number(r, "bytes")) + " bytes → " + text_or(r, "dest", "?") + "\n";
    if (const bj::array* files = array_at(r, "files"))
      for (const auto& f : *files)
        if (const auto path = text(obj(f), "path")) p.out += "  " + *path + "\n";
    if (const auto note = text(r, "note")) p.out += "note: " + *note + "\n";
  } else {
    p.out = "ok\n";
  }
  return p;
}

}  // namespace corvella::cli
