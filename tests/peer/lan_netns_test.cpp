// The LAN server seen from other addresses: a network namespace joined to
// this one by a veth pair plays a PC at a public or carrier-grade address,
// which must be closed before any identification line, while a private
// address is served. Skipped where namespaces cannot be made.

#include "peer/transport/lan_server.hpp"

#include "ssh/peers.hpp"
#include "ssh/runtime.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

namespace corvella::peer {
namespace {

using namespace corvella::ssh::testing;
using corvella::testing::TempDir;

// A namespace with one veth end at `inner`, the other end here at `outer`.
class PeerNamespace {
 public:
  PeerNamespace(std::string inner, std::string outer) {
    const std::string tag = std::to_string(::getpid());
    name_ = "corvella-lan-" + tag;
    here_ = "cvl" + tag;
    ok_ = sh(fmt::format("ip netns add {} 2>/dev/null", name_)) &&
          sh(fmt::format("ip link add {} type veth peer name {}p netns {} 2>/dev/null", here_, here_, name_)) &&
          sh(fmt::format("ip addr add {}/24 dev {} && ip link set {} up", outer, here_, here_)) &&
          sh(fmt::format("ip -n {0} addr add {1}/24 dev {2}p && ip -n {0} link set {2}p up && ip -n {0} link set lo up",
                         name_, inner, here_));
  }
  ~PeerNamespace() {
    sh(fmt::format("ip link del {} 2>/dev/null; ip netns del {} 2>/dev/null", here_, name_));
  }
  bool ok() const { return ok_; }
  // What a connection from inside to address:port receives before the server closes it.
  std::string first_bytes(const std::string& address, std::uint16_t port) const {
    return sh_out(fmt::format(
        "ip netns exec {} timeout 60 python3 -c \"import socket,sys;s=socket.create_connection(('{}',{}),30);"
        "s.settimeout(30);b=s.recv(64);sys.stdout.write('got:'+b.decode('latin1'))\" 2>&1",
        name_, address, port));
  }

 private:
  std::string name_, here_;
  bool ok_ = false;
};

TEST(LanNamespaces, PeersOutsideThePrivateRangesAreClosedBeforeAnyByte) {
  if (::geteuid() != 0) GTEST_SKIP() << "network namespaces need root here";
  TempDir dir;
  Runtime rt;
  auto state = std::make_shared<PeerState>(PeerDeps{.io = rt.executor(), .peers_file = dir.path() / "peers.json"});
  auto server = LanServer::create(rt.executor(), LanSettings{.port = 0});
  rt.run(server->listen(state));
  const std::uint16_t port = state->lanInfo.copy()->port;

  struct Case {
    const char* inner;
    const char* outer;
    bool served;
  };
  for (const Case c : {Case{"203.0.113.5", "203.0.113.1", false}, Case{"100.64.0.1", "100.64.0.254", false},
                       Case{"10.77.0.2", "10.77.0.1", true}}) {
    PeerNamespace ns(c.inner, c.outer);
    if (!ns.ok()) {
      server->stop();
      GTEST_SKIP() << "this machine does not let the test make network namespaces";
    }
    const std::string got = ns.first_bytes(c.outer, port);
    if (c.served)
      EXPECT_TRUE(got.starts_with("got:SSH-2.0-")) << c.inner << ": " << got;
    else
      EXPECT_EQ(got, "got:") << c.inner;
  }
  server->stop();
  state->stop_all();
}

}  // namespace
}  // namespace corvella::peer
