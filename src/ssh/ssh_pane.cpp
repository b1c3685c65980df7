#include "ssh/ssh_pane.hpp"

#include "common/uuid.hpp"
#include "panes/output_batching.hpp"
#include "ssh/channel.hpp"
#include "ssh/forwards.hpp"
#include "ssh/live_connections.hpp"
#include "ssh/startup_text.hpp"
#include "ssh/wake.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <fmt/format.h>

#include <optional>

namespace corvella::ssh {

namespace asio = boost::asio;

namespace {

// What the pane's reader and writer share; both run on the owner's strand.
struct PaneState {
  std::string session_id;
  panes::PaneRuntime runtime;
  std::shared_ptr<SessionOwner> owner;
  SharedConnection connection;  // the reader's hold; dropped when the pane ends
  Channel channel;
  std::shared_ptr<panes::PaneFlow> flow;
  std::vector<std::shared_ptr<ForwardTask>> forwards;
  bool close_requested = false;
  std::optional<std::string> send_failure;  // the writer's end reason
  bool ended = false;

  explicit PaneState(const std::shared_ptr<SessionOwner>& o) : owner(o) {}
};

asio::awaitable<void> pane_writer(std::shared_ptr<PaneState> pane, panes::PaneInputReceiver input,
                                  std::string startup) {
  // Typed at once, before any output of the shell was read; a failure is
  // not the pane's end (the shell may still be usable).
  if (!startup.empty()) (void)co_await write_all(pane->channel, startup);
  while (!pane->ended) {
    // The queue ends when the pane ends: its end forgets the pane, which
    // drops the last sender.
    auto item = co_await input.async_recv();
    if (!item || pane->ended) break;
    if (auto* data = std::get_if<panes::input::Data>(&*item)) {
      auto sent = co_await write_all(pane->channel, data->bytes);
      if (!sent) {
        // Typed input was lost: the pane ends and says why.
        if (!pane->ended) {
          pane->send_failure = fmt::format("{}: {}", kSendFailed, sent.error());
          pane->owner->notify();
        }
        break;
      }
    } else if (auto* size = std::get_if<panes::input::Resize>(&*item)) {
      // A failed window change leaves the old size; nothing else to do.
      ssh_channel_change_pty_size(pane->channel.get(), static_cast<int>(size->cols), static_cast<int>(size->rows));
      pane->owner->after_call();
      pane->owner->kick();
    } else if (std::holds_alternative<panes::input::Close>(*item)) {
      pane->close_requested = true;
      pane->owner->notify();
      break;
    }
    // Acknowledgements only concern the flow count, which ssh_ack lowers.
  }
}

asio::awaitable<void> pane_reader(std::shared_ptr<PaneState> pane) {
  SessionOwner& owner = *pane->owner;
  ssh_channel ch = pane->channel.get();
  std::string buffer;
  buffer.reserve(kPaneBatchBytes);
  std::string chunk(kPaneBatchBytes, '\0');
  auto first_byte = Clock::now();
  std::string reason(panes::reason::kClosed);
  asio::steady_timer quiet(owner.executor());
  panes::OutputBatching batching(kPaneQuiet);

  const auto flush = [&]() -> asio::awaitable<void> {
    pane->runtime.road->emit_pane_output(pane->session_id, buffer);
    batching.sent(Clock::now());
    pane->flow->add_delivered(static_cast<std::int64_t>(buffer.size()));
    buffer.clear();
    // Holds this pane's reads (and so the server, through the window)
    // while the view is behind; other channels of the owner go on.
    co_await pane->flow->async_wait_for_ack();
  };

  for (;;) {
    if (pane->close_requested) {
      reason = panes::reason::kDisconnected;
      break;
    }
    if (pane->send_failure) {
      reason = *pane->send_failure;
      break;
    }
    bool got = false;
    const std::uint64_t seen = owner.packets_in();
    for (int is_stderr = 0; is_stderr < 2; ++is_stderr) {
      const int n = ssh_channel_read_nonblocking(ch, chunk.data(), static_cast<std::uint32_t>(chunk.size()), is_stderr);
      owner.after_call();
      if (n > 0) {
        if (buffer.empty()) first_byte = Clock::now();
        buffer.append(chunk.data(), static_cast<std::size_t>(n));
        got = true;
      }
    }
    if (got) {
      if (buffer.size() >= kPaneBatchBytes ||
          std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - first_byte) >= kPaneBatchAge)
        co_await flush();
      continue;
    }
    if (ssh_channel_is_eof(ch)) {
      reason = panes::reason::kEof;
      break;
    }
    if (ssh_channel_is_closed(ch) || owner.ended()) break;
    // Reading the error stream can take in the next output packet; its
    // bell rang before this loop listened.
    if (owner.packets_in() != seen) continue;

    // Output after a quiet spell (a keystroke's echo) goes at once.
    const auto wait = batching.wait_at(Clock::now());
    if (!buffer.empty() && wait == Clock::duration::zero()) {
      co_await flush();
      continue;
    }
    Wake wake(owner.executor());
    owner.on_activity(wake.callback(0));
    if (!buffer.empty()) {
      quiet.expires_after(wait);
      quiet.async_wait(wake.callback(1));
    }
    const int woke = co_await wake.wait();
    quiet.cancel();
    if (woke == 1 && !buffer.empty()) co_await flush();
  }

