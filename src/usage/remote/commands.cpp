/*
 * Registers two asynchronous commands that scan agent usage on a saved server. Each handler reads
 * its arguments and the clock, packs the scan into a job and passes that to with_server_sftp
 * together with the limits for its kind of scan. answer then turns the outcome, value or error
 * text, into the command's result.
 */
#include "usage/remote/commands.hpp"

#include "commands/registry.hpp"
#include "usage/remote/remote_day.hpp"

namespace corvella::usage::remote {

namespace asio = boost::asio;
using commands::Call;
using commands::Result;

namespace {

asio::awaitable<Result> answer(std::expected<boost::json::value, std::string> got) {
  if (!got) co_return std::unexpected(std::move(got.error()));
  co_return std::move(*got);
}

}  // namespace

void register_commands(commands::Registry& registry, std::shared_ptr<const RemoteUsageDeps> deps) {
  registry.add_async("usage_remote", [deps](const Call& c) -> asio::awaitable<Result> {
    std::string server_id(c.args.text("serverId"));
    auto projects = c.args.opt_texts("projects").value_or(std::vector<std::string>{});
    // The time is taken before the server is contacted, so a slow connection does not shift the
    // scan's idea of now.
    const std::int64_t now_ns = deps->now_ns();
    // The job owns its captures, but its coroutine reads them through the closure, so the job
    // object must outlive the coroutine it returns.
    RemoteScanJob job = [projects = std::move(projects),
                         now_ns](const RemoteScan& scan) -> asio::awaitable<ssh::ServerSftpAnswer> {
      co_return to_json(co_await scan_remote_usage(scan, projects, now_ns));
    };
    auto scan =
        with_server_sftp(deps->reach, std::move(server_id), std::move(job), deps->report_limits, deps->sftp);
    co_return co_await answer(co_await std::move(scan));
  });
  registry.add_async("usage_detail_remote", [deps](const Call& c) -> asio::awaitable<Result> {
    std::string server_id(c.args.text("serverId"));
    auto projects = c.args.opt_texts("projects").value_or(std::vector<std::string>{});
    const DetailWindow window{c.args.i64("fromMs"), c.args.i64("toMs"), deps->now_ns() / 1'000'000};
    DetailOptions options = deps->detail;
    // `options` is a copy, so filling in the workers leaves the shared `deps` unchanged.
    if (!options.workers) options.workers = deps->reach.blocking;
    // `server_id` is copied here, not moved, because with_server_sftp needs it as well.
    RemoteScanJob job = [server_id, projects = std::move(projects), window,
                         options](const RemoteScan& scan) -> asio::awaitable<ssh::ServerSftpAnswer> {
      co_return to_json(co_await scan_remote_usage_detail(scan, server_id, projects, window, options));
    };
    auto scan =
        with_server_sftp(deps->reach, std::move(server_id), std::move(job), deps->detail_limits, deps->sftp);
    co_return co_await answer(co_await std::move(scan));
  });
}

}  // namespace corvella::usage::remote
