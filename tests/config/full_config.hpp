/*
 * Builds one fixed record in code, with values picked to strain the text form: characters that
 * need quoting, empty strings, absent optionals and nested tables. Nothing in it varies between
 * calls, so a test can compare the text written from it byte for byte, and a changed value here
 * changes that text.
 */
#pragma once
// A store record that uses every part of the layout: folders, servers with
// and without forwards and variables, snippets with each schedule shape,
// projects, a workspace with a nested layout and a talk, recipes.

#include "config/config_record.hpp"

#include <boost/json/parse.hpp>

namespace corvella::testing {

inline config::Config full_config() {
  using namespace config;
  Config c;
  c.settings.theme = "paper \"quoted\" \\ back";
  c.settings.line_height = 1.2f;
  c.settings.budget_usd = 25.0;
  c.settings.pinned_servers = {"srv-a"};
  // The first number needs more than 32 bits, and the key "srv b" has a space, so TOML must quote
  // it.
  c.settings.recent_servers = {{"srv-a", 1700000000123}, {"srv b", 7}};
  // Unquoted, the dot in "split.right" would read as a table `split` holding `right`. The empty
  // value must come back as empty, not as a missing key.
  c.settings.keybinds = {{"newTab", "ctrl+t"}, {"split.right", ""}};
  c.settings.webhook_url = "https://hooks.example/x?a=1&b=\u00e9";
  // The spaces around "Home" must survive the round trip.
  c.folders = {{"Work"}, {" Home "}};

  Server a;
  a.id = "srv-a";
  a.name = "Alpha";
  a.folder = "Work";
  a.host = "alpha.example";
  a.port = 2222;
  a.user = "root";
  a.auth = "password";
  a.key_ref = "";
  a.startup = "tmux new -A -s main";
  a.apply_dral_preset = true;
  a.forwards = {{8080, "localhost", 80}};
  a.tags = {"prod", "eu"};
  a.favorite = true;
  c.servers.push_back(a);

  Server b;
  b.id = "srv b";
  b.kind = "local";
  // The reader refuses a server without a name, so an empty one still has to be written out.
  b.name = "";
  b.path = "/home/u/project";
  b.admin = true;
  b.tags = {"one"};
  b.env = {{"A", "1"}, {"PATH", "/x:/y"}};
  b.parent = "srv-a";
  b.color = "#ef4444";
  c.servers.push_back(b);

  Snippet s1;
  s1.id = "sn1";
  s1.name = "List";
  s1.body = "ls -la\n";
  s1.send_enter = true;
  // `runs` holds only tables, while `mixed` holds a table and a number, so `mixed` cannot be
  // written under [[...]] headers.
  s1.schedule = boost::json::parse(
      R"({"enabled":true,"freq":"weekly","days":[1,3],"time":"09:30","graceMin":5,"nested":{"deep":{"x":1.5}},)"
      R"("runs":[{"at":1},{"at":2}],"mixed":[{"a":1},2]})");
  c.snippets.push_back(s1);
  Snippet s2;
  s2.id = "sn2";
  s2.name = "Prompt";
  s2.body = "review";
  s2.kind = "agent";
  // Here the schedule itself is an array of tables; the third snippet's is a bare number.
  s2.schedule = boost::json::parse("[{\"every\":1},{\"every\":2}]");
  c.snippets.push_back(s2);
  Snippet s3;
  s3.id = "sn3";
  s3.name = "Plain";
  s3.body = "x";
  s3.schedule = boost::json::value(3);
  c.snippets.push_back(s3);

  c.projects = {{"/home/u/project", true, 12.5, false}};

  Workspace ws;
  ws.id = "ws-1";
  ws.name = "Main";
  ws.at = 1700000000000.0;
  ws.chat_id = "chat";
  WorkspaceTab t1;
  t1.title = "one";
  t1.link_lead_pane_id = "pane-2";
  WorkspaceNode left;
  left.type = "pane";
  left.id = "pane-1";
  left.kind = "ssh";
  left.server_id = "srv-a";
  left.agent = WorkspaceAgent{"sess", "/srv", 12.0, "claude", std::nullopt, "plan", "hook"};
  left.peer_leads = {"l1", "l2"};
  WorkspaceNode right;
  right.type = "pane";
  right.id = "pane-2";
  right.admin = true;
  WorkspaceNode inner;
  inner.type = "split";
  inner.dir = "col";
  inner.ratio = 0.25;
  inner.a = NodeBox(left);
  inner.b = NodeBox(right);
  t1.layout.type = "split";
  t1.layout.dir = "row";
  t1.layout.ratio = 0.5;
  // Only `a` is set, so this split is written and read with one child missing.
  t1.layout.a = NodeBox(inner);
  ws.tabs.push_back(t1);
  WorkspaceTab t2;
  t2.title = "two";
  t2.pinned = true;
  t2.layout.type = "pane";
  t2.layout.cwd = "/tmp";
  ws.tabs.push_back(t2);
  ws.talk = WorkspaceTalk{0, 1, "topic", "debate", true, 20};
  c.workspaces.push_back(ws);

  Recipe r;
  r.id = "r1";
  r.name = "Pair";
  r.at = 5.0;
  r.prompt = "Work on {topic}";
  // Between them the two tabs show each of the last three fields both set and absent.
  r.tabs = {{"lead", "Lead", "local", "claude", std::nullopt, "leads", std::nullopt},
            {"help", "Helper", "server", "codex", "codex --yolo", std::nullopt, "lead"}};
  r.talk = RecipeTalk{"lead", "help", "review", "t", 6};
  c.recipes.push_back(r);
  return c;
}

}  // namespace corvella::testing
