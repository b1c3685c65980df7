/*
 * Runs an SFTP job against a saved server and falls back from one connection to another.
 * with_server_sftp tries a live connection first and, unless the limits or the kind of failure
 * forbid it, repeats the job on a newly dialled one. Both routes go through job_on, which opens
 * the session, runs the job and checks the deadline. A job can therefore run twice for one call
 * and must bear being started over.
 */
#include "ssh/server_sftp.hpp"

#include "common/blocking.hpp"
#include "ssh/live_connections.hpp"

namespace corvella::ssh {

namespace asio = boost::asio;

namespace {

using Answer = std::expected<boost::json::value, std::string>;

constexpr std::string_view kTimedOut = "timed out";

// No limit becomes an empty deadline, which never expires.
Deadline deadline_after(std::optional<std::chrono::milliseconds> limit) {
  if (!limit) return std::nullopt;
  return Deadline(Clock::now() + *limit);
}

// SFTP open, job, and the session dropped (which closes its channel).
asio::awaitable<ServerSftpAnswer> job_on(const SharedConnection& connection, const ServerSftpJob& job,
                                         Deadline deadline, const SftpSettings& settings) {
  auto opened = co_await sftp_open_session(*connection, deadline, settings);
  if (!opened) {
    if (opened.error().timed_out()) co_return std::unexpected(ServerSftpFailure{std::string(kTimedOut)});
    co_return std::unexpected(ServerSftpFailure{opened.error().text});
  }
  // The scan stays in this frame until the job has finished, so the job may use the reference
  // throughout but must not keep it.
  const RemoteScan scan{std::move(*opened), deadline, connection};
  ServerSftpAnswer answer = co_await job(scan);
  // Replaces even a successful answer, since a job that stopped at expired() may return only part
  // of its result. A conclusive failure loses its flag here too.
  if (scan.expired()) co_return std::unexpected(ServerSftpFailure{std::string(kTimedOut)});
  co_return answer;
}

// Drops the conclusive flag, which matters only for the choice to retry.
Answer plain(ServerSftpAnswer answer) {
  if (!answer) return std::unexpected(std::move(answer.error().text));
  return std::move(*answer);
}

asio::awaitable<Answer> job_on_new_connection(const ServerReach& reach, const std::string& server_id,
                                              const ServerSftpJob& job, const ServerSftpLimits& limits,
                                              const SftpSettings& settings) {
  // Taken before the lookup, so lookup, dial, SFTP opening and job all draw on one allowance.
  const Deadline deadline = deadline_after(limits.fresh);
  auto lookup = [&reach, &server_id] { return reach.server_params(server_id); };
  auto params = co_await common::run_blocking(reach.blocking, std::move(lookup));
  // The first check is for run_blocking itself, the second for the lookup it ran.
  if (!params) co_return std::unexpected(params.error());
  if (!*params) co_return std::unexpected(params->error());
  DialOptions dial = reach.dial;
  if (deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());  // rounded up: a cut-short dial ends at or after it
    if (left <= std::chrono::milliseconds::zero()) co_return std::unexpected(std::string(kTimedOut));
    // The dial's limit is only ever shortened: with 15 s left, a limit of 30 s becomes 15 s and
    // one of 10 s stays.
    if (left < dial.total_limit) dial.total_limit = left;
  }
  auto connection = co_await open_ssh_connection(**params, dial);
  if (!connection) {
    // The dial ran into the command's own limit rather than its own.
    if (deadline && Clock::now() >= *deadline) co_return std::unexpected(std::string(kTimedOut));
    co_return std::unexpected(connection.error());
  }
  co_return plain(co_await job_on(*connection, job, deadline, settings));
}

}  // namespace

asio::awaitable<Answer> with_server_sftp(const ServerReach& reach, std::string server_id, ServerSftpJob job,
                                         ServerSftpLimits limits, SftpSettings settings) {
  if (auto live = find_live_connection(server_id)) {
    // The live limit starts here and is separate from the fresh one, so a call that falls back may
    // take the sum of both.
    auto answer = co_await job_on(live, job, deadline_after(limits.live), settings);
    // A success, a live-only call or a conclusive failure ends here. Other failures go on to a new
    // connection, except a timeout when retry_after_live_limit is off. Timeouts are recognised by
    // their text, so a job that itself answers "timed out" is treated alike.
    if (answer || limits.live_only || answer.error().conclusive) co_return plain(std::move(answer));
    // A failure's text is dropped: the new connection reports its own.
    if (answer.error().text == kTimedOut && !limits.retry_after_live_limit) co_return plain(std::move(answer));
  } else if (limits.live_only) {
    co_return std::unexpected(std::string("not connected"));
  }
  co_return co_await job_on_new_connection(reach, server_id, job, limits, settings);
}

asio::awaitable<std::string> resolve_remote_home(const RemoteScan& scan) {
  auto home = co_await scan.sftp->realpath(".", scan.deadline);
  std::string out = home ? std::move(*home) : std::string("/");
  while (!out.empty() && out.back() == '/') out.pop_back();
  co_return out;
}

// An absent permissions field passes, because a server may leave it out. When present, its type
// bits must say regular file: mode 0100644 masks to 0100000 and passes.
bool opens_without_blocking(const sftp::Attrs& attrs) {
  return !attrs.permissions || (*attrs.permissions & sftp::kTypeMask) == sftp::kTypeRegular;
}

asio::awaitable<std::optional<RemoteFileFacts>> readable_remote_file(const RemoteScan& scan, std::string path,
                                                                     std::optional<std::uint32_t> permissions,
                                                                     std::uint64_t size, std::uint32_t mtime) {
  // The caller's size and time are returned as they are, without a request to the server.
  if (!permissions || (*permissions & sftp::kTypeMask) == sftp::kTypeRegular)
    co_return RemoteFileFacts{size, mtime};
  if ((*permissions & sftp::kTypeMask) != sftp::kTypeLink) co_return std::nullopt;
  // STAT follows the link, so the facts describe its target, not the link. A link whose target
  // cannot be read gives nullopt, and a size or time the server omits counts as 0.
  auto target = co_await scan.sftp->stat(std::move(path), scan.deadline);
  if (!target || !opens_without_blocking(*target)) co_return std::nullopt;
  co_return RemoteFileFacts{target->size.value_or(0), target->mtime.value_or(0)};
}

}  // namespace corvella::ssh
