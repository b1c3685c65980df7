/*
 * Registers the commands that read and change agent data on saved servers. The reading commands
 * pack their work into a job that receives a RemoteScan, and run hands it to the SFTP layer with
 * the limits chosen for that command. Each job answers with a JSON value or a failure, which plain
 * turns into the command's result. Switching remote control takes its own route, since it writes
 * over a separate connection.
 */
#include "agents/remote/commands.hpp"

#include "agents/remote/remote_listing.hpp"
#include "agents/remote/remote_lookup.hpp"
#include "agents/remote/remote_opencode.hpp"
#include "agents/remote/remote_reply.hpp"
#include "agents/remote/remote_store.hpp"
#include "agents/reply_rules.hpp"
#include "commands/registry.hpp"

#include <boost/json/array.hpp>

namespace corvella::agents::remote {

namespace asio = boost::asio;
using commands::Call;
using commands::Result;
using ssh::RemoteScan;
using ssh::ServerSftpAnswer;
using ssh::ServerSftpFailure;

namespace {

Result plain(std::expected<boost::json::value, std::string> got) {
  if (!got) return std::unexpected(std::move(got.error()));
  return std::move(*got);
}

// deps and limits are held by reference across the wait, so they must live until the task ends.
// The handlers ensure this by passing parts of the RemoteAgentsDeps object that their captured
// shared pointer keeps alive.
asio::awaitable<Result> run(const RemoteAgentsDeps& deps, std::string server_id, ssh::ServerSftpJob job,
                            const ssh::ServerSftpLimits& limits) {
  auto pending = ssh::with_server_sftp(deps.reach, std::move(server_id), std::move(job), limits, deps.sftp);
  co_return plain(co_await std::move(pending));
}

asio::awaitable<ServerSftpAnswer> listing(const RemoteScan& scan) {
  boost::json::array out;
  for (const auto& e : co_await list_remote_conversations(scan)) out.push_back(entry_to_json(e));
  co_return boost::json::value(std::move(out));
}

// The strings are references into the captures of the calling job, which awaits this coroutine
// before it returns.
asio::awaitable<ServerSftpAnswer> reply_by_id(const RemoteScan& scan, const std::string& server_id,
                                              const std::string& agent, const std::string& id,
                                              const std::string& key, const std::string& cwd) {
  // OpenCode conversations are read through an export and not from a conversation file, so this
  // branch never looks for a path. A failed export passes its text on as the error.
  if (agent == "opencode") {
    const OpencodeOutcome exported = co_await remote_opencode_export(scan, id);
    if (!exported.ok) co_return std::unexpected(ServerSftpFailure{exported.text});
    auto found = reply_after_prompt(exported.text, key, true);
    co_return reply_answer(found ? std::move(found->reply) : std::nullopt);
  }
  auto path = co_await find_remote_conversation_file(scan, agent, id, cwd);
  // Finding no file is an ordinary answer, JSON null, and not a failure.
  if (!path) co_return boost::json::value(nullptr);
  co_return reply_answer(co_await read_remote_reply(scan, server_id, *path, key));
}

}  // namespace

void register_commands(commands::Registry& registry, std::shared_ptr<const RemoteAgentsDeps> deps) {
  // A lambda coroutine reads its captures from the lambda object and not from its own frame, so
  // the registered handler must outlive each task it starts. The same holds for the job lambdas
  // below.
  registry.add_async("claude_sessions_remote", [deps](const Call& c) -> asio::awaitable<Result> {
    auto pending = run(*deps, std::string(c.args.text("serverId")), ssh::ServerSftpJob(listing), deps->browse);
    co_return co_await std::move(pending);
  });
  registry.add_async("session_log_remote", [deps](const Call& c) -> asio::awaitable<Result> {
    // The path is copied into the job, which therefore does not depend on the call's arguments
    // while it waits on the network.
    ssh::ServerSftpJob job = [path = std::string(c.args.exact("path"))](
                                 const RemoteScan& scan) -> asio::awaitable<ServerSftpAnswer> {
      auto log = co_await read_remote_conversation_log(scan, path);
      if (!log) {
        // The guard refuses the same path on any connection: no second login.
        const bool refused = log.error() == kOutsideStores;
        co_return std::unexpected(ServerSftpFailure{std::move(log.error()), refused});
      }
      co_return messages_to_json(*log);
    };
    auto pending = run(*deps, std::string(c.args.text("serverId")), std::move(job), deps->browse);
    co_return co_await std::move(pending);
  });
  registry.add_async("session_reply_remote", [deps](const Call& c) -> asio::awaitable<Result> {
    std::string server_id(c.args.text("serverId"));
    // The job takes its own copy of server_id, which leaves the local one free to be moved into
    // run below.
    ssh::ServerSftpJob job = [server_id, path = std::string(c.args.exact("path")),
                              key = std::string(c.args.text("key"))](
                                 const RemoteScan& scan) -> asio::awaitable<ServerSftpAnswer> {
      co_return reply_answer(co_await read_remote_reply(scan, server_id, path, key));
    };
    // Uses the reply limits, which keep to a pane's live connection, so repeated polling does not
    // log in to the server anew.
    auto pending = run(*deps, std::move(server_id), std::move(job), deps->replies);
    co_return co_await std::move(pending);
  });
  registry.add_async("session_reply_remote_id", [deps](const Call& c) -> asio::awaitable<Result> {
    std::string server_id(c.args.text("serverId"));
    // A cwd that was not given becomes an empty string before it reaches the file search.
    ssh::ServerSftpJob job = [server_id, agent = std::string(c.args.text("agent")),
                              id = std::string(c.args.text("sessionId")), key = std::string(c.args.text("key")),
                              cwd = c.args.opt_exact("cwd").value_or("")](
                                 const RemoteScan& scan) -> asio::awaitable<ServerSftpAnswer> {
      co_return co_await reply_by_id(scan, server_id, agent, id, key, cwd);
    };
    auto pending = run(*deps, std::move(server_id), std::move(job), deps->replies);
    co_return co_await std::move(pending);
  });
  registry.add_async("claude_rc_remote", [deps](const Call& c) -> asio::awaitable<Result> {
    // Bypasses run and its limits: the settings edit opens its own connection under deps->rc. On
    // success the answer is the string "changed" or "unchanged".
    auto pending = set_claude_rc_remote(deps->reach, std::string(c.args.text("serverId")), c.args.flag("on"), deps->rc);
    auto done = co_await std::move(pending);
    if (!done) co_return std::unexpected(std::move(done.error()));
    co_return boost::json::value(std::move(*done));
  });
}

}  // namespace corvella::agents::remote
