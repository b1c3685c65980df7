// Switching the listener on, off and between ports: what `gateway_configure`
// answers and what really listens afterwards.

#include "served_gateway.hpp"

namespace corvella::gateway {
namespace {

using namespace testing;

// A loopback port held by someone else for as long as this lives.
struct TakenPort {
  TakenPort() {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd, 1);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }
  ~TakenPort() { ::close(fd); }
  int fd;
  std::uint16_t port;
};

bool listens(std::uint16_t port) {
  const int fd = connect_to(port);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

TEST(GatewayService, StartStopAndMove) {
  ServedGateway gw;
  const auto fresh = coord::testing::run_on(gw.pool.get_executor(), gw.app->state->status());
  EXPECT_EQ(
      fresh.to_json(),
      (boost::json::object{{"running", false}, {"port", 0}, {"url", ""}, {"errorCode", ""}, {"error", ""}}));
  EXPECT_EQ(gw.configure(false, 0).to_json(), fresh.to_json());

  const auto no_port = gw.configure(true, 0);
  EXPECT_FALSE(no_port.running);
  EXPECT_EQ(no_port.errorCode, "other");
  EXPECT_EQ(no_port.error, "no port set");

  ASSERT_TRUE(gw.start().running);
  const std::uint16_t first = gw.port;
  EXPECT_EQ(gw.configure(true, first).url, "http://127.0.0.1:" + std::to_string(first));

  // An open connection survives a configure call that changes nothing.
  const int open = connect_to(first);
  ASSERT_GE(open, 0);
  EXPECT_TRUE(gw.configure(true, first, true).running);
  send_all(open, request("GET", "/v1/tabs"));
  EXPECT_EQ(status_of(read_all(open)), 200);
  ::close(open);

  {
    TakenPort taken;
    const auto busy = gw.configure(true, taken.port);
    EXPECT_FALSE(busy.running);
    EXPECT_EQ(busy.port, taken.port);
    EXPECT_EQ(busy.errorCode, "inUse");
    EXPECT_EQ(busy.error, "port " + std::to_string(taken.port) + " is already in use by another program");
    EXPECT_FALSE(listens(first)) << "the old listener stopped before the move";

    const auto off = gw.configure(false, 1234);
    EXPECT_FALSE(off.running);
    EXPECT_EQ(off.port, taken.port) << "switching off keeps the last port";
    EXPECT_EQ(off.errorCode, "");
    EXPECT_EQ(off.error, "");
  }
  // The same call again, once the port is free, starts.
  gw.port = gw.configure(false, 0).port;
  EXPECT_TRUE(gw.configure(true, gw.port).running);
  EXPECT_TRUE(listens(gw.port));
  EXPECT_FALSE(gw.configure(false, gw.port).running);
  EXPECT_FALSE(listens(gw.port));
  // A restart on the same port finds it free at once.
  EXPECT_TRUE(gw.configure(true, gw.port).running);
  EXPECT_FALSE(gw.configure(false, gw.port).running);
  EXPECT_TRUE(gw.configure(true, gw.port).running);
}

TEST(GatewayService, TheProgramsEndClosesTheListenerAndKeepsWhatWasAsked) {
  ServedGateway gw;
  ASSERT_TRUE(gw.start(true).running);
  ASSERT_TRUE(listens(gw.port));
  coord::testing::run_on(gw.pool.get_executor(), gateway_stop(gw.app));
  EXPECT_FALSE(listens(gw.port));
  const auto after = coord::testing::run_on(gw.pool.get_executor(), gw.app->state->status());
  EXPECT_FALSE(after.running);
  EXPECT_EQ(after.port, gw.port);
  EXPECT_TRUE(gw.app->coord->gatewayForever.load()) << "noAsk stays as it was";
  // Stopping what is stopped already changes nothing.
  coord::testing::run_on(gw.pool.get_executor(), gateway_stop(gw.app));
  EXPECT_FALSE(listens(gw.port));
}

}  // namespace
}  // namespace corvella::gateway
