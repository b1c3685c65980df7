#pragma once
// The two sides of a file transfer: what a caller names (a pane's computer,
// its working folder, its display name), and a side made ready for work
// (this PC with its home folder, or a saved server with a connection, an
// SFTP session and its home folder). Also the record of a written file and
// the progress event.

#include "commands/events.hpp"
#include "common/in_flight.hpp"
#include "ssh/connection.hpp"
#include "ssh/exec.hpp"
#include "ssh/sftp_session.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvella::transfer {

inline constexpr std::string_view kNotSavedText =
    "that ssh pane was not opened from a saved server, so its computer cannot be reached for a transfer";

// One side as a caller names it. No server id means this PC.
struct TransferEndpoint {
  std::optional<std::string> server_id;
  std::string cwd;   // the pane's working folder there, may be empty
  std::string name;  // the pane's display name, may be empty
  bool operator==(const TransferEndpoint&) const = default;
};

// Every limit is a parameter so that tests need not wait them out.
struct TransferLimits {
  std::chrono::milliseconds sftp_op{20000};      // one SFTP request, and the SFTP set-up
  std::chrono::milliseconds stall{45000};        // one block read; one whole block written
  std::chrono::milliseconds progress_interval{100};
  // The server's own copy of an item; past it the item goes file by file.
  std::chrono::milliseconds server_copy{std::chrono::minutes(30)};
  std::uint64_t max_files = 5000;
  // Names tried for one item in the destination, its own included: a
  // folder where every name reads as taken fails the item instead of
  // holding the run for ever.
  std::uint32_t max_names_tried = 10000;
  ssh::SftpSettings sftp;  // the client's own per-request reply limit
  // Files copied side by side through this PC, and their planned bytes
  // together.
  common::InFlightLimits in_flight;
};

// What every transfer needs from the program: how saved servers are
// reached, where blocking file work runs, this PC's home and the limits.
struct TransferContext {
  ssh::ServerReach reach;
  boost::asio::any_io_executor blocking;
  std::function<std::optional<std::string>()> local_home;  // none: no home folder
  TransferLimits limits;
};

// The program's saved servers, known_hosts and the passwd home.
TransferContext default_transfer_context(boost::asio::any_io_executor pool, boost::asio::any_io_executor blocking);

// One side ready for work. A server side owns its SFTP session and a hold
// on its connection (a pane's live one stays open for the pane).
struct ResolvedEndpoint {
  std::optional<std::string> server_id;  // none: this PC
  std::string home;                      // as text; "/" separators
  ssh::SharedConnection connection;
  ssh::SharedSftp sftp;
  bool is_local() const { return !server_id; }
};

// The saved-server rule: exactly "ssh" with an id is that server, "ssh"
// without one is refused, any other kind is this PC.
std::expected<std::optional<std::string>, std::string> transfer_endpoint_not_saved(std::string_view kind,
                                                                                   std::string_view server_id);

// Reads {kind, serverId, cwd, name}; a member that is missing or not a
// string reads as empty, a value that is not an object as this PC.
std::expected<TransferEndpoint, std::string> resolve_transfer_endpoint(const boost::json::value& value);

// This PC with its home, or the server reached through a pane's live
// connection (else a fresh one) with an SFTP session and its home ("/" when
// the server does not tell it).
boost::asio::awaitable<std::expected<ResolvedEndpoint, std::string>> resolve_endpoint_home(
    const TransferContext& ctx, std::optional<std::string> server_id);

// Ends the SFTP session and lets go of the connection. Never fails.
boost::asio::awaitable<void> close_resolved_endpoint(ResolvedEndpoint side);

// The folder and its missing parents. Errors: "create {path}: {text}" on
// this PC, "create {path}: could not make that folder" on a server.
boost::asio::awaitable<std::expected<void, std::string>> make_transfer_dirs(const TransferContext& ctx,
                                                                            const ResolvedEndpoint& side,
                                                                            std::string path);

// One file a transfer wrote: where, and its planned size.
struct TransferredFile {
  std::string path;
  std::uint64_t bytes = 0;
  bool operator==(const TransferredFile&) const = default;
};

// [{"path":..,"bytes":..}, ...] in the list's order.
boost::json::value serialize_transferred_files(const std::vector<TransferredFile>& files);

using ProgressCallback = std::function<void(std::uint64_t done, std::uint64_t total)>;

// A progress callback that emits "xfer://progress" {id, done, total} to
// every window.
ProgressCallback emit_xfer_progress(commands::EventSink& events, std::string id);

}  // namespace corvella::transfer
