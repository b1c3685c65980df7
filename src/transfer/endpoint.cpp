/*
 * Turns a caller's description of one side of a transfer into a side that can be worked on, and
 * lets go of it afterwards. The JSON value is first reduced to a server id or none; resolving the
 * home then either asks this PC or opens a connection and, over it, an SFTP session. Folder making
 * needs such a resolved side, because it picks the local or the remote way from it. The JSON for
 * written files and for progress events is built here as well.
 */
#include "transfer/endpoint.hpp"

#include "common/blocking.hpp"
#include "common/file_error.hpp"
#include "common/unicode.hpp"
#include "platform/home.hpp"
#include "ssh/sftp_timed.hpp"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include <fmt/format.h>

#include <filesystem>
#include <system_error>

namespace corvella::transfer {

namespace asio = boost::asio;
namespace json = boost::json;
using Done = std::expected<void, std::string>;

TransferContext default_transfer_context(asio::any_io_executor pool, asio::any_io_executor blocking) {
  TransferContext ctx;
  ctx.reach = ssh::default_server_reach(std::move(pool), blocking);
  // Moved only now, since the line above still had to copy it.
  ctx.blocking = std::move(blocking);
  // An empty home becomes nullopt, which resolve_endpoint_home reports as an error instead of
  // working with an empty path.
  ctx.local_home = []() -> std::optional<std::string> {
    const std::string home = platform::home_dir().string();
    if (home.empty()) return std::nullopt;
    return common::decode_utf8_lossy(home);
  };
  return ctx;
}

// The outer result says whether the side is acceptable, the inner optional which computer it is.
// The match is exact, so "SSH" counts as this PC.
std::expected<std::optional<std::string>, std::string> transfer_endpoint_not_saved(std::string_view kind,
                                                                                   std::string_view server_id) {
  if (kind != "ssh") return std::optional<std::string>{};
  if (server_id.empty()) return std::unexpected(std::string(kNotSavedText));
  return std::optional<std::string>(std::string(server_id));
}

// Whatever is missing reads as empty, so {"kind":"ssh"} ends in the not-saved refusal, while null
// becomes this PC with an empty cwd and name.
std::expected<TransferEndpoint, std::string> resolve_transfer_endpoint(const json::value& value) {
  const auto member = [&value](std::string_view key) -> std::string {
    const json::object* o = value.if_object();
    if (!o) return {};
    const json::value* v = o->if_contains(key);
    if (!v || !v->is_string()) return {};
    return std::string(v->get_string());
  };
  auto server = transfer_endpoint_not_saved(member("kind"), member("serverId"));
  if (!server) return std::unexpected(server.error());
  return TransferEndpoint{std::move(*server), member("cwd"), member("name")};
}

asio::awaitable<std::expected<ResolvedEndpoint, std::string>> resolve_endpoint_home(
    const TransferContext& ctx, std::optional<std::string> server_id) {
  if (!server_id) {
    // Calling an empty std::function would throw, so an unset local_home is treated like a missing
    // home.
    auto home = ctx.local_home ? ctx.local_home() : std::nullopt;
    if (!home) co_return std::unexpected(std::string("no home folder on this computer"));
    // The local side has a null connection and session, so callers must ask is_local() before
    // using either.
    co_return ResolvedEndpoint{std::nullopt, std::move(*home), nullptr, nullptr};
  }
  auto connection = co_await ssh::reach_server(ctx.reach, *server_id);
  if (!connection) co_return std::unexpected(connection.error());
  auto sftp = co_await ssh::sftp_setup_timed("sftp setup", *connection, ctx.limits.sftp_op, ctx.limits.sftp);
  // A connection of our own closes with this frame when the set-up failed.
  if (!sftp) co_return std::unexpected(sftp.error());
  auto home = co_await ssh::sftp_home_timed("resolve home", *sftp, ".", ctx.limits.sftp_op);
  // A server that will not tell its home starts from the root.
  co_return ResolvedEndpoint{std::move(server_id), home ? *home : std::string("/"), std::move(*connection),
                             std::move(*sftp)};
}

// Takes the side by value: a caller has to move it in, because a copy kept elsewhere would still
// hold the session and the connection.
asio::awaitable<void> close_resolved_endpoint(ResolvedEndpoint side) {
  // Dropping the session closes its channel on the connection's strand;
  // the server's sftp-server ends with it. A connection of our own closes
  // when its last holder, this side, lets go.
  side.sftp.reset();
  side.connection.reset();
  co_return;
}

namespace {

// The worker borrows path from this suspended frame, so the call must be awaited here. A folder
// that already exists is not an error for create_directories.
asio::awaitable<Done> make_local_dirs(const TransferContext& ctx, std::string path) {
  auto create = [&path]() -> std::error_code {
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    return ec;
  };
  auto made = co_await common::run_blocking(ctx.blocking, std::move(create));
  // Two failures are told apart: the worker call itself not completing, and the file system
  // refusing the folder.
  if (!made) co_return std::unexpected(std::string("background task failed"));
  if (*made) co_return std::unexpected(fmt::format("create {}: {}", path, common::os_error(made->value())));
  co_return Done{};
}

// Makes one level per request, so "/srv//data/in" tries "/srv", "/srv/data" and "/srv/data/in",
// skipping the empty piece. The path must be absolute, since each prefix is built from the root.
asio::awaitable<Done> make_remote_dirs(const TransferContext& ctx, const ssh::SharedSftp& sftp, std::string path) {
  std::string prefix;
  std::string_view rest = path;
  while (!rest.empty()) {
    const auto slash = rest.find('/');
    const std::string_view piece = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (piece.empty()) continue;
    prefix += '/';
    prefix += piece;
    // A folder that exists, a refusal and a time-out all go on: the stat
    // below tells whether the folder is there.
    auto op = [&](ssh::Deadline d) { return sftp->mkdir(prefix, d); };
    (void)co_await ssh::sftp_timed<void>(prefix, op, ctx.limits.sftp_op);
  }
  auto attrs = co_await ssh::sftp_stat_timed(path, sftp, path, ctx.limits.sftp_op);
  // A plain file under that name passes the stat but not is_dir(), and gives the same error as a
  // missing folder.
  if (attrs && attrs->is_dir()) co_return Done{};
  co_return std::unexpected(fmt::format("create {}: could not make that folder", path));
}

}  // namespace

// The local case is settled first because side.sftp is null there.
asio::awaitable<Done> make_transfer_dirs(const TransferContext& ctx, const ResolvedEndpoint& side, std::string path) {
  if (side.is_local()) co_return co_await make_local_dirs(ctx, std::move(path));
  co_return co_await make_remote_dirs(ctx, side.sftp, std::move(path));
}

json::value serialize_transferred_files(const std::vector<TransferredFile>& files) {
  json::array out;
  out.reserve(files.size());
  for (const auto& f : files) {
    json::object o;
    o["path"] = f.path;
    o["bytes"] = f.bytes;
    out.push_back(std::move(o));
  }
  return out;
}

// The callback owns its id but only refers to the sink, which must therefore outlive it.
ProgressCallback emit_xfer_progress(commands::EventSink& events, std::string id) {
  return [&events, id = std::move(id)](std::uint64_t done, std::uint64_t total) {
    json::object o;
    // Copied and not moved, as the callback runs many times.
    o["id"] = id;
    o["done"] = done;
    o["total"] = total;
    events.emit("xfer://progress", json::value(std::move(o)));
  };
}

}  // namespace corvella::transfer
