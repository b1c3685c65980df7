/*
 * Answers the two front-end transfer commands. Preparing checks both endpoints, has a plan made
 * under the byte limit, and stores it under a new id together with a short preview of its files.
 * Running takes the plan out by that id and either drops it or carries it out. The two calls meet
 * only in the job table, so a run needs an id from an earlier prepare, and each stored plan can be
 * taken once.
 */
#include "transfer/commands.hpp"

#include "commands/registry.hpp"
#include "common/blocking.hpp"
#include "config/store.hpp"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include <algorithm>

namespace corvella::transfer {

namespace asio = boost::asio;
namespace json = boost::json;
using Answer = std::expected<json::value, std::string>;

// The number is drawn before the lock is taken, so the counter's function never runs under mu_. A
// number that came up twice would replace the older plan.
std::string TransferJobs::put(TransferPlan plan) {
  std::string id = "xf" + std::to_string(draw_());
  std::lock_guard lock(mu_);
  jobs_.insert_or_assign(id, std::move(plan));
  return id;
}

// Lookup, move and erase share one lock, so of two calls racing with the same id one gets the plan
// and the other gets nullopt.
std::optional<TransferPlan> TransferJobs::take(const std::string& id) {
  std::lock_guard lock(mu_);
  auto it = jobs_.find(id);
  if (it == jobs_.end()) return std::nullopt;
  TransferPlan plan = std::move(it->second);
  jobs_.erase(it);
  return plan;
}

// A stored 0 is raised to 1, so the limit is never zero. A setting of 25 gives 25 * 1048576 =
// 26214400 bytes.
std::uint64_t transfer_size_limit() {
  auto store = config::read_store_file();
  const std::uint64_t mb = store ? std::max<std::uint64_t>(store->settings.drop_upload_max_mb, 1) : 100;
  return mb * kMiB;
}

TransferCommandDeps default_transfer_command_deps(commands::EventSink& events, asio::any_io_executor pool,
                                                  asio::any_io_executor blocking) {
  TransferCommandDeps deps;
  deps.ctx = default_transfer_context(std::move(pool), std::move(blocking));
  // Only the address is kept, so the sink must outlive these deps and their copies.
  deps.events = &events;
  deps.size_limit = [] { return transfer_size_limit(); };
  return deps;
}

// The counter goes on after names is full, so the difference is what was left out: 11 files with n
// = 8 give eight names and "… +3". Folder entries that are not files are neither listed nor
// counted.
std::vector<std::string> first_file_names(const TransferPlan& plan, std::size_t n) {
  std::vector<std::string> names;
  std::uint64_t listed = 0;
  const auto add = [&](std::string name) {
    if (names.size() < n) names.push_back(std::move(name));
    ++listed;
  };
  for (const auto& item : plan.items) {
    if (!item.entries) {
      add(item.name);
      continue;
    }
    for (const auto& e : *item.entries)
      if (e.is_file) add(item.name + "/" + e.rel);
  }
  if (listed > names.size()) names.push_back("\u2026 +" + std::to_string(listed - names.size()));
  return names;
}

asio::awaitable<Answer> assistant_transfer_prepare(const TransferCommandDeps& deps, TransferJobs& jobs,
                                                   const json::value& from_value, const json::value& to_value,
                                                   std::vector<std::string> paths, std::string dest) {
  auto from = resolve_transfer_endpoint(from_value);
  if (!from) co_return std::unexpected(from.error());
  auto to = resolve_transfer_endpoint(to_value);
  if (!to) co_return std::unexpected(to.error());
  // A copy goes to the worker, because the function in deps is needed again by the next prepare.
  auto read_limit = deps.size_limit;
  auto limit = co_await common::run_blocking(deps.ctx.blocking, std::move(read_limit));
  // The fallback here covers a failed worker call; an unreadable store already comes back as 100
  // MiB from transfer_size_limit.
  auto plan = co_await prepare_transfer(deps.ctx, std::move(*from), std::move(*to), std::move(paths),
                                        std::move(dest), limit ? *limit : 100 * kMiB);
  if (!plan) co_return std::unexpected(plan.error());

  // The preview must be built before jobs.put, which moves the plan away.
  json::object info;
  info["dest"] = plan->dest;
  info["count"] = plan->count;
  info["bytes"] = plan->bytes;
  json::array names;
  for (auto& name : first_file_names(*plan)) names.emplace_back(std::move(name));
  info["names"] = std::move(names);
  json::object out;
  out["jobId"] = jobs.put(std::move(*plan));
  out["info"] = std::move(info);
  co_return json::value(std::move(out));
}

// The job leaves the table before go is looked at, so declining is simply taking the plan and
// letting it go. A run that fails has used up its job too, and needs a new prepare.
asio::awaitable<Answer> assistant_transfer_run(const TransferCommandDeps& deps, TransferJobs& jobs,
                                               std::string job_id, bool go, std::optional<std::string> progress) {
  auto plan = jobs.take(job_id);
  if (!plan) co_return std::unexpected(std::string(kTransferGone));
  json::object out;
  if (!go) {
    out["ok"] = false;
    co_return json::value(std::move(out));
  }
  ProgressCallback callback;
  if (progress && deps.events) callback = emit_xfer_progress(*deps.events, std::move(*progress));
  auto result = co_await run_transfer(deps.ctx, std::move(*plan), std::move(callback));
  if (!result) co_return std::unexpected(result.error());
  out["ok"] = true;
  out["dest"] = result->dest;
  out["count"] = result->count;
  out["bytes"] = result->bytes;
  out["files"] = serialize_transferred_files(result->files);
  co_return json::value(std::move(out));
}

// The handlers share ownership of deps and jobs. Their captures live in the handler object and not
// in the coroutine frame, so that object must stay alive until its call has finished.
void register_commands(commands::Registry& registry, std::shared_ptr<const TransferCommandDeps> deps,
                       std::shared_ptr<TransferJobs> jobs) {
  registry.add_async("assistant_transfer_prepare", [deps, jobs](const commands::Call& call) -> asio::awaitable<Answer> {
    co_return co_await assistant_transfer_prepare(*deps, *jobs, call.args.value("from"), call.args.value("to"),
                                                  call.args.texts("paths"), std::string(call.args.text("dest")));
  });
  registry.add_async("assistant_transfer_run", [deps, jobs](const commands::Call& call) -> asio::awaitable<Answer> {
    co_return co_await assistant_transfer_run(*deps, *jobs, std::string(call.args.text("jobId")),
                                              call.args.flag("go"), call.args.opt_text("progress"));
  });
}

}  // namespace corvella::transfer
