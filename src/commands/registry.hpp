#pragma once
// Which handler serves which command. Each subsystem exposes one
// `register_commands(commands::Registry&)` that adds the handlers it owns;
// the program calls them all at start-up.

#include "commands/command.hpp"

#include <string_view>
#include <unordered_map>
#include <variant>

namespace corvella::commands {

enum class Run : std::uint8_t {
  by_mode,  // immediate commands on the GTK main thread, task commands on the pool
  worker,   // an immediate command that may block (Secret Service, disk walks):
            // the page still awaits one answer, but the main loop does not wait
  arrival,  // a task command whose handler never waits (pane input, sizes):
            // run where the call arrives, so calls keep the order they were
            // made in instead of racing each other on the pool. An async
            // handler is called there too: what it does before it hands
            // back its awaitable keeps the call order (taking a place in a
            // line), and the awaitable then runs on the pool
  serial,   // a command that may block and whose calls must end in the order
            // sent (saving a whole list): off the main loop, one at a time,
            // on one line shared by every command of this kind
};

struct Handler {
  std::variant<SyncHandler, AsyncHandler> fn;
  Run run = Run::by_mode;
};

class Registry {
 public:
  // `name` must be a command of the table (false, and nothing added, for any
  // other name); adding a name twice replaces the earlier handler (tests swap
  // in fakes this way). An async handler's awaitable always runs on the
  // worker pool, whatever the command's mode: only the pool can await it;
  // `run` is `by_mode` or `arrival`.
  bool add(std::string_view name, SyncHandler fn, Run run = Run::by_mode);
  bool add_async(std::string_view name, AsyncHandler fn, Run run = Run::by_mode);

  // The handler of `row`, or null when no subsystem serves it yet.
  const Handler* find(const CommandSpec& row) const;

 private:
  std::unordered_map<std::string_view, Handler> handlers_;  // keys point into the static table
};

}  // namespace corvella::commands
