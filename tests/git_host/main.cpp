// Reads {"cmd": name, "args": {...}} lines and answers each with
// {"ok": true, "value": V} or {"ok": false, "error": text}, through the
// same registry, argument checks and handlers as the window's commands.

#include "commands/dispatcher.hpp"
#include "commands/managed_state.hpp"
#include "commands/registry.hpp"
#include "common/json.hpp"
#include "git/git.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/json/object.hpp>

#include <iostream>
#include <string>

namespace asio = boost::asio;
using namespace corvella;

namespace {

// Answers git commands one at a time: main parses a line, serve finds the command, checks its
// arguments and runs its handler, and main writes the result back as one line. Because each call
// is finished before the next line is read, answers come in the order of the requests. The
// registry and the state last for the whole run, so what a handler leaves in the state is there
// for later calls.
commands::Result serve(const commands::Registry& registry, commands::ManagedState& state,
                       asio::thread_pool& pool, const boost::json::value& call) {
  if (!call.is_object() || !call.get_object().contains("cmd"))
    return std::unexpected(std::string("bad call"));
  const auto& name = call.at("cmd").as_string();
  const auto* row = commands::find_command(std::string_view(name.data(), name.size()));
  if (!row) return std::unexpected(std::string("unknown command"));
  const boost::json::value args =
      call.get_object().contains("args") ? call.at("args") : boost::json::object();
  // Checked before the handler is looked up, so bad arguments are reported even for a command that
  // is not served here.
  if (auto bad = commands::check_args(*row, args)) return std::unexpected(*bad);
  const auto* handler = registry.find(*row);
  if (!handler) return std::unexpected(std::string("not served here"));
  const commands::Call c{*row, commands::Args(*row, args), "main", state};
  if (const auto* sync = std::get_if<commands::SyncHandler>(&handler->fn)) return (*sync)(c);
  const auto& async = std::get<commands::AsyncHandler>(handler->fn);
  // Waiting here keeps c alive until the coroutine has ended. The wait blocks main's thread and
  // none of the pool's three.
  return asio::co_spawn(pool, async(c), asio::use_future).get();
}

}  // namespace

int main() {
  // Declared before the registry, whose handlers are given its executors, so it is destroyed after
  // them.
  asio::thread_pool pool(3);
  commands::Registry registry;
  git::register_commands(registry, std::make_shared<const git::GitDeps>(
                                       git::default_git_deps(pool.get_executor(), pool.get_executor())));
  commands::ManagedState state;
  std::string line;
  while (std::getline(std::cin, line)) {
    boost::json::object answer;
    auto call = json::parse(line);
    commands::Result r = call ? serve(registry, state, pool, *call) : std::unexpected(call.error());
    if (r) {
      answer["ok"] = true;
      answer["value"] = *r;
    } else {
      answer["ok"] = false;
      answer["error"] = r.error();
    }
    // endl flushes, so a caller waiting for this answer before it sends more is not left hanging.
    std::cout << json::to_string(answer) << std::endl;
  }
  pool.join();
  return 0;
}
