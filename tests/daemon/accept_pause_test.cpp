// The daemon's accept loop with no descriptor left: it waits for one
// instead of trying again at once, and serves the waiting client as soon
// as descriptors come back.

#include "common/accept_retry.hpp"
#include "daemon/server.hpp"
#include "daemon_link/daemon_env.hpp"

#include <sys/resource.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <cerrno>

namespace corvella::daemon {
namespace {

using namespace std::chrono_literals;
using daemon_link::testing::RawClient;

class AcceptPause : public daemon_link::testing::DaemonEnv {};

TEST_F(AcceptPause, FullTableWaitsThenServesTheWaitingClient) {
  auto claimed = platform::claim_socket(socket());
  ASSERT_TRUE(claimed.has_value()) << claimed.error();
  auto* serving = std::get_if<platform::Serving>(&*claimed);
  ASSERT_NE(serving, nullptr);

  boost::asio::io_context io;
  ServerOptions options;
  options.on_shutdown = [&io] { io.stop(); };
  Server server(io, std::move(serving->listener), std::move(options));
  server.start();
  std::thread loop([&io] { io.run(); });

  // A low soft limit, so the table fills in a few dozen descriptors.
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  int probe = ::dup(0);
  ASSERT_GE(probe, 0);
  ::close(probe);
  rlimit low = saved;
  low.rlim_cur = static_cast<rlim_t>(probe) + 64;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);

  std::vector<int> filler;
  for (int fd; (fd = ::dup(0)) >= 0;) filler.push_back(fd);
  ASSERT_EQ(errno, EMFILE);
  // One place for the client's own socket; then the table is full again.
  ::close(filler.back());
  filler.pop_back();
  const auto pauses_before = accept_pauses_taken();
  auto client = RawClient::connect(socket());
  ASSERT_TRUE(client.has_value());

  const auto end = std::chrono::steady_clock::now() + 60s;
  while (accept_pauses_taken() == pauses_before && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(10ms);
  EXPECT_GT(accept_pauses_taken(), pauses_before) << "the accept loop never waited for a descriptor";

  for (int fd : filler) ::close(fd);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);

  // The client queued while the table was full is served.
  EXPECT_TRUE(client->hello().has_value());

  boost::asio::post(io, [&server] { server.shutdown(); });
  loop.join();
}

}  // namespace
}  // namespace corvella::daemon
