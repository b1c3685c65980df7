/*
 * Builds the JSON report on one pane in two separate passes over the process table.
 * pane_agents_answer first runs the normal detection, then takes the table's lock itself, reads
 * the details of the agent-like processes and turns each into an entry. Another caller may refresh
 * the table between the passes, so the agent under "found" can be absent from "processes".
 */
#include "proctable/pane_report.hpp"

#include "proctable/classify.hpp"
#include "proctable/snapshot.hpp"

#include <boost/json/array.hpp>

#include <algorithm>

namespace corvella::proctable {

namespace bj = boost::json;

namespace {

constexpr std::size_t kCmdItems = 4;
constexpr std::size_t kAncestors = 8;

bj::array texts(auto first, auto last) {
  bj::array a;
  for (auto it = first; it != last; ++it) a.emplace_back(*it);
  return a;
}

// "pid:name" of the parent, its parent and so on; a parent missing from the
// table is written "pid:(gone)" and ends the chain.
bj::array ancestors(const TableAccess& table, const ProcInfo& p) {
  bj::array out;
  const ProcInfo* cur = &p;
  // The cap also ends the loop should the recorded parent links ever form a ring.
  while (out.size() < kAncestors && cur->parent) {
    const auto parent = *cur->parent;
    const ProcInfo* up = table.find(parent);
    if (!up) {
      out.emplace_back(std::to_string(parent) + ":(gone)");
      break;
    }
    out.emplace_back(std::to_string(parent) + ":" + up->name);
    cur = up;
  }
  return out;
}

}  // namespace

bj::object pane_agent_json(const PaneAgent& a) {
  bj::object o;
  o["agent"] = agent_kind_name(a.agent);
  o["pid"] = a.pid;
  o["args"] = texts(a.args.begin(), a.args.end());
  o["cwd"] = a.cwd ? bj::value(*a.cwd) : bj::value(nullptr);
  o["startedMs"] = a.startedMs;
  return o;
}

bj::object process_entry_json(const TableAccess& table, const ProcInfo& p) {
  bj::object o;
  o["pid"] = p.pid;
  o["name"] = p.name;
  o["start"] = p.start_time;
  o["exe"] = p.exe ? bj::value(*p.exe) : bj::value(nullptr);
  // The minimum keeps the end iterator inside the vector: 6 items give the first 4, 2 items give
  // both, and none gives an empty array.
  o["cmd"] =
      texts(p.cmd.begin(), p.cmd.begin() + static_cast<std::ptrdiff_t>(std::min(kCmdItems, p.cmd.size())));
  // False covers a command line not yet read, one that was refused and one that is really empty,
  // since the table holds all three as an empty vector.
  o["cmdRead"] = !p.cmd.empty();
  o["envRead"] = !p.environ.empty();
  const auto session = read_session_env(p.environ);
  o["session"] = session ? bj::value(*session) : bj::value(nullptr);
  o["desktop"] = skip_agent_helper_process(p);
  o["ancestors"] = ancestors(table, p);
  return o;
}

bj::object pane_agents_answer(ProcTable& table, const panes::PanePids& pids, const std::string& session_id) {
  const auto shell_pid = pids.pane_pid(session_id);
  const std::string ids[] = {session_id};
  // Must stay outside the lambda below: the table's mutex is not recursive, and the lambda may
  // reach the table only through `t`.
  const auto agents = process_table_snapshot(table, pids, ids, kAgentDetails);
  const auto found = agents.find(session_id);

  auto answer = table.with_lock([&](TableAccess& t) {
    std::vector<std::uint32_t> candidates;
    for (const auto& [pid, p] : t.processes())
      if (is_agent_like(p)) candidates.push_back(pid);
    // Deliberately not recorded in env_read: the report looks, it does not
    // change what the detection will ask for later.
    if (!candidates.empty())
      t.refresh_details(
          candidates,
          {.cmd = DetailMode::if_unknown, .exe = DetailMode::if_unknown, .environ = DetailMode::if_unknown});
    bj::array processes;
    for (const auto pid : candidates)
      if (const auto* p = t.find(pid)) processes.emplace_back(process_entry_json(t, *p));

    bj::object o;
    o["session"] = session_id;
    o["shellPid"] = shell_pid ? bj::value(*shell_pid) : bj::value(nullptr);
    // A known shell pid may have no process in the table; then "shellPid" is a number while
    // "shell" is null.
    const ProcInfo* shell = shell_pid ? t.find(*shell_pid) : nullptr;
    o["shell"] =
        shell
            ? bj::value(bj::object{{"pid", shell->pid}, {"name", shell->name}, {"start", shell->start_time}})
            : bj::value(nullptr);
    o["found"] = found != agents.end() ? bj::value(pane_agent_json(found->second)) : bj::value(nullptr);
    o["processes"] = std::move(processes);
    return o;
  });
  // Empty when the table was already broken, or when the lambda threw and so broke it just now.
  if (!answer) return bj::object{{"error", kTableBusy}};
  return std::move(*answer);
}

}  // namespace corvella::proctable
