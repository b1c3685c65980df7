#include "ssh/exec.hpp"

#include "common/blocking.hpp"
#include "common/unicode.hpp"
#include "ssh/channel.hpp"
#include "ssh/live_connections.hpp"

#include <libssh/callbacks.h>

#include <algorithm>
#include <array>

namespace corvella::ssh {

namespace asio = boost::asio;

namespace {

using ExecAnswer = std::expected<ExecOutput, std::string>;

constexpr std::string_view kTimedOut = "timed out";
// How long a command past its deadline is signalled before its channel is
// let go, and how often.
constexpr auto kStopGrace = std::chrono::seconds(3);
constexpr auto kStopResend = std::chrono::milliseconds(200);

// Answers false when the chunk was dropped because the cap was reached.
bool keep(std::string& kept, std::size_t cap, const char* data, int n, const ExecOptions& options) {
  if (kept.size() >= cap) return false;
  kept.append(data, static_cast<std::size_t>(n));
  if (options.trim_over > 0 && kept.size() > options.trim_over)
    kept.erase(0, kept.size() - std::min(options.trim_keep, kept.size()));
  return true;
}

// The exit status arrives as a channel request; libssh hands it to this
// callback, which also works in non-blocking mode.
struct StatusWatch {
  ssh_channel_callbacks_struct callbacks{};
  std::optional<std::uint32_t> status;

  explicit StatusWatch(ssh_channel ch) : ch_(ch) {
    callbacks.userdata = this;
    callbacks.channel_exit_status_function = [](ssh_session, ssh_channel, int code, void* self) {
      static_cast<StatusWatch*>(self)->status = static_cast<std::uint32_t>(code);
    };
    ssh_callbacks_init(&callbacks);
    ssh_set_channel_callbacks(ch_, &callbacks);
  }
  ~StatusWatch() { ssh_remove_channel_callbacks(ch_, &callbacks); }
  StatusWatch(const StatusWatch&) = delete;
  StatusWatch& operator=(const StatusWatch&) = delete;

