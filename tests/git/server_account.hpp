#pragma once
// The server side of the git tests: a second test account whose login shell
// is dash, and a reach whose one saved server ("saved") is the loopback sshd
// signed in as a chosen account.

#include "ssh/dial_fixture.hpp"
#include "ssh/exec.hpp"

#include <fmt/format.h>

#include <string>

namespace corvella::git::testing {

inline constexpr const char* kDashUser = "corvella-sshdash";

inline void ensure_dash_account() {
  static bool done = [] {
    ssh::testing::sh(
        fmt::format("flock /tmp/corvella-sshtest-account.lock sh -c '"
                    "id -u {0} >/dev/null 2>&1 || useradd -m -s /bin/dash {0} >/dev/null 2>&1; "
                    "echo {0}:{1} | chpasswd'",
                    kDashUser, ssh::testing::kTestPassword));
    return true;
  }();
  (void)done;
}

// The fixture's server lives as long as the reach is used.
inline ssh::ServerReach saved_server_reach(const ssh::DialOptions& dial,
                                           boost::asio::any_io_executor blocking,
                                           const ssh::testing::Sshd& server, std::string user) {
  ssh::ServerReach reach;
  reach.dial = dial;
  reach.blocking = std::move(blocking);
  reach.server_params = [&server,
                         user](std::string_view id) -> std::expected<config::ConnectParams, std::string> {
    if (id != "saved") return std::unexpected(std::string("no saved server with id ") + std::string(id));
    auto p = ssh::testing::params_for(server);
    p.user = user;
    return p;
  };
  return reach;
}

}  // namespace corvella::git::testing
