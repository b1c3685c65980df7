#include "assistant/pane_result.hpp"

#include "agents/since_prompt.hpp"
#include "common/blocking.hpp"

namespace corvella::assistant {

namespace asio = boost::asio;

namespace {

// Tail windows the local read may take before it gives up on a huge log.
constexpr std::size_t kLocalSteps = 4;

}  // namespace

asio::awaitable<coord::ReplyRead> pane_result(coord::CoordEnv& env, const std::filesystem::path& home,
                                              PaneResultQuery q, std::chrono::milliseconds limit) {
  if (q.agentSession.empty())
    co_return std::unexpected(std::string("the app has not learned which conversation that agent is in yet"));
  std::string agent = q.agent.empty() ? std::string("claude") : std::move(q.agent);
  if (q.kind == "local") {
    auto read = [home, agent, session = std::move(q.agentSession)] {
      return agents::reply_since_last_prompt(home, agent, session, std::nullopt, kLocalSteps);
    };
    auto done = co_await common::run_blocking(env.blocking_executor(), std::move(read));
    if (!done) co_return std::unexpected(done.error());
    co_return std::move(*done);
  }
  // Only a connection a pane already holds is used: this never logs in.
  const std::string not_connected = "its server is not connected";
  if (q.serverId.empty()) co_return std::unexpected(not_connected);
  auto pending = env.read_remote_transcript(std::move(q.serverId), std::move(agent), std::move(q.agentSession),
                                            std::move(q.cwd), std::nullopt, limit);
  auto read = co_await std::move(pending);
  if (!read) co_return std::unexpected(not_connected);
  co_return std::move(*read);
}

}  // namespace corvella::assistant
