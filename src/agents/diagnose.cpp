/*
 * Builds one JSON report on the agent in a pane. It starts from the answer of the pane services,
 * adds the pid record and project folder name when an agent was found, then the conversation
 * attributed to the pane, and puts the keys in order last, because the additions land at the end.
 */
#include "agents/diagnose.hpp"

#include "agents/json_lines.hpp"
#include "agents/pid_sessions.hpp"
#include "agents/store_paths.hpp"
#include "platform/home.hpp"

#include <boost/json/value.hpp>

#include <algorithm>

namespace corvella::agents {

namespace bj = boost::json;

namespace {

// Declared ahead because the two functions call each other, once per level of nesting.
bj::value sorted_keys(const bj::value& v);

bj::object sorted_object(const bj::object& obj) {
  std::vector<std::pair<std::string_view, const bj::value*>> items;
  for (const auto& kv : obj) items.emplace_back(kv.key(), &kv.value());
  std::sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  bj::object out;
  for (const auto& [k, v] : items) out[k] = sorted_keys(*v);
  return out;
}

bj::value sorted_keys(const bj::value& v) {
  if (const auto* obj = v.if_object()) return sorted_object(*obj);
  // Array elements keep their order; only the keys of objects inside them are sorted.
  if (const auto* arr = v.if_array()) {
    bj::array out;
    for (const auto& item : *arr) out.push_back(sorted_keys(item));
    return out;
  }
  return v;
}

}  // namespace

bj::object diagnose_agent_session(PaneProcessServices& panes, const std::filesystem::path& home,
                                  const std::string& pane_id) {
  bj::object report = panes.pane_agents_answer(pane_id);
  const std::string ids[] = {pane_id};
  const auto attributions = panes.attribute_agent_sessions(ids);

  // With `found` absent or null, the two keys below are left out, not set to null. A `found` that
  // is no object reads as an empty one: pid 0, start 0, empty cwd.
  if (const bj::value* found_value = member(report, "found"); found_value && !found_value->is_null()) {
    static const bj::object kNone;
    const bj::object* found = found_value->is_object() ? &found_value->get_object() : &kNone;
    const auto pid = non_negative_integer(member(*found, "pid")).value_or(0);
    const auto started_ms = non_negative_integer(member(*found, "startedMs")).value_or(0);
    // Copied because `found` points into the report, and adding keys below can move what it points
    // to.
    const std::string cwd(string_member(*found, "cwd").value_or(""));
    const auto record = read_claude_pid_session(home, static_cast<std::uint32_t>(pid), started_ms);
    report["claudePidFile"] =
        record ? bj::value(bj::object{{"sessionId", record->sessionId},
                                      {"cwd", record->cwd ? bj::value(*record->cwd) : bj::value(nullptr)}})
               : bj::value(nullptr);
    report["projectDir"] = claude_project_dir_name(cwd);
  }

  auto it = attributions.find(pane_id);
  report["conversation"] = it != attributions.end() && it->second.sessionId ? bj::value(*it->second.sessionId)
                                                                            : bj::value(nullptr);
  return sorted_object(report);
}

bj::object diagnose_agent_session(PaneProcessServices& panes, const std::string& pane_id) {
  return diagnose_agent_session(panes, platform::home_dir(), pane_id);
}

}  // namespace corvella::agents
