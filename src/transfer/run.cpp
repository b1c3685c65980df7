#include "transfer/run.hpp"

#include "common/in_flight.hpp"
#include "ssh/exec.hpp"
#include "ssh/sftp_timed.hpp"
#include "ssh/sftp_transfer.hpp"
#include "ssh/startup_text.hpp"
#include "transfer/paths.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <unordered_set>
#include <utility>

namespace corvella::transfer {

namespace asio = boost::asio;
using Done = std::expected<void, std::string>;
using Answer = std::expected<TransferResult, std::string>;

std::string remote_copy_command(std::string_view src, std::string_view dst) {
  return fmt::format("cp -R -- '{}' '{}'", ssh::escape_single_quoted(src), ssh::escape_single_quoted(dst));
}

namespace {

ssh::Deadline in(std::chrono::milliseconds limit) { return ssh::Clock::now() + limit; }

bool same_server(const ResolvedEndpoint& a, const ResolvedEndpoint& b) {
  return !a.is_local() && !b.is_local() && *a.server_id == *b.server_id;
}

// One command on the source's connection; any outcome but exit status 0
// is a failure, whose text nobody sees.
asio::awaitable<Done> run_command(const TransferContext& ctx, const ssh::SharedConnection& connection,
                                  std::string command) {
  ssh::ExecOptions options;
  options.stdout_cap = 4096;
  options.stderr_cap = 4096;
  options.deadline = in(ctx.limits.server_copy);
  auto ran = co_await ssh::exec_command(connection, std::move(command), std::move(options));
  if (!ran) co_return std::unexpected(ran.error());
  if (!ran->exit_status) co_return std::unexpected(std::string(kNoExitStatus));
  if (*ran->exit_status != 0) co_return std::unexpected(fmt::format("exit status {}", *ran->exit_status));
  co_return Done{};
}

// The server copies the item itself into its part (ssh::part_path), which
// then moves onto `dst` by the plain rename (refusing a target that
// appeared since the name was chosen). A failure removes the part, so the file-by-file
// copy that follows starts clean.
asio::awaitable<Done> server_copy(const TransferContext& ctx, const TransferPlan& plan, const CollectedItem& item,
                                  const std::string& dst) {
  const std::string part = ssh::part_path(dst);
  if (co_await path_taken(ctx, plan.to, part)) co_return std::unexpected(part + ": taken");
  auto copied = co_await run_command(ctx, plan.from.connection, remote_copy_command(item.path, part));
  if (copied) {
    auto rename = [&](ssh::Deadline d) { return plan.to.sftp->rename(part, dst, d); };
    if (auto moved = co_await ssh::sftp_timed<void>("finalize (rename)", rename, ctx.limits.sftp_op); !moved)
      copied = std::unexpected(moved.error());
  }
  if (!copied)
    (void)co_await run_command(ctx, plan.from.connection,
                               fmt::format("rm -rf -- '{}'", ssh::escape_single_quoted(part)));  // outcome ignored
  co_return copied;
}

// A free name for `item` in the destination folder: its own, else its
// numbered forms from 2 up; names given earlier in this run count as taken,
// and so does a name whose part is there (a copy killed mid-file leaves
// it, and the part is created exclusively). Past the limit of names tried
// the item fails.
asio::awaitable<std::expected<std::string, std::string>> choose_destination(
    const TransferContext& ctx, const TransferPlan& plan, const CollectedItem& item,
    std::unordered_set<std::string>& used) {
  std::string candidate = item.name;
  for (std::uint32_t tried = 1; tried <= ctx.limits.max_names_tried; ++tried) {
    std::string path = push_endpoint_segment(plan.to, plan.dest, candidate);
    bool taken = used.contains(candidate);
    if (!taken) taken = co_await path_taken(ctx, plan.to, path);
    if (!taken) taken = co_await path_taken(ctx, plan.to, ssh::part_path(path));
    if (!taken) {
      used.insert(std::move(candidate));
      co_return path;
    }
    candidate = numbered_name(item.name, tried + 1, item.is_folder());
  }
  co_return std::unexpected(fmt::format("{}: no free name for {} among the first {} tried", plan.dest,
                                        item.name, ctx.limits.max_names_tried));
}

// What the files in flight of a run leave behind: a record per file
// started, filled once that file is complete, and the failure that comes
// first in the run's order, which is the one a copy in turn would have
// stopped at.
struct RunRecord {
  std::vector<std::optional<TransferredFile>> files;
  std::optional<std::pair<std::size_t, std::string>> failure;

