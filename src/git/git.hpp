#pragma once
// The git work-flows' backend: git, shell lines and snapshots in a pane's
// folder on this PC or a saved server, and the worktree commands. Every
// command only runs programs and answers their raw results.

#include "commands/registry.hpp"
#include "ssh/exec.hpp"

#include <boost/asio/any_io_executor.hpp>

#include <memory>
#include <optional>
#include <string>

namespace corvella::git {

struct GitDeps {
  ssh::ServerReach reach;                 // how a saved server is reached
  boost::asio::any_io_executor blocking;  // local git runs block: workers
};

GitDeps default_git_deps(boost::asio::any_io_executor pool, boost::asio::any_io_executor blocking);

void register_commands(commands::Registry& registry, std::shared_ptr<const GitDeps> deps);

// A command's "serverId": null, absent and "" all mean this PC.
std::optional<std::string> server_of(const commands::Call& c);

}  // namespace corvella::git
