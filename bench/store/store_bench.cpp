// Times the store file on a large record (500 servers, 200 snippets, 50
// workspaces): parsing it, `load_config` (load, then the JSON answer) and
// `save_server` (a whole read-modify-write with an atomic replace), and
// measures Python's tomllib parsing the same file in the same run, printing
// our parse speed as a ratio against it.
//
// Then a store of tens of megabytes (10,000 projects, 10,000 workspaces):
// one project changed and saved the way the page saves it (`save_projects`),
// beside the same save parsing the file and writing every record again, and
// the parse and the text alone.
//
// usage: store_bench [rounds] [huge rounds]

#include "common/file_read.hpp"
#include "common/strict_toml.hpp"
#include "config/server_commands.hpp"
#include "config/settings_commands.hpp"
#include "config/store.hpp"

#include <fmt/format.h>

#include "common/atomic_file.hpp"
#include "config/list_commands.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

using namespace corvella;
using Clock = std::chrono::steady_clock;

namespace {

// Every field is derived from loop indices, so each run builds the same record and timings of
// separate runs can be compared. The servers come before the workspaces because each workspace
// takes a server's id by index.
config::Config big_store() {
  config::Config c;
  c.settings.pinned_servers = {"srv-1", "srv-2", "srv-3"};
  for (int i = 0; i < 20; ++i) c.settings.recent_servers["srv-" + std::to_string(i)] = 1700000000000 + i;
  for (int i = 0; i < 10; ++i) c.folders.push_back({"Folder " + std::to_string(i)});
  for (int i = 0; i < 500; ++i) {
    config::Server s;
    // Zero-padded to twelve digits, so every id has the same UUID-shaped length: server 250 gets
    // 00000000-0000-4000-8000-000000000250.
    s.id = fmt::format("00000000-0000-4000-8000-{:012}", i);
    s.name = "Server number " + std::to_string(i);
    s.folder = "Folder " + std::to_string(i % 10);
    s.host = fmt::format("host-{}.example.org", i);
    s.user = "deploy";
    // A remainder of 0 counts as false, so servers 0, 3, 6 and so on (167 of the 500) use a
    // password, and the other 333 also carry a key_ref.
    s.auth = i % 3 ? "key" : "password";
    if (i % 3) s.key_ref = "~/.ssh/id_ed25519";
    s.startup = "tmux new -A -s main";
    s.tags = {"prod", "region-" + std::to_string(i % 4)};
    // The highest index that gets a forward is 495, so ports run from 8000 to 8495 and the cast to
    // 16 bits loses nothing.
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
    // Twenty of the 200 snippets get a schedule. Multiples of ten are even, so these are all of
    // the "agent" kind.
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
      // Tab t takes panes 2t and 2t+1, so the four tabs cover pane-0 to pane-7 without a clash
      // inside one workspace. The same ids come back in the next workspace.
      left.id = "pane-" + std::to_string(2 * t);
      right.id = "pane-" + std::to_string(2 * t + 1);
      left.kind = "ssh";
      left.server_id = c.servers[static_cast<std::size_t>(i)].id;
      left.agent = config::WorkspaceAgent{
          "session-" + std::to_string(t), "/srv/app", 1.7e12, "claude", {}, {}, "hook"};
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

// The big record grown to what a long-used install holds: 10,000 projects
// and 10,000 saved workspaces.
config::Config huge_store() {
  config::Config c = big_store();
  // The index in the repo part keeps all 10,000 paths distinct, while the client folders repeat
  // after 97.
  for (int i = 0; i < 10000; ++i)
    c.projects.push_back(
        {fmt::format("/home/user/work/client-{}/repo-{}", i % 97, i), i % 3 == 0, i % 7 * 2.5, i % 5 == 0});
  // Copied before the list is cleared, because the new workspaces are made from these 50.
  // Workspace 123 starts as pattern 23 and gets its own id and name; its tabs, pane ids and time
  // stay those of the pattern.
  const auto pattern = c.workspaces;
  c.workspaces.clear();
  for (int i = 0; i < 10000; ++i) {
    config::Workspace w = pattern[static_cast<std::size_t>(i) % pattern.size()];
    w.id = fmt::format("ws-{}", i);
    w.name = fmt::format("Workspace {}", i);
    c.workspaces.push_back(std::move(w));
  }
  return c;
}

std::string load_average() {
  const auto text = common::read_whole_file("/proc/loadavg", 4096);
  if (!text) return "unknown";
  return text->substr(0, text->find(' ', text->find(' ', text->find(' ') + 1) + 1));
}

// The mean over all rounds, not the best one, and it includes whatever f does to prepare its edit.
// Since the total is divided by rounds, rounds must be at least 1.
template <typename F>
double seconds_per_call(int rounds, F&& f) {
  const auto start = Clock::now();
  for (int i = 0; i < rounds; ++i) f();
  return std::chrono::duration<double>(Clock::now() - start).count() / rounds;
}

// Python times itself, so its start-up, the reading of the file and one warm-up parse stay out of
// the figure. A result of 0 means not measured.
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
  // If python3 or tomllib is missing, the error goes to stderr and nothing arrives on the pipe, so
  // fgets returns null and the result is 0.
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
    // The braces release the lock as soon as the file is written, before the timed calls start.
    std::lock_guard lock(config::STORE_LOCK);
    if (auto w = config::write_store_file(big_store()); !w) {
      std::fprintf(stderr, "%s\n", w.error().c_str());
      return 1;
    }
  }
  const auto path = config::store_path();
  // Read once outside the timing, so the first parse figure holds no disk access. The limit is 1
  // GiB.
  const std::string text = common::read_whole_file(path, 1u << 30).value();

  // Warm the caches once, then time.
  (void)config::read_store_file();
  // Covers both steps, text to TOML document and document to records. A failure aborts, so a
  // broken parse cannot pass for a fast one.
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
    // The name grows by one character a round, so each save has a real change to write.
    edited.name += "!";
    if (!config::save_server(edited)) std::abort();
  });
  const double python = python_tomllib_seconds(path, rounds);

  fmt::print("store file: {} bytes, 500 servers, 200 snippets, 50 workspaces, {} rounds\n", text.size(),
             rounds);
  fmt::print("parse (TOML + records):   {:8.3f} ms\n", parse * 1e3);
  fmt::print("load_config (+ JSON):     {:8.3f} ms\n", load * 1e3);
  fmt::print("save_server (read+write): {:8.3f} ms\n", save * 1e3);
  // Also keeps the unmeasured 0 out of the ratio. Above 1 means our parse is faster: 60 ms against
  // 3 ms prints 20.0x.
  if (python > 0)
    fmt::print("python tomllib parse:     {:8.3f} ms   ratio {:.1f}x (aim: at least 15x)\n", python * 1e3,
               python / parse);
  else
    fmt::print("python tomllib parse:     not measured (python3 with tomllib missing)\n");

  const int huge_rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  // Kept in memory after the write, because the text-only timings at the end work on it without
  // the file.
  config::Config huge = huge_store();
  {
    std::lock_guard lock(config::STORE_LOCK);
    if (auto w = config::write_store_file(huge); !w) {
      std::fprintf(stderr, "%s\n", w.error().c_str());
      return 1;
    }
  }
  const auto huge_size = std::filesystem::file_size(path);
  auto projects = huge.projects;
  // Never reset between the timed loops, so each edit gives a path not used before: with 5 rounds
  // the first loop writes renamed-1 to renamed-5 and the next starts at renamed-6.
  int edits = 0;
  // Each round changes one project in the middle of the list, as a rename
  // in the page does.
  auto edit_one = [&] { projects[5000].path = fmt::format("/home/user/renamed-{}", ++edits); };
  const double save_changed = seconds_per_call(huge_rounds, [&] {
    edit_one();
    if (auto r = config::save_projects(projects); !r) {
      std::fprintf(stderr, "%s\n", r.error().c_str());
      std::abort();
    }
  });
  // The same save done whole: the file parsed, every record written again.
  auto parse_file = [&] {
    // Unlike the first parse figure, this one includes reading the file, as a whole save would
    // have to.
    const auto bytes = common::read_whole_file(path, 1u << 30).value();
    auto doc = strict::TomlDocument::parse(bytes);
    return config::read_config_toml(doc->root()).value();
  };
  const double save_whole = seconds_per_call(huge_rounds, [&] {
    edit_one();
    // Held from the read to the replace, so no other holder of the lock can change the store in
    // between and have its change overwritten.
    std::lock_guard lock(config::STORE_LOCK);
    auto c = parse_file();
    c.projects = projects;
    if (!common::write_atomic(path, config::write_config_toml(c).value(), 0600)) std::abort();
  });
  const double huge_parse = seconds_per_call(huge_rounds, [&] { (void)parse_file(); });
  // Brings the record level with the edits made so far, so that the text built next differs from
  // later rounds in project 5000 alone.
  huge.projects = projects;
  const auto previous = config::write_config_text(huge, nullptr).value();
  const double write_whole = seconds_per_call(huge_rounds, [&] {
    edit_one();
    // Copies the one changed entry instead of the whole list, which keeps 10,000 copies out of the
    // time.
    huge.projects[5000] = projects[5000];
    if (!config::write_config_toml(huge)) std::abort();
  });
  const double write_changed = seconds_per_call(huge_rounds, [&] {
    edit_one();
    huge.projects[5000] = projects[5000];
    // The earlier text is passed in but not renewed between rounds, so every round starts from the
    // same base with one project changed.
    if (!config::write_config_text(huge, &previous)) std::abort();
  });

  fmt::print("\nstore file: {} bytes, 10,000 projects, 10,000 workspaces, {} rounds; one project changed\n",
             huge_size, huge_rounds);
  fmt::print("save_projects (as the page saves):  {:8.1f} ms\n", save_changed * 1e3);
  fmt::print("same save, parsed and written whole:{:8.1f} ms   ratio {:.1f}x\n", save_whole * 1e3,
             save_whole / save_changed);
  fmt::print("  the parse alone:                  {:8.1f} ms\n", huge_parse * 1e3);
  fmt::print("  the text alone, whole record:     {:8.1f} ms\n", write_whole * 1e3);
  fmt::print("  the text alone, changed record:   {:8.1f} ms (with the record copied for the next save)\n",
             write_changed * 1e3);
  fmt::print("load average: {}\n", load_average());

  std::error_code ec;
  // With an error code the removal does not throw on a file system error, so a failed clean-up
  // leaves the exit code at 0.
  std::filesystem::remove_all(root, ec);
  return 0;
}
