#pragma once
// A saved workspace: named tabs, each with its split layout of panes, an
// optional talk between two tabs and the assistant chat that watches it.
// The backend keeps these as data and never interprets a field.

#include "common/strict_read.hpp"
#include "common/toml_write.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace corvella::config {

struct WorkspaceAgent {
  std::string session_id;
  std::optional<std::string> cwd;
  double at = 0.0;
  std::optional<std::string> agent;
  std::optional<std::string> flags;
  std::optional<std::string> mode;
  std::optional<std::string> via;
  bool operator==(const WorkspaceAgent&) const = default;
};

struct WorkspaceNode;

// A child node held by value semantics: copied deeply, compared by content.
class NodeBox {
 public:
  NodeBox() = default;
  explicit NodeBox(WorkspaceNode node);
  NodeBox(const NodeBox& o);
  NodeBox& operator=(const NodeBox& o);
  NodeBox(NodeBox&&) noexcept = default;
  NodeBox& operator=(NodeBox&&) noexcept = default;
  ~NodeBox();
  explicit operator bool() const { return static_cast<bool>(p_); }
  const WorkspaceNode& operator*() const { return *p_; }
  const WorkspaceNode* operator->() const { return p_.get(); }
  bool operator==(const NodeBox& o) const;

 private:
  std::unique_ptr<WorkspaceNode> p_;
};

struct WorkspaceNode {
  std::string type;
  std::optional<std::string> id;
  std::optional<std::string> kind;
  std::optional<std::string> server_id;
  std::optional<std::string> cwd;
  std::optional<std::string> startup;
  std::optional<WorkspaceAgent> agent;
  bool admin = false;
  std::vector<std::string> peer_leads;
  std::optional<std::string> dir;
  std::optional<double> ratio;
  NodeBox a;
  NodeBox b;
  bool operator==(const WorkspaceNode&) const = default;
};

struct WorkspaceTab {
  std::string title;
  bool title_manual = false;
  bool pinned = false;
  std::optional<std::string> link_lead_pane_id;
  std::optional<std::string> coord_lead_pane_id;
  WorkspaceNode layout;
  bool operator==(const WorkspaceTab&) const = default;
};

struct WorkspaceTalk {
  std::uint32_t a = 0;
  std::uint32_t b = 0;
  std::string topic;
  std::string style;
  bool talk_only = false;
  std::uint32_t max_msgs = 0;
  bool operator==(const WorkspaceTalk&) const = default;
};

struct Workspace {
  std::string id;
  std::string name;
  double at = 0.0;
  std::string note;
  std::vector<WorkspaceTab> tabs;
  std::optional<WorkspaceTalk> talk;
  std::string chat_id;
  bool operator==(const Workspace&) const = default;
};

strict::Read<Workspace> read_workspace(const strict::Node& n);
strict::Read<WorkspaceTab> read_workspace_tab(const strict::Node& n);
strict::Read<WorkspaceNode> read_workspace_node(const strict::Node& n);
strict::Read<WorkspaceAgent> read_workspace_agent(const strict::Node& n);
strict::Read<WorkspaceTalk> read_workspace_talk(const strict::Node& n);

void write_workspace_json(std::string& out, const Workspace& w);
void write_workspace_node_json(std::string& out, const WorkspaceNode& n);

// One [[workspaces]] table with its tabs, layout trees and talk.
void write_workspace_toml(toml_write::Writer& w, const Workspace& ws);
// A layout node as the table at `path`, its agent and children below it.
void write_workspace_node_toml(toml_write::Writer& w, std::string_view path, const WorkspaceNode& n);

}  // namespace corvella::config
