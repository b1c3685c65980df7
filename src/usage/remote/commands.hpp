#pragma once
// `usage_remote` and `usage_detail_remote`: agent usage on saved servers.

#include "ssh/exec.hpp"
#include "usage/remote/remote_detail.hpp"
#include "usage/remote/server_sftp.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace corvella::commands {
class Registry;
}

namespace corvella::usage::remote {

struct RemoteUsageDeps {
  ssh::ServerReach reach;
  ServerSftpLimits report_limits = kReportLimits;
  ServerSftpLimits detail_limits = kDetailLimits;
  ssh::SftpSettings sftp;
  // Files in flight and their buffers; the parse runs on `reach.blocking`.
  DetailOptions detail;
  // Nanoseconds since the Unix epoch.
  std::function<std::int64_t()> now_ns = [] {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  };
};

void register_commands(commands::Registry& registry, std::shared_ptr<const RemoteUsageDeps> deps);

}  // namespace corvella::usage::remote