  // The end of the pane, in order: the last output, the other tasks
  // cancelled, the end announced, the pane forgotten, the connection let go.
  if (!buffer.empty()) pane->runtime.road->emit_pane_output(pane->session_id, buffer);
  pane->ended = true;
  for (auto& f : pane->forwards) f->cancel();
  pane->forwards.clear();
  pane->runtime.road->emit_pane_closed(pane->session_id, reason);
  pane->runtime.manager->forget_pane(pane->session_id);
  if (ssh_channel_is_open(ch) && !owner.ended()) ssh_channel_close(ch);
  owner.kick();
  owner.notify();  // a writer waiting for window space sees the channel gone
  pane->connection.reset();
}

struct Started {
  panes::PaneInputSender input;
  std::shared_ptr<panes::PaneFlow> flow;
};

// On the owner's strand: the shell (under its limit), then the pane's tasks.
asio::awaitable<std::expected<Started, std::string>> start_shell(SharedConnection connection,
                                                                 const config::ConnectParams& params,
                                                                 const SshPaneDeps& deps,
                                                                 const std::string& session_id) {
  auto owner = connection->owner();
  const auto deadline = Clock::now() + deps.shell_limit;
  const auto timed_out = [&] {
    return std::unexpected(fmt::format("shell setup timed out ({}s)",
                                       std::chrono::duration_cast<std::chrono::seconds>(deps.shell_limit).count()));
  };
  auto channel = co_await open_session_channel(owner, deadline);
  if (!channel) {
    if (Clock::now() >= deadline) co_return timed_out();
    co_return std::unexpected(fmt::format("open channel failed: {}", channel.error()));
  }
  // libssh 0.10 sends no terminal modes of its own here (just the end marker).
  auto rc = co_await owner->drive(
      [&] {
        return ssh_channel_request_pty_size(channel->get(), params.term.c_str(), static_cast<int>(params.cols),
                                            static_cast<int>(params.rows));
      },
      SSH_AGAIN, deadline);
  if (!rc) co_return timed_out();
  if (*rc != SSH_OK) co_return std::unexpected(fmt::format("request_pty failed: {}", session_error(owner->session())));
  rc = co_await owner->drive([&] { return ssh_channel_request_shell(channel->get()); }, SSH_AGAIN, deadline);
  if (!rc) co_return timed_out();
  if (*rc != SSH_OK)
    co_return std::unexpected(fmt::format("request_shell failed: {}", session_error(owner->session())));

  const std::string startup = startup_text({.env = params.env,
                                            .cwd = params.cwd,
                                            .shell_integration = params.shell_integration,
                                            .startup = params.startup,
                                            .apply_dral_preset = params.apply_dral_preset});
  if (params.server_id) register_live_connection(*params.server_id, connection);

  auto pane = std::make_shared<PaneState>(owner);
  pane->session_id = session_id;
  pane->runtime = deps.runtime;
  pane->connection = connection;
  pane->channel = std::move(*channel);
  pane->flow = std::make_shared<panes::PaneFlow>(deps.runtime.flow_limits);
  pane->forwards = start_forwards(deps.runtime.road, session_id, connection, params.forwards);
  auto [sender, receiver] = panes::make_pane_input_channel();
  owner->spawn(pane_writer(pane, std::move(receiver), startup));
  owner->spawn(pane_reader(pane));
  co_return Started{std::move(sender), pane->flow};
}

}  // namespace

asio::awaitable<std::expected<std::string, std::string>> open_ssh_pane(const SshPaneDeps& deps,
                                                                       config::ConnectParams params) {
  // A secret the caller gave (even an empty one) is never replaced.
  if (params.server_id && deps.secrets) {
    const bool wants_password = params.auth == "password" && !params.password;
    const bool wants_passphrase = params.auth == "key" && !params.passphrase;
    if (wants_password || wants_passphrase) {
      auto secret = deps.secrets(*params.server_id);
      if (!secret) co_return std::unexpected(secret.error());
      if (wants_password) params.password = std::move(*secret);
      if (wants_passphrase) params.passphrase = std::move(*secret);
    }
  }
  const std::string session_id = common::new_uuid_v4();
  auto connection = co_await open_ssh_connection(params, deps.dial);
  if (!connection) co_return std::unexpected(connection.error());

  auto started = co_await asio::co_spawn((*connection)->owner()->executor(),
                                         start_shell(*connection, params, deps, session_id), asio::use_awaitable);
  if (!started) co_return std::unexpected(started.error());
  deps.runtime.manager->register_pane(session_id, std::move(started->input), std::move(started->flow));
  co_return session_id;
}

}  // namespace corvella::ssh
