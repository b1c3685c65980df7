#pragma once
// The two-step transfer commands the front-end drives: the first plans a
// transfer and keeps it as a job so the person can see what will move, the
// second runs the job or drops it. The job table lives in the assistant's
// state, whose one counter numbers its jobs among its other ids.

#include "commands/events.hpp"
#include "transfer/plan.hpp"
#include "transfer/run.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>

#include <cstdint>
#include <functional>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace corvella::commands {
class Registry;
}

namespace corvella::transfer {

inline constexpr std::string_view kTransferGone = "that transfer is gone";
inline constexpr std::size_t kListedNames = 8;

// Prepared plans by job id ("xf" and a number). The lock is held only to
// insert or take out, never while a transfer runs.
class TransferJobs {
 public:
  // `draw` gives the next number of the counter the job ids come from.
  explicit TransferJobs(std::function<std::uint64_t()> draw) : draw_(std::move(draw)) {}
  std::string put(TransferPlan plan);
  std::optional<TransferPlan> take(const std::string& id);

 private:
  std::mutex mu_;
  std::map<std::string, TransferPlan> jobs_;
  std::function<std::uint64_t()> draw_;
};

struct TransferCommandDeps {
  TransferContext ctx;
  commands::EventSink* events = nullptr;
  // The byte limit of a transfer: max(dropUploadMaxMb, 1) MiB, 100 MiB when
  // the store cannot be read (blocking: run on a worker).
  std::function<std::uint64_t()> size_limit;
};

TransferCommandDeps default_transfer_command_deps(commands::EventSink& events, boost::asio::any_io_executor pool,
                                                  boost::asio::any_io_executor blocking);

// max(dropUploadMaxMb, 1) MiB from the store file; 100 MiB when it cannot
// be read. Blocking.
std::uint64_t transfer_size_limit();

// The display names of the plan's first files (a file in a folder as
// "folder/rel"), and "… +N" for the N files not listed.
std::vector<std::string> first_file_names(const TransferPlan& plan, std::size_t n = kListedNames);

// {jobId, info: {dest, count, bytes, names}}.
boost::asio::awaitable<std::expected<boost::json::value, std::string>> assistant_transfer_prepare(
    const TransferCommandDeps& deps, TransferJobs& jobs, const boost::json::value& from, const boost::json::value& to,
    std::vector<std::string> paths, std::string dest);

// go: {ok: true, dest, count, bytes, files}; not go: {ok: false}.
boost::asio::awaitable<std::expected<boost::json::value, std::string>> assistant_transfer_run(
    const TransferCommandDeps& deps, TransferJobs& jobs, std::string job_id, bool go,
    std::optional<std::string> progress);

void register_commands(commands::Registry& registry, std::shared_ptr<const TransferCommandDeps> deps,
                       std::shared_ptr<TransferJobs> jobs);

}  // namespace corvella::transfer