 private:
  ssh_channel ch_;
};

asio::awaitable<ExecAnswer> exec_on_owner(std::shared_ptr<SessionOwner> owner, std::string command,
                                          ExecOptions options) {
  const Deadline deadline = options.deadline;
  auto opened = co_await open_session_channel(owner, deadline);
  if (!opened) {
    if (opened.error() == kTimedOut || opened.error() == kConnectionClosed) co_return std::unexpected(opened.error());
    co_return std::unexpected("open channel failed: " + opened.error());
  }
  Channel ch = std::move(*opened);
  // Declared after the channel, so it lets go of the channel first.
  StatusWatch watch(ch.get());

  ExecOutput out;
  std::array<char, 32768> buf;
  // Reading both streams while writing: a command that prints before it
  // reads its input would otherwise stall the window both ways.
  auto drain = [&]() -> std::expected<bool, std::string> {
    bool got = false;
    for (int is_stderr = 0; is_stderr < 2; ++is_stderr) {
      for (;;) {
        const int n = ssh_channel_read_nonblocking(ch.get(), buf.data(), buf.size(), is_stderr);
        owner->after_call();
        if (n == SSH_ERROR) return std::unexpected(session_error(owner->session()));
        if (n <= 0) break;
        got = true;
        // Reading may have queued a window adjustment for the pump to send.
        owner->kick();
        if (is_stderr)
          keep(out.err, options.stderr_cap, buf.data(), n, options);
        else if (!keep(out.out, options.stdout_cap, buf.data(), n, options))
          out.out_dropped = true;
      }
    }
    return got;
  };

  // A command past its deadline is stopped, not left behind: without a
  // terminal the server would keep it running after the channel closes.
  // The server signals the command's process group, which a command still
  // starting has not made yet, and such a signal is lost; so it is sent
  // again until the server closes the channel, for a short while.
  auto timed_out = [&]() -> asio::awaitable<ExecAnswer> {
    const auto grace_end = Clock::now() + kStopGrace;
    while (ssh_channel_is_open(ch.get()) && !ssh_channel_is_closed(ch.get()) && !owner->ended() &&
           Clock::now() < grace_end) {
      ssh_channel_request_send_signal(ch.get(), "TERM");
      owner->after_call();
      owner->kick();
      const Deadline pause = std::min(grace_end, Clock::now() + kStopResend);
      // What the command still printed is read and dropped, so that the
      // server's close is seen.
      for (;;) {
        auto got = drain();
        if (!got || ssh_channel_is_closed(ch.get()) || owner->ended()) break;
        if (*got ? Clock::now() >= *pause : !co_await owner->wait_io(pause)) break;
      }
    }
    co_return std::unexpected(std::string(kTimedOut));
  };

  auto exec = [&] { return ssh_channel_request_exec(ch.get(), command.c_str()); };
  auto rc = co_await owner->drive(exec, SSH_AGAIN, deadline);
  if (!rc) {
    if (owner->stopping()) co_return std::unexpected(std::string(kConnectionClosed));
    // The server may start the command all the same: its answer is awaited
    // for a short while, and a command it started is stopped.
    auto late = co_await owner->drive(exec, SSH_AGAIN, Clock::now() + kStopGrace);
    if (late && *late == SSH_OK) co_return co_await timed_out();
    co_return std::unexpected(std::string(kTimedOut));
  }
  if (*rc != SSH_OK) co_return std::unexpected("exec failed: " + session_error(owner->session()));

  std::string_view input = options.input;
  // A command may answer and end before it has read what it is sent. Its
  // close can come in the same read as its last output, and then the
  // channel refuses data while that output still waits to be read (it
  // looks open, not at its end): a write that fails is taken as the
  // command having stopped reading, and it is a failure only when the
  // command's end never comes.
  std::optional<std::string> send_failure;
  while (!input.empty()) {
    if (owner->ended()) co_return std::unexpected(std::string(kConnectionClosed));
    if (!ssh_channel_is_open(ch.get()) || ssh_channel_is_eof(ch.get())) break;  // the command stopped reading
    const std::uint64_t seen = owner->packets_in();
    const int n = ssh_channel_write(ch.get(), input.data(), static_cast<std::uint32_t>(input.size()));
    owner->after_call();
    if (n < 0) {
      send_failure = "send failed: " + session_error(owner->session());
      break;
    }
    owner->kick();
    input.remove_prefix(static_cast<std::size_t>(n));
    if (auto got = drain(); !got) break;
    // A window adjustment taken in by these calls rang before anyone listened.
    if (n == 0 && owner->packets_in() == seen && !co_await owner->wait_io(deadline)) co_return co_await timed_out();
  }
  if (options.close_input && !send_failure && ssh_channel_is_open(ch.get())) {
    if (ssh_channel_send_eof(ch.get()) == SSH_ERROR)
      co_return std::unexpected("send failed: " + session_error(owner->session()));
    owner->after_call();
    owner->kick();
  }

  for (;;) {
    const std::uint64_t seen = owner->packets_in();
    auto got = drain();
    // The message stream ended: what was read is the answer.
    if (!got) break;
    if (*got) continue;
    if (options.stop_at_eof && ssh_channel_is_eof(ch.get())) break;
    if (ssh_channel_is_closed(ch.get()) || owner->ended()) break;
    // Reading the error stream can take in the next output packet; its
    // bell rang before anyone here listened.
    if (owner->packets_in() != seen) continue;
    if (!co_await owner->wait_io(deadline)) co_return co_await timed_out();
  }
  out.exit_status = watch.status;
  if (send_failure && !out.exit_status) co_return std::unexpected(std::move(*send_failure));
  co_return out;
}

}  // namespace

asio::awaitable<ExecAnswer> exec_command(const SharedConnection& connection, std::string command,
                                         ExecOptions options) {
  auto owner = connection->owner();
  // A plain function's coroutine, named before it is awaited (see
  // SshConnection::run for why).
  auto job = exec_on_owner(owner, std::move(command), std::move(options));
  co_return co_await asio::co_spawn(owner->executor(), std::move(job), asio::use_awaitable);
}

std::string server_call_failure(std::string error, Clock::time_point deadline) {
  if (Clock::now() >= deadline) return "the server did not answer in time";
  return error;
}

ServerReach default_server_reach(asio::any_io_executor pool, asio::any_io_executor blocking) {
  ServerReach reach;
  reach.dial = default_dial_options(std::move(pool));
  reach.server_params = [](std::string_view id) { return config::server_connect_params(id); };
  reach.blocking = std::move(blocking);
  return reach;
}

asio::awaitable<std::expected<SharedConnection, std::string>> reach_server(const ServerReach& reach,
                                                                           std::string server_id, Deadline deadline) {
  if (auto live = find_live_connection(server_id)) co_return live;
  auto dial = reach.dial;
  if (deadline) {
    // A fresh dial must not outlast the caller's deadline either. Rounded
    // up: a dial cut short by the deadline must end at or after it, so that
    // callers see the deadline passed and read the failure as their limit's.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
    dial.total_limit = std::clamp(left, std::chrono::milliseconds(1), dial.total_limit);
  }
  auto lookup = [&reach, &server_id] { return reach.server_params(server_id); };
  auto params = co_await common::run_blocking(reach.blocking, std::move(lookup));
  if (!params) co_return std::unexpected(params.error());
  if (!*params) co_return std::unexpected(params->error());
  co_return co_await open_ssh_connection(**params, dial);
}

asio::awaitable<std::expected<ExecOutput, std::string>> server_exec_output(const ServerReach& reach,
                                                                           std::string server_id,
                                                                           std::string command,
                                                                           ExecOptions options) {
  auto connection = co_await reach_server(reach, std::move(server_id), options.deadline);
  if (!connection) co_return std::unexpected(connection.error());
  co_return co_await exec_command(*connection, std::move(command), std::move(options));
}

asio::awaitable<std::expected<std::string, std::string>> server_exec(const ServerReach& reach, std::string server_id,
                                                                     std::string command, ServerExecOptions how) {
  ExecOptions options;
  options.close_input = how.close_input;
  options.stop_at_eof = true;
  options.stderr_cap = 0;
  options.deadline = how.deadline;
  auto ran = co_await server_exec_output(reach, std::move(server_id), std::move(command), std::move(options));
  if (!ran) co_return std::unexpected(ran.error());
  co_return common::decode_utf8_lossy(ran->out);
}

}  // namespace corvella::ssh
