#pragma once
// Routes one front-end call by name: exact match, argument checks in the
// command's order, immediate commands at once on the calling (GTK main)
// thread, task commands on the worker pool, and exactly one answer per call.

#include "commands/command.hpp"
#include "commands/managed_state.hpp"
#include "commands/registry.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/strand.hpp>

#include <functional>
#include <optional>
#include <string>

namespace corvella::commands {

// Delivers one answer to one call. Move-only; the first answer wins and
// later ones are ignored. A Reply destroyed unanswered answers an error, so
// a page never sees a dropped call resolve as success.
class Reply {
 public:
  using Sink = std::function<void(Result)>;
  explicit Reply(Sink sink);
  Reply(Reply&&) noexcept;
  Reply& operator=(Reply&&) noexcept;
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;
  ~Reply();

  void operator()(Result r);
  bool answered() const { return !sink_; }

 private:
  Sink sink_;
};

// Checks every parameter of `row` against `args` in reading order; answers
// the first error, already wrapped as "invalid args `{}` for command `{}`: {}".
std::optional<std::string> check_args(const CommandSpec& row, const boost::json::value& args);

class Dispatcher {
 public:
  Dispatcher(const Registry& registry, ManagedState& state, boost::asio::any_io_executor workers);

  // False (and `reply` untouched) when `name` is not a command; the caller
  // answers "Command {} not found". True when the call has been answered or
  // will be answered by its task.
  bool dispatch(std::string_view name, boost::json::value args, std::string window, Reply& reply);

 private:
  const Registry& registry_;
  ManagedState& state_;
  boost::asio::any_io_executor workers_;
  // Calls are posted to it in the order they arrive, so serial commands end
  // in that order even on a pool of several threads.
  boost::asio::strand<boost::asio::any_io_executor> serial_;
};

// "Command {} not found", the answer for a name the dispatcher does not handle.
std::string not_found_text(std::string_view name);

// "command `{}` is not available yet", the answer of a known command whose
// feature this build does not have.
std::string not_available_text(std::string_view name);

}  // namespace corvella::commands
