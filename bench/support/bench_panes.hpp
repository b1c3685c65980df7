#pragma once
// The panes the coordination benchmarks register: `n` local agent panes,
// every third one working, as the window would report them.

#include "commands/events.hpp"
#include "coord/caller_identity.hpp"
#include "coord/coord_env.hpp"
#include "coord/coord_state.hpp"

#include <sys/types.h>

#include <cstdint>

#include <string>
#include <vector>

namespace corvella::bench {

inline std::string bench_pane_id(int i) {
  return "pane-" + std::to_string(i) + "-0123456789abcdef";
}

inline void register_bench_panes(coord::CoordState& state, int n) {
  for (int i = 0; i < n; ++i) {
    coord::PaneReport r;
    r.sessionId = bench_pane_id(i);
    r.name = "pane " + std::to_string(i);
    r.cwd = "/work/project-" + std::to_string(i);
    r.agentState = i % 3 ? "idle" : "working";
    r.kind = "local";
    r.tui = true;
    r.agent = true;
    r.allowOverride = true;
    state.update_pane(r, [] { return coord::StoreView{}; });
  }
}

// The recorded shells of those panes: the first pane's is `first` (started
// at `start_ticks`); the others have a pid no process has, so the caller
// check still reads the whole table for every caller.
inline coord::PaneShells bench_shells(int n, pid_t first, std::uint64_t start_ticks) {
  coord::PaneShells shells;
  shells.recorded = [n, first, start_ticks] {
    std::vector<coord::PaneShell> out;
    for (int i = 0; i < n; ++i) out.push_back({bench_pane_id(i), i == 0 ? first : 0, start_ticks});
    return out;
  };
  return shells;
}

// Events go nowhere: no window listens in a benchmark.
struct NoEvents : commands::EventSink {
  void emit(std::string_view, commands::PageJson) override {}
  void emit_to(std::string_view, std::string_view, commands::PageJson) override {}
};

}  // namespace corvella::bench
