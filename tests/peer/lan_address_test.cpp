// This PC's LAN address in network namespaces of the test's own, each with
// one veth pair and the route the case asks for.

#include "peer/identity.hpp"
#include "support/bounded_run.hpp"

#include <gtest/gtest.h>
#include <sched.h>

#include <cstdlib>

namespace corvella::peer {
namespace {

struct RouteCase {
  const char* name;
  const char* setup;  // ip commands run inside the new namespace
  const char* want;   // "(none)" when no address is expected
};

class LanAddressInNamespace : public ::testing::TestWithParam<RouteCase> {};

TEST_P(LanAddressInNamespace, AnswersThePrivateSourceAddressOfTheDefaultRoute) {
  const RouteCase& c = GetParam();
  // The namespace belongs to the child alone and ends with it.
  const auto run = corvella::testing::run_bounded([&]() -> std::string {
    if (::unshare(CLONE_NEWNET) != 0) return "skip: no network namespace can be made here";
    const std::string veth = "ip link add v0 type veth peer name v1 >/dev/null 2>&1";
    if (std::system(veth.c_str()) != 0) return "skip: no veth pair can be made here (ip or the kernel lacks it)";
    if (std::system(c.setup) != 0) return std::string("setup failed: ") + c.setup;
    return lan_address().value_or("(none)");
  });
  ASSERT_TRUE(run.finished) << run.report;
  if (run.report.starts_with("skip: ")) GTEST_SKIP() << run.report.substr(6);
  EXPECT_EQ(run.report, c.want);
}

INSTANTIATE_TEST_SUITE_P(
    Routes, LanAddressInNamespace,
    ::testing::Values(
        RouteCase{"TenNet",
                  "ip link set lo up && ip link set v0 up && ip link set v1 up && ip addr add 10.1.2.3/24 dev v0 && "
                  "ip route add default via 10.1.2.1 dev v0",
                  "10.1.2.3"},
        RouteCase{"HomeRouter",
                  "ip link set lo up && ip link set v0 up && ip link set v1 up && ip addr add 192.168.1.20/24 dev v0 "
                  "&& ip route add default via 192.168.1.1 dev v0",
                  "192.168.1.20"},
        RouteCase{"PublicAddress",
                  "ip link set lo up && ip link set v0 up && ip link set v1 up && ip addr add 203.0.113.7/24 dev v0 "
                  "&& ip route add default via 203.0.113.1 dev v0",
                  "(none)"},
        RouteCase{"NoRoute", "ip link set lo up && ip link set v0 up && ip addr add 10.9.9.9/24 dev v0", "(none)"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace corvella::peer
