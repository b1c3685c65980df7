// Plays the desktop program for the restart test: opens one daemon pane
// per command line argument, types the command into it, waits until each
// pane printed "ARMED", reports what it holds, and then waits to be killed.
//
// Output lines: "PANE <id> <shell pid>", "COUNT <id> <bytes received>",
// then "READY".

#include "daemon_link/daemon_link.hpp"
#include "panes/pane_fixture.hpp"
#include "support/build_paths.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <unistd.h>

#include <cstdio>
#include <thread>

using namespace corvella;

int main(int argc, char** argv) {
  panes::testing::PaneFixture fx;
  daemon_link::LinkOptions options;
  options.use_daemon = []() -> std::expected<bool, std::string> { return true; };
  options.find_exe = [] {
    return std::optional<std::filesystem::path>(corvella::testing::bin_dir() / "corvella-daemon");
  };
  options.path_prepend = [] { return std::optional<std::string>(); };
  auto link = daemon_link::make_daemon_link(fx.rt, options);
  panes::LocalConnectDeps deps;
  deps.settings = []() -> std::expected<panes::PaneSettings, std::string> {
    return panes::PaneSettings{true, true};
  };
  daemon_link::connect_panes(deps, link);

  std::vector<std::string> ids;
  for (int i = 1; i < argc; ++i) {
    panes::LocalParams params;
    params.shell = "/bin/sh";
    auto id = boost::asio::co_spawn(fx.io, panes::local_connect(fx.rt, deps, params), boost::asio::use_future)
                  .get();
    if (!id || !daemon_link::is_daemon_session(*id)) {
      std::printf("FAILED %s\n", id ? "not a daemon pane" : id.error().c_str());
      return 1;
    }
    std::printf("PANE %s %u\n", id->c_str(), fx.rt.pids->pane_pid(*id).value_or(0));
    ids.push_back(*id);
  }
  for (std::size_t i = 0; i < ids.size(); ++i)
    (void)fx.rt.manager->send_input(ids[i], std::string(argv[i + 1]) + "\r");
  for (const auto& id : ids) {
    if (!fx.wait_output(id, "ARMED")) {
      std::printf("FAILED no ARMED in %s\n", id.c_str());
      return 1;
    }
  }
  for (const auto& id : ids) std::printf("COUNT %s %zu\n", id.c_str(), fx.output_of(id).size());
  std::printf("READY\n");
  std::fflush(stdout);
  for (;;) ::pause();
}
