#pragma once
// Process-wide facts about the daemon that other subsystems read without
// the link object: which pane ids are hosted by the daemon, and the
// daemon's own process id.

#include <cstdint>
#include <string>
#include <vector>

namespace corvella::daemon_link {

// Adds `id` to the set of daemon-hosted sessions; ids stay for the run,
// also after their panes ended.
void mark_daemon_session(const std::string& id);
// Exact, case-sensitive.
bool is_daemon_session(const std::string& id);
// A copy of the set.
std::vector<std::string> daemon_session_ids();

// The daemon's process id from its latest greeting; 0 before any.
std::uint32_t daemon_pid();
void set_daemon_pid(std::uint32_t pid);

}  // namespace corvella::daemon_link
