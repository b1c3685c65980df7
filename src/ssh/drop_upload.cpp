#include "ssh/drop_upload.hpp"

#include "common/blocking.hpp"
#include "config/store.hpp"
#include "ssh/remote_put.hpp"
#include "ssh/sftp_local.hpp"

#include <fmt/format.h>
#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include <algorithm>
#include <map>
#include <ctime>
#include <numeric>
#include <optional>
#include <vector>

namespace corvella::ssh {

namespace asio = boost::asio;
namespace json = boost::json;

namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;

constexpr std::string_view kStepWords[] = {"create", "write", "flush", "close"};

// One file under the paste folder, named in its failures by its path there.
asio::awaitable<std::expected<void, std::string>> put_file(const SftpDeps& deps, const SharedSftp& sftp,
                                                           const LocalFile& file, const std::string& target) {
  auto fd = co_await open_local_source(deps.transfer.blocking, file.local);
  if (!fd) co_return std::unexpected(fmt::format("{}: {}", file.local, fd.error()));
  LocalBlocks reader(deps.transfer.blocking, fd->get());
  auto put = co_await put_remote_file(deps.transfer, sftp, reader, target);
  if (!put)
    co_return std::unexpected(
        fmt::format("{} {}: {}", kStepWords[static_cast<int>(put.error().step)], file.relative, put.error().text));
  co_return std::expected<void, std::string>{};
}

void emit_drop_progress(const SftpDeps& deps, std::size_t done, std::size_t total) {
  if (!deps.transfer.events) return;
  json::object o;
  o["done"] = done;
  o["total"] = total;
  deps.transfer.events->emit("drop-progress", json::value(std::move(o)));
}

// The files of a drop as they finish, in whatever order that is. The
// message kept is that of the failed file last in the listing, the one a
// drop sent file after file would end on.
struct DropTally {
  std::size_t total = 0;
  std::size_t done = 0;
  std::uint32_t uploaded = 0;
  std::uint32_t failed = 0;
  std::optional<std::size_t> last_failed;
  std::string last_error;
  Clock::time_point last_event = Clock::now();

  void count(std::size_t index, const std::expected<void, std::string>& put) {
    ++done;
    if (put) {
      ++uploaded;
      return;
    }
    ++failed;
    if (!last_failed || index > *last_failed) {
      last_failed = index;
      last_error = put.error();
    }
  }
};

}  // namespace

std::string paste_stamp() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t secs = std::chrono::system_clock::to_time_t(now);
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm tm{};
  ::localtime_r(&secs, &tm);
  char buf[32];
  const std::size_t n = std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &tm);
  return fmt::format("{}.{:03}", std::string_view(buf, n), ms);
}

std::uint64_t stored_drop_limit_mb() {
  auto config = config::read_store_file();
  if (!config) return 100;
  return std::max<std::uint64_t>(config->settings.drop_upload_max_mb, 1);
}

asio::awaitable<Answer> upload_dropped(const SftpDeps& deps, DropRequest request) {
  auto listing = co_await common::run_blocking(
      deps.transfer.blocking, [&request] { return list_dropped_items(request.paths, request.stamp); });
  if (!listing) co_return std::unexpected(listing.error());
  if (!*listing) co_return std::unexpected(listing->error());
  const DropListing& items = **listing;
  if (items.files.size() > kDropMaxFiles)
    co_return std::unexpected(fmt::format("too_many:{}:{}", items.files.size(), kDropMaxFiles));
  const std::uint64_t max_mb = std::max<std::uint64_t>(request.max_mb, 1);
  if (items.total > max_mb * kMiB)
    co_return std::unexpected(fmt::format("too_large:{}:{}", (items.total + kMiB - 1) / kMiB, max_mb));

  auto opened = co_await open_server_sftp(deps, request.server_id);
  if (!opened) co_return std::unexpected(opened.error());
  const SharedSftp& session = opened->sftp;

  // The folders usually exist already; a missing one shows as its files' failures.
  std::string home = co_await remote_home_base(deps.transfer, session);
  auto made = co_await make_remote_folders(deps.transfer, session, std::move(home), kPasteFolder);
  if (!made) co_return std::unexpected(made.error());
  const std::string& folder = *made;
  // Each folder of the drop is entered as a folder, never through a link:
  // one that is not (and all below it) is named in the failures of its files.
  std::map<std::string, std::string> refused;  // by its path below `folder`
  const auto refused_above = [&refused](const std::string& rel) -> const std::string* {
    for (const auto& [sub, why] : refused)
      if (rel.starts_with(sub + "/")) return &why;
    return nullptr;
  };
  for (const auto& sub : items.folders) {
    if (const std::string* why = refused_above(sub)) {
      refused.emplace(sub, *why);
      continue;
    }
    if (auto entered = co_await enter_remote_folder(deps.transfer, session, folder + "/" + sub); !entered)
      refused.emplace(sub, entered.error().text);
  }

  json::array paths;
  for (const auto& top : items.top_names) paths.emplace_back(folder + "/" + top);
  // Files go side by side on the one session; each is counted as it ends.
  DropTally tally{items.files.size()};
  const auto put_one = [&](std::size_t i) -> asio::awaitable<void> {
    const LocalFile& file = items.files[i];
    if (const std::string* why = refused_above(file.relative)) {
      tally.count(i, std::unexpected(*why));
    } else {
      auto put = co_await put_file(deps, session, file, folder + "/" + file.relative);
      tally.count(i, put);
    }
    const auto now = Clock::now();
    if (tally.done == tally.total || now - tally.last_event >= request.progress_interval) {
      tally.last_event = now;
      emit_drop_progress(deps, tally.done, tally.total);
    }
  };
  // The largest files start first: each moves at the connection's pace
  // beside the many small ones, which wait mostly on the server's disk
  // syncing them, instead of alone after them.
  std::vector<std::size_t> order(items.files.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&items](std::size_t a, std::size_t b) { return items.files[a].size > items.files[b].size; });
  common::InFlightBody send_all = [&](common::InFlight& window) -> asio::awaitable<void> {
    for (const std::size_t i : order) {
      common::InFlight::Job job = [&put_one, i] { return put_one(i); };
      co_await window.start(items.files[i].size, std::move(job));
    }
  };
  co_await common::run_in_flight(within_handle_limit(deps.transfer.limits.in_flight, *session, 1),
                                 std::move(send_all));
  json::object out;
  out["paths"] = std::move(paths);
  out["uploaded"] = tally.uploaded;
  out["failed"] = tally.failed;
  out["skipped"] = items.skipped;
  // A failure says more than a skip; a skip alone still says what was left out.
  out["lastErr"] = tally.last_error.empty() ? items.last_skipped : tally.last_error;
  co_return json::value(std::move(out));
}

}  // namespace corvella::ssh
