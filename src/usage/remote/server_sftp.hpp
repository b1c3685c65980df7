#pragma once
// How a usage scan reaches a saved server: the shared road of
// ssh/server_sftp.hpp with the limits of the two usage commands.

#include "ssh/server_sftp.hpp"
#include "usage/remote/remote_scan.hpp"

#include <chrono>

namespace corvella::usage::remote {

using ssh::ServerSftpLimits;
using ssh::with_server_sftp;
using RemoteScanJob = ssh::ServerSftpJob;

inline constexpr ServerSftpLimits kReportLimits{std::chrono::milliseconds(30000), true, std::nullopt};
inline constexpr ServerSftpLimits kDetailLimits{std::chrono::milliseconds(40000), false,
                                                std::chrono::milliseconds(40000)};

}  // namespace corvella::usage::remote
