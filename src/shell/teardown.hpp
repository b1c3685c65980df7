#pragma once
// The end of the desktop program, in one stated order. Whatever holds work
// on the worker pool or on one of its strands is stopped while the pool
// still runs, so that its last tasks end on a live pool; then the pool
// stops and its threads join; then what is left is freed. The pool object
// itself goes last of all (run_app declares it before everything that
// holds work on it), so no socket, timer, channel or strand outlives the
// context it belongs to.
//
// Each subsystem adds its steps where it is wired; the order is this
// enumeration's, not the order the steps were added in.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace corvella::shell {

enum class TeardownStage : std::uint8_t {
  // While the pool runs:
  listeners,    // the agent socket and the gateway take no more requests
  sftp,         // the SFTP browser's sessions drop and their connections stop
  ssh,          // the SSH panes' connections (and their jump hops) stop on their strands
  daemon_link,  // the daemon link's queue closes, its sockets shut, its client goes
  events,       // the event hub takes no more events: no page is left to see them
  pool,         // the pool stops and its threads join
  // After the pool has joined:
  holders,  // the panes' input senders, then the command table, the managed state and the
            // setup's captures let go of the subsystems (the panes' session manager stays up to
            // here: freed while the pool ran, a local pane's input task would wait on a worker
            // for its shell, holding up the join)
  restart,  // a restart asked for replaces the process here, everything being put away
};

class Teardown {
 public:
  using Step = std::function<void()>;

  void add(TeardownStage stage, std::string name, Step step);

  // Runs every step once: stage by stage in the enumeration's order, in
  // the order added within a stage. Each step is dropped right after it
  // ran, so what its closure held goes within its own stage. Steps added
  // while it runs (or afterwards) are not run.
  void run();

  // The names of the steps run so far, in their order ("stage/name").
  const std::vector<std::string>& done() const { return done_; }

 private:
  struct Entry {
    TeardownStage stage;
    std::string name;
    Step step;
  };
  std::vector<Entry> steps_;
  std::vector<std::string> done_;
  bool ran_ = false;
};

std::string_view stage_name(TeardownStage stage);

}  // namespace corvella::shell
