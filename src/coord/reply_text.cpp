/*
 * Words one coordination reply as plain text for the op that was asked. The reply is first copied
 * through shown_reply; a failed one ends as its error text, and a successful one goes by op name
 * to a helper that builds its wording. The helpers get that reworded copy, so they put names and
 * paths into the output as they find them. Missing keys and wrong types mostly read as "", false
 * or null, so an incomplete reply gives thinner text.
 */
#include "coord/reply_text.hpp"

#include "common/text_pad.hpp"
#include "coord/identity_text.hpp"
#include "coord/reply_fields.hpp"
#include "coord/request_keys.hpp"

#include <boost/json/array.hpp>

#include <vector>

namespace corvella::coord {

namespace bj = boost::json;

namespace {

bool flag(const bj::object& o, std::string_view k) {
  return get_flag(o, k);
}

std::string str(const bj::object& o, std::string_view k) {
  return get_str_field(o, k);
}

// A non-empty "pc" settles the wording alone: the name, the session id and "ready" are then not
// looked at.
std::string spawn_text(const bj::object& r) {
  if (const std::string pc = str(r, "pc"); !pc.empty())
    return (flag(r, "exists") ? "already has a helper on " : "opened a helper on ") + pc;
  std::string who = str(r, "name");
  if (who.empty()) who = str(r, "sessionId");
  // Only an explicit false means not ready. flag() would not do here, since it gives false for a
  // missing key too, and a reply without "ready" must read as plainly spawned.
  const bj::value* ready = r.if_contains("ready");
  if (ready && ready->is_bool() && !ready->get_bool())
    return "spawned " + who + " — still starting, not ready for a prompt yet";
  return "spawned " + who;
}

// A string "stage" wins over the "queued" flag, so {"stage":"started","queued":true} reads as
// started. A stage other than "started" or "queued" gets the submitted wording. "the pane" stands
// in only when the name is missing or not a string; an empty name stays empty.
std::string prompt_text(const bj::object& r) {
  const bj::value* n = r.if_contains("name");
  const std::string name = n && n->is_string() ? std::string(n->get_string()) : "the pane";
  const bj::value* s = r.if_contains("stage");
  std::string stage = s && s->is_string() ? std::string(s->get_string())
                      : flag(r, "queued") ? "queued"
                                          : "submitted";
  std::string sentence;
  if (stage == "started")
    sentence = "started — " + name + " is working on it";
  else if (stage == "queued")
    sentence = "queued — typed into " + name + " when its current turn ends";
  else
    sentence = "submitted — typed into " + name + " and Enter sent";
  if (flag(r, "noEcho"))
    return sentence +
           ", but it has drawn nothing since — its screen may be stale (the app may not be receiving its "
           "output)";
  return sentence;
}

// Notes come before the output, one to a line, in the order tested here: a reply with "first" and
// "dropped" gives two note lines and then the screen. Without notes the output is returned with
// nothing added.
std::string read_text(const bj::object& r) {
  std::vector<std::string> notes;
  if (flag(r, "first"))
    notes.emplace_back(
        "[Corvella] first --new read of this pane: mark set — the next --new shows what appears after now");
  if (flag(r, "fellBack"))
    notes.emplace_back(
        "[Corvella] the pane's screen could not be read (is its tab open in the window?) — this is its raw "
        "output");
  if (flag(r, "dropped")) notes.emplace_back("[Corvella] some output scrolled out before this read");
  // Unlike the flags above, "silent" carries its own wording, so a plain true adds no note.
  if (const bj::value* s = r.if_contains("silent"); s && s->is_string())
    notes.push_back("[Corvella] " + std::string(s->get_string()));
  if (notes.empty()) return str(r, "output");
  return joined(notes, "\n") + "\n" + str(r, "output");
}

std::string list_text(const bj::object& r) {
  const bj::array* panes = field_array(r, "panes");
  if (!panes) return "";
  std::vector<std::string> lines;
  for (const auto& e : *panes) {
    const bj::object* p = e.if_object();
    if (!p) {
      // 36 is the row's column widths with their separators, 16+1+8+1+9+1. An element that is not
      // an object thus still takes up a row, and the row count matches the array. Change it
      // together with the widths below.
      lines.emplace_back(36, ' ');
      continue;
    }
    std::string line;
    common::append_padded(line, str(*p, "name"), 16);
    line.push_back(' ');
    common::append_padded(line, str(*p, "state"), 8);
    line.push_back(' ');
    common::append_padded(line, common::first_code_points(str(*p, "sessionId"), 8), 9);
    line.push_back(' ');
    line += str(*p, "cwd");
    if (const std::string lead = str(*p, "lead"); !lead.empty()) {
      // The label starts as the lead's full session id and becomes a name only if a pane in this
      // same list has that id and a string name. The search stops at the first pane with the id,
      // named or not, so a lead outside the list is shown by its id.
      std::string label = lead;
      for (const auto& other : *panes) {
        const bj::object* o = other.if_object();
        if (!o || str(*o, "sessionId") != lead) continue;
        const bj::value* n = o->if_contains("name");
        if (n && n->is_string()) label = std::string(n->get_string());
        break;
      }
      line += "  (helper of " + label + ")";
    }
    if (const std::string on = str(*p, "on"); !on.empty()) line += "  on " + on;
    lines.push_back(std::move(line));
  }
  return joined(lines, "\n");
}

std::string servers_text(const bj::object& r) {
  const bj::array* servers = field_array(r, "servers");
  if (!servers) return "";
  std::vector<std::string> lines;
  for (const auto& e : *servers) {
    const bj::object* s = e.if_object();
    if (!s) {
      // 28 is 18+1+8+1, the widths below with their separators, as in list_text.
      lines.emplace_back(28, ' ');
      continue;
    }
    std::string line;
    common::append_padded(line, str(*s, "name"), 18);
    line.push_back(' ');
    common::append_padded(line, str(*s, "kind"), 8);
    line.push_back(' ');
    line += str(*s, "cwd");
    lines.push_back(std::move(line));
  }
  return joined(lines, "\n");
}

// A missing array, an empty one and one without a single string name all end in the same sentence.
std::string projects_text(const bj::object& r) {
  std::vector<std::string> names;
  if (const bj::array* projects = field_array(r, "projects"))
    for (const auto& e : *projects)
      if (const bj::object* p = e.if_object())
        if (const bj::value* n = p->if_contains("name"); n && n->is_string())
          names.emplace_back(n->get_string());
  return names.empty() ? "no saved projects" : joined(names, "\n");
}

// The first line is there even when nobody was reached, while the skipped and failed lines appear
// only when they have names to show.
std::string broadcast_text(const bj::object& r) {
  std::string out = "sent to: " + joined(field_texts(r, "sent"), ", ");
  if (const std::string skipped = joined(field_texts(r, "skipped"), ", "); !skipped.empty())
    out += "\nnot ready, skipped: " + skipped;
  if (const std::string failed = joined(field_texts(r, "failed"), ", "); !failed.empty())
    out += "\nfailed: " + failed;
  return out;
}

// The totals come from "count" and "bytes", not from the listed files, and read 0 when missing. A
// send with count 2, bytes 10 and dest "d" begins "sent 2 file(s), 10 bytes → d", and the paths
// follow, one indented line each.
std::string transfer_text(std::string_view op, const bj::object& r) {
  std::string out = (op == "send" ? "sent " : "fetched ") +
                    std::to_string(get_count_field(r, "count").value_or(0)) + " file(s), " +
                    std::to_string(get_count_field(r, "bytes").value_or(0)) + " bytes → " + str(r, "dest");
  if (const bj::array* files = field_array(r, "files"))
    for (const auto& f : *files)
      if (const bj::object* o = f.if_object())
        if (const bj::value* p = o->if_contains("path"); p && p->is_string())
          out += "\n  " + std::string(p->get_string());
  return out;
}

std::string whoami_text(const bj::object& r) {
  const IdentityText id = identity_text(r);
  std::string out = id.head;
  if (id.chief) out += "\n" + *id.chief;
  if (id.lead) out += "\n" + *id.lead;
  // The helpers are set off by a blank line; the tail lines follow directly after them.
  if (!id.helpers.empty()) out += "\n\n" + joined(id.helpers, "\n");
  for (const auto& line : id.tail) out += "\n" + line;
  return out;
}

}  // namespace

std::string reply_display_text(std::string_view op, const bj::value& as_sent) {
  const bj::value reply = shown_reply(as_sent);
  // Also catches a reply that is not an object, which has no error text and so reads "failed".
  if (!reply_ok(reply)) {
    const std::string error = get_str_field(reply, "error");
    return error.empty() ? "failed" : error;
  }
  // get_object cannot throw here, because reply_ok is true only for an object. `r` refers into the
  // local copy, so the copy has to live until the text is built.
  const bj::object& r = reply.get_object();
  if (op == "ping")
    return flag(r, "enabled") ? "ok — coordination enabled" : "ok — coordination is OFF in Settings";
  if (op == "wait") {
    const std::string state = str(r, "state");
    return state.empty() ? "ok" : state;
  }
  if (op == "result" || op == "ask")
    return (flag(r, "partial") ? "[still working — the answer so far]\n" : "") + str(r, "text");
  if (op == "app") return str(r, "text");
  if (op == "link" || op == "update" || op == "open-project") return str(r, "message");
  if (op == "close") {
    const std::string name = str(r, "name");
    return "closed " + (name.empty() ? std::string("pane") : name);
  }
  if (op == "spawn") return spawn_text(r);
  if (op == "prompt") return prompt_text(r);
  if (op == "read") return read_text(r);
  if (op == "list") return list_text(r);
  if (op == "servers") return servers_text(r);
  if (op == "projects") return projects_text(r);
  if (op == "broadcast") return broadcast_text(r);
  if (op == "send" || op == "fetch") return transfer_text(op, r);
  if (op == "whoami") return whoami_text(r);
  // An op without wording of its own, once it has succeeded, is simply acknowledged.
  return "ok";
}

}  // namespace corvella::coord
