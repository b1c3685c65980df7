/*
 * Turns the JSON reply of a whoami request into ready-worded pieces of text and leaves it to the
 * caller to join them. The pieces are built in reading order: the pane itself, the chief's role,
 * its lead, its helpers, then hints on files, code sync and other PCs. It only reads the reply and
 * keeps no state, so the same reply gives the same text.
 */
#pragma once
// The pieces of the "whoami" text that both printers share: the
// remote-bridge reply text and the console tool's own printer word them
// alike and only join them differently. Header-only, so the lean console
// tool can use it without linking coordination.

#include "coord/reply_fields.hpp"

#include <boost/json/object.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvella::coord {

// Only `head` is written for every reply. The optionals stay unset and the lists empty when the
// reply has nothing for them.
struct IdentityText {
  std::string head;                  // "name (id)  cwd  — not taking part..."
  std::optional<std::string> chief;  // the chief's paragraph
  std::optional<std::string> lead;   // "lead: ..."
  std::vector<std::string> helpers;  // "helpers: ...", one line per helper, the flow line
  std::vector<std::string> tail;     // files, code sync, other PCs
};

// The adjacent literals join with nothing between them, so a piece that ends between words needs
// its own trailing space.
inline constexpr std::string_view kChiefParagraph =
    "role: chief (총괄) — you see every pane (corvella list). Hand work to the leads rather than doing it "
    "yourself: "
    "corvella ask/prompt <lead> \"...\"; corvella spawn --under <lead> --task \"...\" opens a helper for a "
    "lead; "
    "corvella link <lead> <helper> ties two tabs; corvella projects / open-project <name> opens a saved "
    "project; "
    "corvella app lists everything the app itself can do (settings, servers, snippets, projects, files, "
    "PRs…), "
    "corvella app help <tool> shows its args, corvella app <tool> '{\"key\":\"value\"}' runs it.";

namespace identity_detail {

// A helper "api" with id "p3", state "idle", on "box", os "linux" and the other fields empty gives
// "  api [p3] idle — on box (linux) · no agent running". The agent part is added in either case,
// so the dash is always followed by something.
inline std::string helper_line(const boost::json::object& e) {
  std::vector<std::string> parts;
  const std::string on = field_text(e, "on");
  const std::string os = field_text(e, "os");
  if (!on.empty() && !os.empty())
    parts.push_back("on " + on + " (" + os + ")");
  else if (!on.empty())
    parts.push_back("on " + on);
  else if (!os.empty())
    parts.push_back(os);
  const std::string agent = field_text(e, "agent");
  parts.push_back(agent.empty() ? "no agent running" : agent);
  if (const std::string c = field_text(e, "conversation"); !c.empty()) parts.push_back(c + " conversation");
  if (const std::string cwd = field_text(e, "cwd"); !cwd.empty()) parts.push_back(cwd);
  return "  " + field_text(e, "name") + " [" + field_text(e, "id") + "] " + field_text(e, "state") + " — " +
         joined(parts, " · ");
}

}  // namespace identity_detail

// The identity of a whoami reply, piece by piece.
inline IdentityText identity_text(const boost::json::object& r) {
  using identity_detail::helper_line;
  IdentityText out;
  const std::string name = field_text(r, "name");
  const std::string id = field_text(r, "sessionId");
  out.head = name.empty() ? id : name + " (" + id + ")";
  if (const std::string cwd = field_text(r, "cwd"); !cwd.empty()) out.head += "  " + cwd;
  // Only a real boolean true leaves the note out; an absent field, null or the string "true" all
  // count as not taking part.
  const boost::json::value* allowed = r.if_contains("allowed");
  if (!(allowed && allowed->is_bool() && allowed->get_bool()))
    out.head += "  — not taking part in coordination";
  if (field_text(r, "role") == "chief") out.chief = std::string(kChiefParagraph);

  const std::string lead = field_text(r, "lead");
  if (!lead.empty()) {
    const std::string on = field_text(r, "leadOn");
    out.lead = "lead: " + lead + "  — report back with: corvella prompt \"" + lead + "\" \"...\"" +
               (on.empty() ? "" : "  (on " + on + ")");
  }
  const auto helpers = field_texts(r, "helpers");
  if (!helpers.empty()) {
    const auto places = field_texts(r, "helpersOn");
    std::string note;
    // Places pair with helpers by index, so lists of different length give no note at all. Equal
    // lengths also make `places.front()` valid, as helpers is not empty here. For helpers a and b,
    // places pc1 and pc1 give "(on pc1)" once, while pc1 and pc2 give the pairs "a on pc1" and "b
    // on pc2".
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
    out.helpers.push_back("helpers: " + joined(helpers) + note);
    // One line per entry, whatever the number of helpers; an entry that is not an object is
    // printed from an empty one, so it still takes its line.
    if (const boost::json::value* info = r.if_contains("helperInfo"); info && info->is_array())
      for (const auto& e : info->get_array())
        out.helpers.push_back(helper_line(e.is_object() ? e.get_object() : boost::json::object()));
    // The flow line uses the first helper's name as its example, however many there are.
    const std::string& h = helpers.front();
    out.helpers.push_back("flow: corvella prompt \"" + h + "\" --file F → corvella wait \"" + h +
                          "\" --state done --timeout 540 → corvella result \"" + h +
                          "\"  (timed out? run the wait again; its screen: corvella read \"" + h +
                          "\" --new); all three in one call: corvella ask \"" + h + "\" --file F");
  }
  // These hints are for a pane with a tie, to a lead or to helpers. A codeSync value other than
  // the three below adds no line.
  if (!lead.empty() || !helpers.empty()) {
    out.tail.emplace_back(
        "files: corvella send/fetch <pane> <path>... [--to DIR]  (results, logs, screenshots, builds — code "
        "goes "
        "through git)");
    const std::string sync = field_text(r, "codeSync");
    if (sync == "same")
      out.tail.emplace_back(
          "code sync: same machine — branch/worktree in one repo (corvella spawn --branch)");
    else if (sync == "other")
      out.tail.emplace_back(
          "code sync: other machine — the lead's shared git remote, else git bundle via send/fetch");
    else if (sync == "mixed")
      out.tail.emplace_back(
          "code sync: same machine — branch/worktree; other machine — shared git remote, else git bundle via "
          "send/fetch");
  }
  // Stands outside the block above, so a pane without any tie gets it too. The sample command
  // names the first PC of the list.
  if (const auto pcs = field_texts(r, "otherPcs"); !pcs.empty())
    out.tail.push_back(
        "other PCs: " + joined(pcs) +
        " — a helper of your own there (one per lead, in that PC's copy of the project): corvella "
        "spawn --pc \"" +
        pcs.front() + "\"");
  return out;
}

}  // namespace corvella::coord
