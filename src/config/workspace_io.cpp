/*
 * Reads workspaces from strict nodes and writes them as JSON text or TOML tables. Work goes down
 * from the workspace to its tabs, their layout trees and the agents in them, and a reader that
 * fails hands its error to the level above. Layout nodes recurse into their children a and b when
 * read and when written, and an empty NodeBox ends the recursion. The writers leave out absent
 * optional values and the readers fall back to the member defaults for them, so key names and
 * defaults have to agree on both sides.
 */
#include "config/workspace.hpp"

#include "common/json.hpp"
#include "config/json_members.hpp"

#include <fmt/format.h>

#include <array>

namespace corvella::config {

// The members that create, copy, compare or destroy the node are defined here because
// WorkspaceNode is still incomplete where the header declares NodeBox, and unique_ptr needs the
// full type to delete it.
NodeBox::NodeBox(WorkspaceNode node) : p_(std::make_unique<WorkspaceNode>(std::move(node))) {}
NodeBox::NodeBox(const NodeBox& o) : p_(o.p_ ? std::make_unique<WorkspaceNode>(*o.p_) : nullptr) {}
NodeBox& NodeBox::operator=(const NodeBox& o) {
  // The copy is finished before the old node is freed, so assigning from a box inside this box's
  // own tree works: the source is still alive while it is copied.
  if (this != &o) p_ = o.p_ ? std::make_unique<WorkspaceNode>(*o.p_) : nullptr;
  return *this;
}
NodeBox::~NodeBox() = default;
bool NodeBox::operator==(const NodeBox& o) const {
  // Two empty boxes are equal and an empty one never equals a filled one. Past this line both
  // pointers are set, and comparing the nodes comes back here for their children, so whole trees
  // are compared.
  if (!p_ || !o.p_) return !p_ && !o.p_;
  return *p_ == *o.p_;
}

namespace {

using strict::Node;
using strict::assign;
using strict::Read;

// In each of these tables a key's position is its case number in the matching reader and its bit
// in the seen set. For example, "layout" is 5 in kTabKeys, and read_workspace_tab tests bit 5 for
// it.
constexpr std::array<std::string_view, 7> kWorkspaceKeys = {"id",   "name", "at",    "note",
                                                            "tabs", "talk", "chatId"};
constexpr std::array<std::string_view, 6> kTabKeys = {"title",          "titleManual",     "pinned",
                                                      "linkLeadPaneId", "coordLeadPaneId", "layout"};
constexpr std::array<std::string_view, 13> kNodeKeys = {"type",  "id",        "kind", "serverId", "cwd",
                                                        "startup", "agent",   "admin", "peerLeads", "dir",
                                                        "ratio", "a",         "b"};
constexpr std::array<std::string_view, 7> kAgentKeys = {"sessionId", "cwd", "at", "agent", "flags", "mode", "via"};
constexpr std::array<std::string_view, 6> kTalkKeys = {"a", "b", "topic", "style", "talkOnly", "maxMsgs"};

// An optional record: JSON null is absent.
template <typename T, typename F>
Read<void> assign_opt(std::optional<T>& slot, const Node& v, F&& reader) {
  if (v.type() == strict::Type::null) {
    slot.reset();
    return {};
  }
  // The slot is changed only after the reader succeeds; on an error it keeps what it held.
  auto r = reader(v);
  if (!r) return std::unexpected(std::move(r.error()));
  slot = std::move(*r);
  return {};
}

// Keeps "no ratio" apart from a ratio of 0: null empties the slot, and the writers then leave the
// key out.
Read<void> assign_ratio(std::optional<double>& slot, const Node& v) {
  if (v.type() == strict::Type::null) {
    slot.reset();
    return {};
  }
  return assign_opt(slot, v, strict::read_f64);
}

// Forms a loop with read_workspace_node, which calls this for a and b; the loop ends at a node
// that has neither, or has null for them. An error in a deep child passes up unchanged through
// every level.
Read<void> assign_child(NodeBox& slot, const Node& v) {
  if (v.type() == strict::Type::null) {
    slot = NodeBox();
    return {};
  }
  auto r = read_workspace_node(v);
  if (!r) return std::unexpected(std::move(r.error()));
  slot = NodeBox(std::move(*r));
  return {};
}

void write_float_json(std::string& out, double d) {
  // JSON has no spelling for NaN or infinity, so null stands in and the text stays valid. A ratio
  // written this way reads back as absent.
  if (!json::write_double(out, d)) out.append("null");
}

void write_agent_json(std::string& out, const WorkspaceAgent& a) {
  // The member that is always present goes first, so each later one can bring its own leading
  // comma whether or not the optional ones between them are written.
  out.append("{\"sessionId\":");
  json::write_string(out, a.session_id);
  append_opt_member(out, "cwd", a.cwd);
  out.append(",\"at\":");
  write_float_json(out, a.at);
  append_opt_member(out, "agent", a.agent);
  append_opt_member(out, "flags", a.flags);
  append_opt_member(out, "mode", a.mode);
  append_opt_member(out, "via", a.via);
  out.push_back('}');
}

void write_talk_json(std::string& out, const WorkspaceTalk& t) {
  // Doubled braces are fmt's escape for one literal brace: with a = 0 and b = 1 this gives
  // {"a":0,"b":1,"topic": and the closing brace comes from the last format string.
  fmt::format_to(std::back_inserter(out), "{{\"a\":{},\"b\":{},\"topic\":", t.a, t.b);
  json::write_string(out, t.topic);
  out.append(",\"style\":");
  json::write_string(out, t.style);
  fmt::format_to(std::back_inserter(out), ",\"talkOnly\":{},\"maxMsgs\":{}}}", t.talk_only, t.max_msgs);
}

void write_tab_json(std::string& out, const WorkspaceTab& t) {
  out.append("{\"title\":");
  json::write_string(out, t.title);
  fmt::format_to(std::back_inserter(out), ",\"titleManual\":{},\"pinned\":{}", t.title_manual, t.pinned);
  append_opt_member(out, "linkLeadPaneId", t.link_lead_pane_id);
  append_opt_member(out, "coordLeadPaneId", t.coord_lead_pane_id);
  out.append(",\"layout\":");
  write_workspace_node_json(out, t.layout);
  out.push_back('}');
}

}  // namespace

Read<WorkspaceAgent> read_workspace_agent(const Node& n) {
  WorkspaceAgent a;
  auto seen = strict::read_fields(
      n, "struct WorkspaceAgent", [](std::string_view k) { return strict::match_key(kAgentKeys, k); },
      [&](std::size_t i, const Node& v) -> Read<void> {
        switch (i) {
          case 0: return assign(a.session_id, strict::read_string(v));
          case 1: return assign(a.cwd, strict::read_opt_string(v));
          case 2: return assign(a.at, strict::read_f64(v));
          case 3: return assign(a.agent, strict::read_opt_string(v));
          case 4: return assign(a.flags, strict::read_opt_string(v));
          case 5: return assign(a.mode, strict::read_opt_string(v));
          default: return assign(a.via, strict::read_opt_string(v));
        }
      });
  if (!seen) return std::unexpected(std::move(seen.error()));
  // Presence is judged by the seen bit, not by the value, so an empty sessionId that was given is
  // accepted. A missing `at` stays 0.0.
  if (!seen->test(0)) return std::unexpected(strict::missing_field(n, "sessionId"));
  return a;
}

Read<WorkspaceTalk> read_workspace_talk(const Node& n) {
  WorkspaceTalk t;
  auto seen = strict::read_fields(
      n, "struct WorkspaceTalk", [](std::string_view k) { return strict::match_key(kTalkKeys, k); },
      [&](std::size_t i, const Node& v) -> Read<void> {
        switch (i) {
          case 0: return assign(t.a, strict::read_u32(v));
          case 1: return assign(t.b, strict::read_u32(v));
          case 2: return assign(t.topic, strict::read_string(v));
          case 3: return assign(t.style, strict::read_string(v));
          case 4: return assign(t.talk_only, strict::read_bool(v));
          default: return assign(t.max_msgs, strict::read_u32(v));
        }
      });
  if (!seen) return std::unexpected(std::move(seen.error()));
  // Both ends default to 0, which is also a number a caller may send, so only the seen bits can
  // tell a left-out end from a real 0.
  if (!seen->test(0)) return std::unexpected(strict::missing_field(n, "a"));
  if (!seen->test(1)) return std::unexpected(strict::missing_field(n, "b"));
  return t;
}

Read<WorkspaceNode> read_workspace_node(const Node& n) {
  WorkspaceNode node;
  auto seen = strict::read_fields(
      n, "struct WorkspaceNode", [](std::string_view k) { return strict::match_key(kNodeKeys, k); },
      [&](std::size_t i, const Node& v) -> Read<void> {
        switch (i) {
          case 0: return assign(node.type, strict::read_string(v));
          case 1: return assign(node.id, strict::read_opt_string(v));
          case 2: return assign(node.kind, strict::read_opt_string(v));
          case 3: return assign(node.server_id, strict::read_opt_string(v));
          case 4: return assign(node.cwd, strict::read_opt_string(v));
          case 5: return assign(node.startup, strict::read_opt_string(v));
          case 6: return assign_opt(node.agent, v, read_workspace_agent);
          case 7: return assign(node.admin, strict::read_bool(v));
          case 8: return assign(node.peer_leads, strict::read_string_list(v));
          case 9: return assign(node.dir, strict::read_opt_string(v));
          case 10: return assign_ratio(node.ratio, v);
          case 11: return assign_child(node.a, v);
          // Stands for position 12, "b". A key added to kNodeKeys without a case of its own would
          // land here and overwrite that child.
          default: return assign_child(node.b, v);
        }
      });
  if (!seen) return std::unexpected(std::move(seen.error()));
  // The type must be present, but its text is not checked, nor is it matched against the children:
  // a node with one child, or none, reads just as well.
  if (!seen->test(0)) return std::unexpected(strict::missing_field(n, "type"));
  return node;
}

Read<WorkspaceTab> read_workspace_tab(const Node& n) {
  WorkspaceTab t;
  auto seen = strict::read_fields(
      n, "struct WorkspaceTab", [](std::string_view k) { return strict::match_key(kTabKeys, k); },
      [&](std::size_t i, const Node& v) -> Read<void> {
        switch (i) {
          case 0: return assign(t.title, strict::read_string(v));
          case 1: return assign(t.title_manual, strict::read_bool(v));
          case 2: return assign(t.pinned, strict::read_bool(v));
          case 3: return assign(t.link_lead_pane_id, strict::read_opt_string(v));
          case 4: return assign(t.coord_lead_pane_id, strict::read_opt_string(v));
          default: return assign(t.layout, read_workspace_node(v));
        }
      });
  if (!seen) return std::unexpected(std::move(seen.error()));
  // Title and layout are the required keys; the two flags default to false and the lead pane ids
  // to absent.
  if (!seen->test(0)) return std::unexpected(strict::missing_field(n, "title"));
  if (!seen->test(5)) return std::unexpected(strict::missing_field(n, "layout"));
  return t;
}

Read<Workspace> read_workspace(const Node& n) {
  Workspace ws;
  auto seen = strict::read_fields(
      n, "struct Workspace", [](std::string_view k) { return strict::match_key(kWorkspaceKeys, k); },
      [&](std::size_t i, const Node& v) -> Read<void> {
        switch (i) {
          case 0: return assign(ws.id, strict::read_string(v));
          case 1: return assign(ws.name, strict::read_string(v));
          case 2: return assign(ws.at, strict::read_f64(v));
          case 3: return assign(ws.note, strict::read_string(v));
          case 4: return assign(ws.tabs, strict::read_list<WorkspaceTab>(v, read_workspace_tab));
          case 5: return assign_opt(ws.talk, v, read_workspace_talk);
          default: return assign(ws.chat_id, strict::read_string(v));
        }
      });
  if (!seen) return std::unexpected(std::move(seen.error()));
  // Id and name are enough: {"id":"w","name":"n"} reads as a workspace with time 0.0, no tabs, no
  // talk and empty note and chat id.
  if (!seen->test(0)) return std::unexpected(strict::missing_field(n, "id"));
  if (!seen->test(1)) return std::unexpected(strict::missing_field(n, "name"));
  return ws;
}

void write_workspace_node_json(std::string& out, const WorkspaceNode& n) {
  out.append("{\"type\":");
  json::write_string(out, n.type);
  append_opt_member(out, "id", n.id);
  append_opt_member(out, "kind", n.kind);
  append_opt_member(out, "serverId", n.server_id);
  append_opt_member(out, "cwd", n.cwd);
  append_opt_member(out, "startup", n.startup);
  if (n.agent) {
    out.append(",\"agent\":");
    write_agent_json(out, *n.agent);
  }
  // A false admin and an empty peerLeads are left out, which matches what the reader assumes when
  // they are missing. A node with nothing but its type is therefore just {"type":"..."}.
  if (n.admin) out.append(",\"admin\":true");
  if (!n.peer_leads.empty()) {
    out.append(",\"peerLeads\":[");
    for (std::size_t i = 0; i < n.peer_leads.size(); ++i) {
      if (i) out.push_back(',');
      json::write_string(out, n.peer_leads[i]);
    }
    out.push_back(']');
  }
  append_opt_member(out, "dir", n.dir);
  if (n.ratio) {
    out.append(",\"ratio\":");
    write_float_json(out, *n.ratio);
  }
  // Children are appended to the same string, the whole subtree of a before b, so the closing
  // brace below must wait until both are done.
  if (n.a) {
    out.append(",\"a\":");
    write_workspace_node_json(out, *n.a);
  }
  if (n.b) {
    out.append(",\"b\":");
    write_workspace_node_json(out, *n.b);
  }
  out.push_back('}');
}

void write_workspace_json(std::string& out, const Workspace& w) {
  out.append("{\"id\":");
  json::write_string(out, w.id);
  out.append(",\"name\":");
  json::write_string(out, w.name);
  out.append(",\"at\":");
  write_float_json(out, w.at);
  out.append(",\"note\":");
  json::write_string(out, w.note);
  // Tabs are written even when there are none, as [], while an absent talk leaves no key at all.
  out.append(",\"tabs\":[");
  for (std::size_t i = 0; i < w.tabs.size(); ++i) {
    if (i) out.push_back(',');
    write_tab_json(out, w.tabs[i]);
  }
  out.push_back(']');
  if (w.talk) {
    out.append(",\"talk\":");
    write_talk_json(out, *w.talk);
  }
  out.append(",\"chatId\":");
  json::write_string(out, w.chat_id);
  out.push_back('}');
}

// Plain keys must all be written before the first sub-table, because in TOML a key belongs to the
// latest header above it. That is why the agent comes after ratio here, though it comes earlier in
// the JSON form.
void write_workspace_node_toml(toml_write::Writer& w, std::string_view path, const WorkspaceNode& n) {
  w.table(path);
  w.string("type", n.type);
  w.opt_string("id", n.id);
  w.opt_string("kind", n.kind);
  w.opt_string("serverId", n.server_id);
  w.opt_string("cwd", n.cwd);
  w.opt_string("startup", n.startup);
  if (n.admin) w.boolean("admin", true);
  if (!n.peer_leads.empty()) w.strings("peerLeads", n.peer_leads);
  w.opt_string("dir", n.dir);
  if (n.ratio) w.floating("ratio", *n.ratio);
  if (n.agent) {
    const auto& a = *n.agent;
    w.table(fmt::format("{}.agent", path));
    w.string("sessionId", a.session_id);
    w.opt_string("cwd", a.cwd);
    w.floating("at", a.at);
    w.opt_string("agent", a.agent);
    w.opt_string("flags", a.flags);
    w.opt_string("mode", a.mode);
    w.opt_string("via", a.via);
  }
  // Each level extends the path by one key: under workspaces.tabs.layout the first child is
  // workspaces.tabs.layout.a, and that child's agent is workspaces.tabs.layout.a.agent.
  if (n.a) write_workspace_node_toml(w, fmt::format("{}.a", path), *n.a);
  if (n.b) write_workspace_node_toml(w, fmt::format("{}.b", path), *n.b);
}

void write_workspace_toml(toml_write::Writer& w, const Workspace& ws) {
  w.array_table("workspaces");
  w.string("id", ws.id);
  w.string("name", ws.name);
  w.floating("at", ws.at);
  w.string("note", ws.note);
  // Without tabs no [[workspaces.tabs]] header follows, so the empty list is spelled out as a key.
  // It cannot be written when there are tabs, since TOML forbids extending such an array with
  // headers.
  if (ws.tabs.empty()) w.empty_array("tabs");
  // Has to stay above the tab loop; after a tab or layout header it would become a key of that
  // table.
  w.string("chatId", ws.chat_id);
  for (const auto& t : ws.tabs) {
    // The header opens a new tab in the latest [[workspaces]] entry, and the layout path below
    // refers to the latest tab, so each layout must be written before the next tab is opened.
    w.array_table("workspaces.tabs");
    w.string("title", t.title);
    w.boolean("titleManual", t.title_manual);
    w.boolean("pinned", t.pinned);
    w.opt_string("linkLeadPaneId", t.link_lead_pane_id);
    w.opt_string("coordLeadPaneId", t.coord_lead_pane_id);
    write_workspace_node_toml(w, "workspaces.tabs.layout", t.layout);
  }
  if (ws.talk) {
    const auto& t = *ws.talk;
    // This path still means the workspace opened at the top, so the talk can follow the tabs
    // without ending up inside the last one.
    w.table("workspaces.talk");
    w.integer("a", t.a);
    w.integer("b", t.b);
    w.string("topic", t.topic);
    w.string("style", t.style);
    w.boolean("talkOnly", t.talk_only);
    w.integer("maxMsgs", t.max_msgs);
  }
}

}  // namespace corvella::config