  bool stopped() const { return failure.has_value(); }
  void fail(std::size_t at, std::string text) {
    if (!failure || at < failure->first) failure.emplace(at, std::move(text));
  }
  // A failure of a step between files ranks after every file started.
  void fail_next(std::string text) { fail(files.size(), std::move(text)); }
};

// Each file in flight holds a handle on each server side (two on one
// session when a server copies within itself through this PC).
common::InFlightLimits run_window(const TransferContext& ctx, const TransferPlan& plan) {
  common::InFlightLimits limits = ctx.limits.in_flight;
  const bool one_session = !plan.from.is_local() && plan.from.sftp == plan.to.sftp;
  if (!plan.from.is_local()) limits = ssh::within_handle_limit(limits, *plan.from.sftp, one_session ? 2 : 1);
  if (!plan.to.is_local() && !one_session) limits = ssh::within_handle_limit(limits, *plan.to.sftp, 1);
  return limits;
}

// Starts one file's copy beside those in flight; its outcome lands in the
// record under the place it was started at.
asio::awaitable<void> start_file(common::InFlight& window, const TransferContext& ctx, const TransferPlan& plan,
                                 std::string src, std::string dst, std::uint64_t size, RunProgress& progress,
                                 RunRecord& record) {
  const std::size_t at = record.files.size();
  record.files.emplace_back();
  common::InFlight::Job job = [&ctx, &plan, &progress, &record, at, src = std::move(src), dst = std::move(dst),
                               size]() -> asio::awaitable<void> {
    auto copied = co_await copy_transfer_file(ctx, plan.from, src, plan.to, dst, progress);
    if (copied) record.files[at] = TransferredFile{dst, size};
    else record.fail(at, copied.error());
  };
  co_await window.start(size, std::move(job));
}

// Walks the items in order: names, the server's own copy, folders made
// before anything inside them, and each file started in the window. Stops
// starting at the first failure; the files in flight then finish.
asio::awaitable<void> walk_items(common::InFlight& window, const TransferContext& ctx, const TransferPlan& plan,
                                 RunProgress& progress, RunRecord& record) {
  std::unordered_set<std::string> used;
  for (const auto& item : plan.items) {
    if (record.stopped()) co_return;
    const auto chosen = co_await choose_destination(ctx, plan, item, used);
    if (!chosen) {
      record.fail_next(chosen.error());
      co_return;
    }
    const std::string& dst = *chosen;
    bool by_server = false;
    if (same_server(plan.from, plan.to)) by_server = (co_await server_copy(ctx, plan, item, dst)).has_value();
    if (by_server) {
      progress.add(item.size);
      std::vector<TransferredFile> copied;
      item_transferred_files(plan.to, item, dst, copied);
      for (auto& f : copied) record.files.emplace_back(std::move(f));
      continue;
    }
    if (!item.entries) {
      co_await start_file(window, ctx, plan, item.path, dst, item.size, progress, record);
      continue;
    }
    if (auto made = co_await make_transfer_dirs(ctx, plan.to, dst); !made) {
      record.fail_next(made.error());
      co_return;
    }
    for (const auto& e : *item.entries) {
      if (record.stopped()) co_return;
      const std::string entry_dst = join_endpoint_path(plan.to, dst, e.rel);
      if (!e.is_file) {
        if (auto made = co_await make_transfer_dirs(ctx, plan.to, entry_dst); !made) {
          record.fail_next(made.error());
          co_return;
        }
        continue;
      }
      co_await start_file(window, ctx, plan, join_endpoint_path(plan.from, item.path, e.rel), entry_dst, e.size,
                          progress, record);
    }
  }
}

asio::awaitable<Done> run_items(const TransferContext& ctx, const TransferPlan& plan, RunProgress& progress,
                                std::vector<TransferredFile>& files) {
  if (auto made = co_await make_transfer_dirs(ctx, plan.to, plan.dest); !made) co_return made;
  RunRecord record;
  common::InFlightBody walk = [&](common::InFlight& window) {
    return walk_items(window, ctx, plan, progress, record);
  };
  co_await common::run_in_flight(run_window(ctx, plan), std::move(walk));
  if (record.failure) co_return std::unexpected(std::move(record.failure->second));
  for (auto& f : record.files) files.push_back(std::move(*f));
  co_return Done{};
}

}  // namespace

asio::awaitable<Answer> run_transfer(const TransferContext& ctx, TransferPlan plan, ProgressCallback callback) {
  RunProgress progress;
  progress.callback = std::move(callback);
  progress.total = plan.bytes;
  progress.interval = ctx.limits.progress_interval;
  std::vector<TransferredFile> files;
  auto ran = co_await run_items(ctx, plan, progress, files);
  if (ran && progress.callback) progress.callback(std::max(progress.done, progress.total), progress.total);
  co_await close_resolved_endpoint(std::move(plan.from));
  co_await close_resolved_endpoint(std::move(plan.to));
  if (!ran) co_return std::unexpected(ran.error());
  co_return TransferResult{std::move(plan.dest), std::move(files), plan.count, plan.bytes, plan.same_host};
}

asio::awaitable<Answer> run_transfer_for_coord(const TransferContext& ctx, TransferPlan plan) {
  co_return co_await run_transfer(ctx, std::move(plan), nullptr);
}

}  // namespace corvella::transfer
