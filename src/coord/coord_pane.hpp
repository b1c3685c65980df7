#pragma once
// The records of the coordination state: one pane as the window reports
// it, the mark a prompt leaves on its target, and a saved target for spawns.

#include <chrono>
#include <optional>
#include <string>

namespace corvella::coord {

using Clock = std::chrono::steady_clock;

struct CoordPane {
  std::string sessionId;  // "peer:{link}:{id}" for a pane of a linked PC
  std::string name;
  std::string cwd;
  std::string state;  // the agent state the window last reported
  std::string kind;   // "local", "ssh" or "peer"
  std::string lead;   // session id of the lead of the pane's tab, "" for none
  std::string serverId;
  std::string agentSession;
  std::string agentKind;
  bool tui = false;
  bool agent = false;
  bool allowed = false;
  std::optional<bool> resumed;
  // A linked PC's pane: its name on that PC, which `name` shows after the
  // PC's label (the label changes when another linked PC's name reads the
  // same), and that PC's name without the label's addition.
  std::string peerTab;
  std::string peerPc;
  bool operator==(const CoordPane&) const = default;
};

struct PromptMark {
  Clock::time_point at;
  bool seenNotDone = false;  // reported in a state other than "done" since `at`
  bool seenBusy = false;     // reported "working", "waiting" or "stalled" since `at`
  bool held = false;         // queued until the pane's current turn ends
};

struct ServerMeta {
  std::string name;
  std::string kind;
  std::string cwd;
  bool operator==(const ServerMeta&) const = default;
};

}  // namespace corvella::coord
