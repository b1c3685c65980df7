// The program's end for SSH: the SFTP browser's table and the panes' live
// connections stop every connection (and its jump hops) at once, whoever
// still holds them.

#include "ssh/live_connections.hpp"
#include "ssh/sftp_manager.hpp"

#include <gtest/gtest.h>

#include <boost/asio/thread_pool.hpp>

namespace corvella::ssh {
namespace {

struct ConnectionStops : ::testing::Test {
  boost::asio::thread_pool pool{1};

  // A connection that never dialled, over `jumps`.
  SharedConnection connection(std::vector<SharedConnection> jumps = {}) {
    auto owner = SessionOwner::create(pool.get_executor());
    EXPECT_TRUE(owner);
    return std::make_shared<SshConnection>(std::move(owner), std::move(jumps));
  }
};

TEST_F(ConnectionStops, TheSftpTableEmptiesAndEachSessionsConnectionAndHopsStop) {
  auto hop = connection();
  auto over_hop = connection({hop});
  auto direct = connection();
  SftpManager manager;
  manager.insert("a", std::make_shared<SftpBrowserSession>(over_hop, nullptr));
  manager.insert("b", std::make_shared<SftpBrowserSession>(direct, nullptr));
  // A command still holding a session does not keep its connection going.
  auto held = *manager.get("b");

  manager.stop_all();
  EXPECT_EQ(manager.size(), 0u);
  EXPECT_FALSE(manager.get("a"));
  EXPECT_TRUE(held->cancel.load());
  for (const auto& c : {over_hop, hop, direct}) EXPECT_TRUE(c->owner()->stopping());
}

TEST_F(ConnectionStops, ThePanesLiveConnectionsStopAndTheListKeepsNoneAlive) {
  auto hop = connection();
  auto pane = connection({hop});
  auto other = connection();
  register_live_connection("srv-1", pane);
  register_live_connection("srv-2", other);
  {
    auto gone = connection();
    register_live_connection("srv-3", gone);
  }
  stop_live_connections();
  for (const auto& c : {pane, hop, other}) EXPECT_TRUE(c->owner()->stopping());
  pane.reset();
  hop.reset();
  other.reset();
  EXPECT_EQ(live_connection_count(), 0u);
}

}  // namespace
}  // namespace corvella::ssh
