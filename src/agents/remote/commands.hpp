#pragma once
// `claude_sessions_remote`, `session_log_remote`, `session_reply_remote`,
// `session_reply_remote_id` and `claude_rc_remote`: the agents' stores on
// saved servers. Each runs as a task of the async runtime, so no pool
// worker waits on the network.

#include "agents/remote/rc_remote.hpp"
#include "ssh/server_sftp.hpp"

#include <chrono>
#include <memory>

namespace corvella::commands {
class Registry;
}

namespace corvella::agents::remote {

struct RemoteAgentsDeps {
  ssh::ServerReach reach;
  // The listing and transcript: 30 s on a pane's connection, then a fresh
  // one whose SFTP work is bounded too, so a server that stops answering
  // cannot hold the panel for ever.
  ssh::ServerSftpLimits browse{.live = std::chrono::milliseconds(30000),
                               .retry_after_live_limit = true,
                               .fresh = std::chrono::milliseconds(60000)};
  // The reply polls: a pane's connection only, 30 s in all.
  ssh::ServerSftpLimits replies{
      .live = std::chrono::milliseconds(30000), .retry_after_live_limit = false, .live_only = true};
  ssh::SftpSettings sftp;
  RcRemoteLimits rc;
};

void register_commands(commands::Registry& registry, std::shared_ptr<const RemoteAgentsDeps> deps);

}  // namespace corvella::agents::remote
