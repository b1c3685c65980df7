// Times the store file on a large record (500 servers, 200 snippets, 50
// workspaces): parsing it, `load_config` (load, then the JSON answer) and
// `save_server` (a whole read-modify-write with an atomic replace), and
// measures Python's tomllib parsing the same file in the same run, printing
// our parse speed as a ratio against it.
//
// usage: store_bench [rounds]

#include "common/file_read.hpp"
#include "common/strict_toml.hpp"
#include "config/server_commands.hpp"
#include "config/settings_commands.hpp"
#include "config/store.hpp"

#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

using namespace corvella;
using Clock = std::chrono::steady_clock;

namespace {

config::Config big_store() {
  config::Config c;
  c.settings.pinned_servers = {"srv-1", "srv-2", "srv-3"};
  for (int i = 0; i < 20; ++i) c.settings.recent_servers["srv-" + std::to_string(i)] = 1700000000000 + i;
  for (int i = 0; i < 10; ++i) c.folders.push_back({"Folder " + std::to_string(i)});
  for (int i = 0; i < 500; ++i) {
    config::Server s;
    s.id = fmt::format("00000000-0000-4000-8000-{:012}", i);
    s.name = "Server number " + std::to_string(i);
    s.folder = "Folder " + std::to_string(i % 10);
    s.host = fmt::format("host-{}.example.org", i);
    s.user = "deploy";
    s.auth = i % 3 ? "key" : "password";
    if (i % 3) s.key_ref = "~/.ssh/id_ed25519";
    s.startup = "tmux new -A -s main";
    s.tags = {"prod", "region-" + std::to_string(i % 4)};
    if (i % 5 == 0) s.forwards = {{static_cast<std::uint16_t>(8000 + i), "localhost", 80}};
    if (i % 7 == 0) s.env = {{"LANG", "C.UTF-8"}, {"EDITOR", "vim"}};
    c.servers.push_back(s);
  }
  for (int i = 0; i < 200; ++i) {
    config::Snippet s;
    s.id = fmt::format("snip-{}", i);
    s.name = "Snippet " + std::to_string(i);
    s.body = "git status && git log --oneline -n " + std::to_string(i) + "\n";
    s.kind = i % 2 ? "term" : "agent";
    if (i % 10 == 0) {
      boost::json::object sched{{"enabled", true}, {"freq", "daily"}, {"time", "09:30"}, {"graceMin", 5}};
      sched["days"] = boost::json::array{1, 2, 3};
      s.schedule = std::move(sched);
    }
    c.snippets.push_back(s);
  }
  for (int i = 0; i < 50; ++i) {
    config::Workspace w;
    w.id = "ws-" + std::to_string(i);
    w.name = "Workspace " + std::to_string(i);
    w.at = 1.7e12 + i;
    for (int t = 0; t < 4; ++t) {
      config::WorkspaceTab tab;
      tab.title = "tab " + std::to_string(t);
      config::WorkspaceNode left, right;
      left.type = right.type = "pane";
      left.id = "pane-" + std::to_string(2 * t);
      right.id = "pane-" + std::to_string(2 * t + 1);
      left.kind = "ssh";
      left.server_id = c.servers[static_cast<std::size_t>(i)].id;
      left.agent = config::WorkspaceAgent{"session-" + std::to_string(t), "/srv/app", 1.7e12, "claude", {}, {}, "hook"};
      right.kind = "local";
      right.cwd = "/home/user/project";
      tab.layout.type = "split";
      tab.layout.dir = "row";
      tab.layout.ratio = 0.5;
      tab.layout.a = config::NodeBox(left);
      tab.layout.b = config::NodeBox(right);
      w.tabs.push_back(tab);
    }
    c.workspaces.push_back(w);
  }
  return c;
}

template <typename F>
double seconds_per_call(int rounds, F&& f) {
  const auto start = Clock::now();
  for (int i = 0; i < rounds; ++i) f();
  return std::chrono::duration<double>(Clock::now() - start).count() / rounds;
}

double python_tomllib_seconds(const std::filesystem::path& file, int rounds) {
  const std::string cmd = fmt::format(
      "python3 -c \"import sys,time,tomllib\n"
      "data=open(sys.argv[1],'rb').read().decode()\n"
      "tomllib.loads(data)\n"
      "t=time.perf_counter()\n"
      "for _ in range({}): tomllib.loads(data)\n"
      "print((time.perf_counter()-t)/{})\" '{}'",
      rounds, rounds, file.string());
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return 0;
  char buf[128] = {};
  const bool got = std::fgets(buf, sizeof buf, p) != nullptr;
  ::pclose(p);
  return got ? std::atof(buf) : 0;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 50;
  char tmpl[] = "/tmp/corvella-store-bench-XXXXXX";
  const std::filesystem::path root = ::mkdtemp(tmpl);
  ::setenv("XDG_CONFIG_HOME", root.c_str(), 1);

  {
    std::lock_guard lock(config::STORE_LOCK);
    if (auto w = config::write_store_file(big_store()); !w) {
      std::fprintf(stderr, "%s\n", w.error().c_str());
      return 1;
    }
  }
  const auto path = config::store_path();
  const std::string text = common::read_whole_file(path, 1u << 30).value();

  // Warm the caches once, then time.
  (void)config::read_store_file();
  const double parse = seconds_per_call(rounds, [&] {
    auto doc = strict::TomlDocument::parse(text);
    auto c = config::read_config_toml(doc->root());
    if (!c) std::abort();
  });
  const double load = seconds_per_call(rounds, [] {
    if (!config::load_config_json()) std::abort();
  });
  config::Server edited = config::read_store_file().value().servers[250];
  const double save = seconds_per_call(rounds, [&] {
    edited.name += "!";
    if (!config::save_server(edited)) std::abort();
  });
  const double python = python_tomllib_seconds(path, rounds);

  fmt::print("store file: {} bytes, 500 servers, 200 snippets, 50 workspaces, {} rounds\n", text.size(), rounds);
  fmt::print("parse (TOML + records):   {:8.3f} ms\n", parse * 1e3);
  fmt::print("load_config (+ JSON):     {:8.3f} ms\n", load * 1e3);
  fmt::print("save_server (read+write): {:8.3f} ms\n", save * 1e3);
  if (python > 0)
    fmt::print("python tomllib parse:     {:8.3f} ms   ratio {:.1f}x (aim: at least 15x)\n", python * 1e3,
               python / parse);
  else
    fmt::print("python tomllib parse:     not measured (python3 with tomllib missing)\n");

  std::error_code ec;
  std::filesystem::remove_all(root, ec);
  return 0;
}
