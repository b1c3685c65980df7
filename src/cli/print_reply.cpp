/*
 * Turns one reply into the text for standard output and standard error. print_reply passes the
 * reply through coord::shown_reply_in, reports one without a true `ok` on standard error alone,
 * and only then picks the wording by command name. The small readers at the top give a default for
 * a missing or mistyped key, so the branches need no type checks of their own. The longer wordings
 * are built by helpers that read the same object and add their own line feeds.
 */
#include "cli/print_reply.hpp"

#include "common/text_pad.hpp"
#include "coord/identity_text.hpp"
#include "coord/reply_fields.hpp"

#include <boost/json/serialize.hpp>

#include <optional>
#include <vector>

namespace corvella::cli {

namespace bj = boost::json;

namespace {

// Lives as long as the program, so obj can return a reference to it for values that are not
// objects.
const bj::object kEmpty;

const bj::object& obj(const bj::value& v) {
  return v.is_object() ? v.get_object() : kEmpty;
}

// Keeps an absent key apart from an empty string; text_or merges only the absent or mistyped case
// into its default.
std::optional<std::string> text(const bj::object& o, std::string_view k) {
  const bj::value* v = o.if_contains(k);
  if (!v || !v->is_string()) return std::nullopt;
  return std::string(v->get_string());
}

std::string text_or(const bj::object& o, std::string_view k, std::string_view d) {
  return text(o, k).value_or(std::string(d));
}

// Only a JSON true counts: the number 1 or the string "true" reads as false.
bool flag(const bj::object& o, std::string_view k) {
  const bj::value* v = o.if_contains(k);
  return v && v->is_bool() && v->get_bool();
}

// Boost.JSON parses an integer as int64 when it fits and as uint64 above that, so both kinds are
// tried. A negative number or a float gives 0.
std::uint64_t number(const bj::object& o, std::string_view k) {
  const bj::value* v = o.if_contains(k);
  if (!v) return 0;
  if (v->is_uint64()) return v->get_uint64();
  if (v->is_int64() && v->get_int64() >= 0) return static_cast<std::uint64_t>(v->get_int64());
  return 0;
}

void pane_lines(std::string& out, const bj::object& r) {
  const bj::array* panes = coord::field_array(r, "panes");
  if (!panes) return;
  for (const auto& e : *panes) {
    const bj::object& p = obj(e);
    std::string note;
    if (const auto lead = text(p, "lead"); lead && !lead->empty()) {
      // The label starts as the lead's session id and stays so when no listed pane has that id, or
      // when the one that has it carries no name. Only the first match is looked at.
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
    // Eight code points in a column of nine, enough to tell panes apart by eye; the full id is not
    // printed here.
    common::append_padded(out, common::first_code_points(text_or(p, "sessionId", ""), 8), 9);
    out.push_back(' ');
    out += text_or(p, "cwd", "") + note + where + "\n";
  }
}

std::string identity_block(const bj::object& r) {
  const coord::IdentityText id = coord::identity_text(r);
  // The order is fixed: head, chief, lead, helpers, tail. The head line is printed even when
  // empty, while an absent chief or lead leaves no blank line.
  std::string out = id.head + "\n";
  if (id.chief) out += *id.chief + "\n";
  if (id.lead) out += *id.lead + "\n";
  for (const auto& line : id.helpers) out += line + "\n";
  for (const auto& line : id.tail) out += line + "\n";
  return out;
}

std::string spawn_lines(const bj::object& r) {
  // The mere presence of `pc` selects the wording for a helper on another computer; such a reply's
  // `ready` and `sessionId` are not read.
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
  // Only an explicit false means still starting. flag() would not do here, because it also gives
  // false for an absent key, and a reply without `ready` must print the plain line.
  if (ready && ready->is_bool() && !ready->get_bool())
    return "spawned " + label + " — still starting, not ready for a prompt yet\n";
  return "spawned " + label + "\n";
}

std::string prompt_line(const bj::object& r) {
  const std::string name = text_or(r, "name", "the pane");
  // A `stage` text wins over the `queued` flag, which decides only when there is none: {"queued":
  // true} alone gives "queued", and neither key gives "submitted". An unknown stage also ends in
  // the "submitted" wording.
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

// Appends `v` without a leading pad or a trailing line feed, since the caller has already written
// the pad or key before it. Recursion goes one call deeper for each level of nesting.
void indent_into(std::string& out, const bj::value& v, int depth) {
  // Members stand one level deeper than their closing bracket: at depth 1 the pad is 4 spaces and
  // `close` is 2.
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
      // The key goes through serialize to get its quotes and escapes.
      out += pad + bj::serialize(bj::string_view(kv.key())) + ": ";
      indent_into(out, kv.value(), depth + 1);
      // `i` is raised before the comparison, so of two members the first sees 1 < 2 and gets a
      // comma, the second 2 < 2 and gets none.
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
  // `shown` and `r` are references that may lead into `storage`, so it has to stay in scope until
  // the reply is printed.
  bj::value storage;
  const bj::value& shown = coord::shown_reply_in(reply, storage);
  const bj::object& r = obj(shown);
  // A reply that is not an object reads as empty here and prints "corvella: failed".
  if (!flag(r, "ok")) {
    p.err = "corvella: " + text_or(r, "error", "failed") + "\n";
    return p;
  }
  // The notices go to standard error so that standard output holds the pane's text alone, with no
  // line feed added. Several of them can appear for one read.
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
    if (const bj::array* servers = coord::field_array(r, "servers"))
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
    if (const bj::array* projects = coord::field_array(r, "projects"))
      for (const auto& e : *projects)
        if (const auto n = text(obj(e), "name")) p.out += *n + "\n";
    // Covers a missing list, an empty one and one whose entries all lack a name.
    if (p.out.empty()) p.out = "no saved projects\n";
  } else if (command == "link" || command == "open-project" || command == "update") {
    p.out = text_or(r, "message", "ok") + "\n";
  } else if (command == "app") {
    p.out = text_or(r, "text", "ok") + "\n";
  } else if (command == "_agentdiag") {
    const bj::value* report = r.if_contains("report");
    // Without a report this prints `null`.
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
    // The marker line comes before the text, so a partial answer can't be taken for the finished
    // one.
    p.out =
        (flag(r, "partial") ? "[still working — the answer so far]\n" : "") + text_or(r, "text", "") + "\n";
  } else if (command == "close") {
    p.out = "closed " + text_or(r, "name", "pane") + "\n";
  } else if (command == "broadcast") {
    // Panes that failed are named on standard error even though the reply as a whole is ok;
    // skipped ones stay on standard output.
    p.out = "sent to: " + coord::joined(coord::field_texts(r, "sent")) + "\n";
    if (const auto skipped = coord::joined(coord::field_texts(r, "skipped")); !skipped.empty())
      p.out += "not ready, skipped: " + skipped + "\n";
    if (const auto failed = coord::joined(coord::field_texts(r, "failed")); !failed.empty())
      p.err += "failed: " + failed + "\n";
  } else if (command == "send" || command == "fetch") {
    p.out = std::string(command == "send" ? "sent" : "fetched") + " " + std::to_string(number(r, "count")) +
            " file(s), " + std::to_string(number(r, "bytes")) + " bytes → " + text_or(r, "dest", "?") + "\n";
    if (const bj::array* files = coord::field_array(r, "files"))
      for (const auto& f : *files)
        if (const auto path = text(obj(f), "path")) p.out += "  " + *path + "\n";
    if (const auto note = text(r, "note")) p.out += "note: " + *note + "\n";
  } else {
    // Any command without a branch above still confirms success.
    p.out = "ok\n";
  }
  return p;
}

}  // namespace corvella::cli
