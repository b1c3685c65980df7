#pragma once
// One command on a server: an exec channel of a signed-in connection,
// standard input fed and (optionally) closed, output collected under caps
// while both streams drain, the exit status kept when the server sends one.
// Several calls and a pane's shell may share one connection, each on a
// channel of its own.

#include "config/connect_params.hpp"
#include "ssh/connection.hpp"
#include "ssh/dial.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace corvella::ssh {

struct ExecOptions {
  std::string input;         // sent as channel data first
  bool close_input = true;   // then end-of-file; false leaves the input open
  bool stop_at_eof = false;  // stop at the end of output instead of the channel's close
  // A data message is kept whole while less than the cap is held, so what
  // is kept can exceed a cap by less than one message; later ones are
  // dropped while reading goes on.
  std::size_t stdout_cap = 65536;
  std::size_t stderr_cap = 16384;
  // When set, a stream holding more than `trim_over` bytes keeps only its
  // last `trim_keep` (for callers that want the end of a long output, such
  // as a CI log); the caps above still apply.
  std::size_t trim_over = 0;
  std::size_t trim_keep = 0;
  Deadline deadline;  // over the whole call, opening the channel included
};

struct ExecOutput {
  std::string out;  // bytes as received
  std::string err;
  std::optional<std::uint32_t> exit_status;  // absent when none arrived
  bool out_dropped = false;                  // standard output reached its cap and lost data
};

// Runs `command` on `connection` (borrowed: the caller keeps it). Errors:
// "open channel failed: {}", "exec failed: {}", "send failed: {}" (the SSH
// layer's text), "timed out" (the deadline passed; the channel is dropped)
// and "connection closed". A non-zero exit status is data, not an error.
boost::asio::awaitable<std::expected<ExecOutput, std::string>> exec_command(const SharedConnection& connection,
                                                                            std::string command,
                                                                            ExecOptions options = {});

// How features reach a saved server by id: the pane's live connection when
// one is registered, else a fresh connection of their own.
struct ServerReach {
  DialOptions dial;
  std::function<std::expected<config::ConnectParams, std::string>(std::string_view)> server_params;
  boost::asio::any_io_executor blocking;  // the saved-server lookup reads the store
};

ServerReach default_server_reach(boost::asio::any_io_executor pool, boost::asio::any_io_executor blocking);

// A live connection of `server_id`, shared with its panes, or a new one that
// only the caller holds (closed when the caller drops it). Errors of the
// lookup and of the dial are answered unchanged. A fresh dial ends by
// `deadline` at the latest.
boost::asio::awaitable<std::expected<SharedConnection, std::string>> reach_server(const ServerReach& reach,
                                                                                  std::string server_id,
                                                                                  Deadline deadline = {});

struct ServerExecOptions {
  // End-of-file right after the command starts, so a program that reads its
  // input (git asking for a password, a test) sees it at once instead of
  // waiting out its caller's limit.
  bool close_input = false;
  // Over the whole call, the dial of a fresh connection included (its own
  // total limit still applies); "timed out" or the dial's text when passed.
  Deadline deadline;
};

// One command on a saved server reached as by `server_exec`, with the
// exec options given; the deadline of `options` also bounds a fresh dial.
boost::asio::awaitable<std::expected<ExecOutput, std::string>> server_exec_output(const ServerReach& reach,
                                                                                  std::string server_id,
                                                                                  std::string command,
                                                                                  ExecOptions options);

// One command line on a saved server, standard output only: at most 65536
// bytes plus one message, read until the end of output; the input is left
// open unless the options say otherwise, and the exit status is not read.
// Decoded as UTF-8 with invalid sequences replaced. No time limit of its
// own: callers bound it.
boost::asio::awaitable<std::expected<std::string, std::string>> server_exec(const ServerReach& reach,
                                                                            std::string server_id,
                                                                            std::string command,
                                                                            ServerExecOptions options = {});

// A server call's failure as its caller reports it. The caller's limit
// covers the connect and the command alike, so whatever ended the call once
// the limit had passed reads as "the server did not answer in time".
std::string server_call_failure(std::string error, Clock::time_point deadline);

}  // namespace corvella::ssh
