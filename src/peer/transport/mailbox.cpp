/*
 * Carries a link's letters through boxes on a shared SSH server. A reader coroutine on the
 * connection's side copies the watch command's output into a WatchFeed; mailbox_loop takes it out,
 * cuts it into lines and passes the letters on. One doorbell, rung by the feed, the outbox, the
 * stop signal, a finished ack and a timer, wakes the loop. After most work the loop starts again
 * from the top, so the order of its steps is their priority: stop, retries, incoming, outgoing,
 * acks, then the slow tick.
 */
#include "peer/transport/mailbox.hpp"

#include "common/shell_quote.hpp"
#include "common/unicode.hpp"
#include "peer/errors.hpp"
#include "peer/incoming.hpp"
#include "peer/remote/presence.hpp"
#include "peer/transport/letters.hpp"
#include "peer/transport/peer_client.hpp"
#include "ssh/channel.hpp"
#include "ssh/dial.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/json/parse.hpp>

#include <array>
#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>

namespace corvella::peer {

namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

// Checked after the complete lines are cut off, so it bounds one unfinished line (72 MiB), not a
// burst of many short ones.
constexpr std::size_t kLineCap = 75'497'472;
// Watch output waiting for the loop; the reader holds back beyond this, so
// a busy loop leaves the rest in the channel.
constexpr std::size_t kFeedHold = 4u << 20;
// Keeps one ack command from growing without end: 2,500 waiting names go as 1000, 1000 and 500.
constexpr std::size_t kAckBatch = 1000;
constexpr auto kAckEvery = 400ms;
// Counted from the last watch output or finished put. A watch with no letters to deliver must
// still print something within this time, or the run ends.
constexpr auto kSilence = 45s;
constexpr auto kTickEvery = 10s;
constexpr auto kProbeEvery = 60s;
constexpr auto kProbeConnect = 800ms;

// What the watch channel's reader hands the loop.
struct WatchFeed {
  // Guards data, end and closing, which the reader and the loop both touch. The two bells are set
  // before the reader starts and not replaced after that.
  std::mutex mu;
  std::string data;
  std::optional<std::string> end;  // why the watch ended
  bool closing = false;            // the run is over: the reader stops
  std::shared_ptr<Doorbell> wake;
  std::shared_ptr<Doorbell> drained;
};

// Started through the connection's owner because it calls libssh on the session directly. It
// reports its end once, or leaves silently when `closing` is set, as nobody reads the feed by
// then.
boost::asio::awaitable<void> read_watch(std::shared_ptr<ssh::SessionOwner> owner, std::string command,
                                        std::shared_ptr<WatchFeed> feed) {
  auto finish = [&](std::string why) {
    std::lock_guard lock(feed->mu);
    feed->end = std::move(why);
    feed->wake->ring();
  };
  auto opened = co_await ssh::open_session_channel(owner);
  if (!opened) {
    finish(peer_err("mboxChannel", {opened.error()}));
    co_return;
  }
  ssh::Channel ch = std::move(*opened);
  auto rc =
      co_await owner->drive([&] { return ssh_channel_request_exec(ch.get(), command.c_str()); }, SSH_AGAIN);
  if (!rc || *rc != SSH_OK) {
    finish(peer_err("mboxRead", {ssh::session_error(owner->session())}));
    co_return;
  }
  std::array<char, 32768> buf;
  for (;;) {
    bool hold = false;
    {
      std::lock_guard lock(feed->mu);
      if (feed->closing) co_return;
      // Tested before the read, so the feed can pass the limit by one buffer: at most 4,194,304 +
      // 32,768 bytes.
      hold = feed->data.size() > kFeedHold;
    }
    if (hold) {
      co_await feed->drained->wait();
      continue;
    }
    // Taken before the reads, because libssh may take in packets during any call. If the count has
    // moved by the end of the round, the reader goes round again instead of sleeping on input that
    // has already arrived.
    const std::uint64_t seen = owner->packets_in();
    int n = ssh_channel_read_nonblocking(ch.get(), buf.data(), buf.size(), 0);
    owner->after_call();
    if (n > 0) {
      // Reading may have queued a window adjustment for the pump to send.
      owner->kick();
      std::lock_guard lock(feed->mu);
      feed->data.append(buf.data(), static_cast<std::size_t>(n));
      feed->wake->ring();
      continue;
    }
    if (n == SSH_ERROR) break;
    // The script's error stream is read and dropped, so it cannot stall the channel.
    while ((n = ssh_channel_read_nonblocking(ch.get(), buf.data(), buf.size(), 1)) > 0) {
      owner->after_call();
      owner->kick();
    }
    owner->after_call();
    if (ssh_channel_is_eof(ch.get()) || ssh_channel_is_closed(ch.get()) || owner->ended()) break;
    if (owner->packets_in() != seen) continue;
    co_await owner->wait_io();
  }
  // A watch is meant to run on, so even an orderly end of the command counts as a lost one.
  finish(peer_err("mboxLost"));
}

// An acknowledgement under way beside the loop: a letter that comes
// meanwhile is handled at once, not after the server's answer.
struct AckRun {
  // Stays correct while the ack runs, since new names join only at the back: with 3 sent and 2
  // come since, the first 3 are dropped and 2 stay.
  std::size_t names = 0;        // the first names of the pending list it carries
  std::atomic<int> outcome{0};  // 0 while it runs, then 1 done, 2 failed
};

// A failed channel, a timeout and a refusal all give false; the loop treats them alike.
boost::asio::awaitable<bool> acknowledge(ssh::SharedConnection connection, std::string command) {
  auto acked = co_await ssh_exec_channel(connection, std::move(command), "", kMboxAckLimit);
  co_return acked && acked->starts_with("OK");
}

void note_seen(PeerState& state, const std::string& link_id) {
  state.links.with([&](auto& table) {
    if (auto it = table.find(link_id); it != table.end()) it->second.lastSeen = now_ms();
  });
}

}  // namespace

// The two sides mirror each other: what the host puts to `g` the guest watches and acknowledges
// there, and the other way round with `h`. Any role but "host" gets the guest's commands.
MailboxVerbs mailbox_verbs(const LinkCfg& cfg) {
  if (cfg.role == "host")
    return {mbox_host_command(cfg.linkId, "watch h"), mbox_host_command(cfg.linkId, "put g"),
            mbox_host_command(cfg.linkId, "ack h"), true};
  return {"watch g", "put h", "ack g", false};
}

// For the guest, names a1, b2, c3 with n = 2 give "ack g a1 b2". An n beyond the list takes the
// whole list.
std::string mailbox_ack_command(const MailboxVerbs& verbs, const std::deque<std::string>& names,
                                std::size_t n) {
  std::string out = verbs.ack;
  for (std::size_t i = 0; i < n && i < names.size(); ++i) {
    out += ' ';
    out += verbs.shell ? common::posix_quote(names[i]) : names[i];
  }
  return out;
}

// The owed removes run the script, so they come after the install. Their failure does not fail the
// login.
boost::asio::awaitable<std::expected<ssh::SharedConnection, std::string>> mailbox_host_connect(
    const MailboxServers& servers, LinkCfg cfg) {
  auto params = servers.reach.server_params(cfg.serverId);
  if (!params) co_return std::unexpected(std::move(params.error()));
  auto connection = co_await ssh::open_ssh_connection(*params, servers.reach.dial);
  if (!connection) co_return std::unexpected(std::move(connection.error()));
  auto installed = co_await mbox_install(*connection);
  if (!installed) co_return std::unexpected(std::move(installed.error()));
  co_await mbox_retry_cleanups(*connection, cfg.serverId, servers.owed);
  co_return std::move(*connection);
}

boost::asio::awaitable<MailboxResult> mailbox_loop(std::shared_ptr<PeerState> state, LinkCfg cfg,
                                                   ssh::SharedConnection connection,
                                                   QueueReceiver<Letter>& outbox, std::deque<Letter>& retry,
                                                   StopReceiver stop) {
  const auto ex = co_await boost::asio::this_coro::executor;
  const MailboxVerbs verbs = mailbox_verbs(cfg);
  const std::string& link_id = cfg.linkId;
  const std::uint64_t carrier_id = state->nextCarrierId.fetch_add(1);

  auto feed = std::make_shared<WatchFeed>();
  feed->wake = std::make_shared<Doorbell>(ex);
  // Each bell is made on the executor of the side that waits on it: this one on the connection's,
  // `wake` on the loop's.
  feed->drained = std::make_shared<Doorbell>(connection->owner()->executor());
  outbox.ring_on_change(feed->wake);
  stop.ring_on_change(feed->wake);
  connection->owner()->spawn(read_watch(connection->owner(), verbs.watch, feed));
  // Whatever ends the run, the reader lets go of the channel.
  struct StopReader {
    std::shared_ptr<WatchFeed> feed;
    ~StopReader() {
      {
        std::lock_guard lock(feed->mu);
        feed->closing = true;
      }
      // Rung after the flag is set, so a reader held back by a full feed wakes and finds
      // `closing`.
      feed->drained->ring();
    }
  } stop_reader{feed};

  std::string lines;
  std::deque<std::string> pending_acks;
  std::shared_ptr<AckRun> ack_run;
  bool online = false;
  auto last_receive = SteadyClock::now();
  auto next_ack = last_receive;
  auto next_tick = last_receive + kTickEvery;
  // The first LAN probe comes at the first tick, then one a minute.
  auto last_probe = last_receive - (kProbeEvery - kTickEvery);
  boost::asio::steady_timer alarm(ex);

  for (;;) {
    if (stop.raised() || stop.sender_gone()) co_return MailboxEnd::ended;

    // Letters left from an earlier run go before the outbox is looked at, so newer ones do not
    // overtake them.
    if (!retry.empty()) {
      auto put = co_await mbox_put(connection, verbs.put, retry.front());
      if (!put) co_return std::unexpected(std::move(put.error()));
      retry.pop_front();
      // A put may take two minutes or more, well past kSilence, and the feed is not read
      // meanwhile. Its success therefore counts as a sign of life.
      last_receive = SteadyClock::now();
      continue;
    }

    std::string data;
    std::optional<std::string> watch_end;
    {
      // Data and end are taken in one hold of the lock. The end is acted on only in a pass that
      // found no data, so the lines read before it are still handled.
      std::lock_guard lock(feed->mu);
      data.swap(feed->data);
      watch_end = feed->end;
    }
    if (!data.empty()) {
      feed->drained->ring();
      last_receive = SteadyClock::now();
      // A chunk may stop inside a line; the rest waits here until its newline comes.
      lines += data;
      std::size_t at = 0;
      for (std::size_t lf; (lf = lines.find('\n', at)) != std::string::npos; at = lf + 1) {
        // Decoded by whole lines, since a chunk can also split a multi-byte character.
        const std::string line = common::decode_utf8_lossy(std::string_view(lines).substr(at, lf - at));
        if (line.starts_with("V ") && !online) {
          online = true;
          set_link_online(state, link_id, "online", "");
          co_await send_presence(state, link_id);
        } else if (line.starts_with("L ")) {
          // "L a1 {...}" gives the name a1 and the text {...}. Without a second blank the whole
          // rest is the name, and the empty text fails to parse.
          const std::string_view rest = std::string_view(line).substr(2);
          const auto blank = rest.find(' ');
          // Acknowledged even when unreadable: the server would send it again for ever.
          pending_acks.emplace_back(rest.substr(0, blank));
          boost::system::error_code ec;
          auto letter = boost::json::parse(
              blank == std::string_view::npos ? std::string_view() : rest.substr(blank + 1), ec);
          // Awaited before the loop can reach the ack step, so a letter is acknowledged only after
          // it has been handled.
          if (!ec) co_await handle_letter(state, link_id, std::move(letter), carrier_id);
        } else if (line.starts_with("E ")) {
          const std::string why = line.substr(2);
          if (why.find("link removed") != std::string::npos || why.find("no such link") != std::string::npos)
            co_return MailboxEnd::link_gone;
          co_return std::unexpected(peer_err("mbox", {why}));
        }
        note_seen(*state, link_id);
      }
      // `at` is just past the last newline, or 0 if none came, so an unfinished line is kept. One
      // cut at the end avoids moving the text for each line.
      lines.erase(0, at);
      if (lines.size() > kLineCap) co_return std::unexpected(peer_err("mboxTooBig"));
      continue;
    }
    if (watch_end) co_return std::unexpected(std::move(*watch_end));

    if (auto letter = outbox.try_receive()) {
      auto put = co_await mbox_put(connection, verbs.put, *letter);
      if (!put) {
        // `retry` is empty whenever this point is reached, so this letter is the first one the
        // next run sends.
        retry.push_back(std::move(*letter));
        co_return std::unexpected(std::move(put.error()));
      }
      last_receive = SteadyClock::now();
      continue;
    }
    // Asked only once the queue gave nothing, so letters queued before the close still go out.
    if (outbox.closed()) co_return MailboxEnd::ended;

    if (ack_run && ack_run->outcome.load() != 0) {
      // A failed ack keeps its names for the next tick; it never ends the run.
      if (ack_run->outcome.load() == 1)
        pending_acks.erase(pending_acks.begin(),
                           pending_acks.begin() + static_cast<std::ptrdiff_t>(ack_run->names));
      ack_run.reset();
    }

    auto now = SteadyClock::now();
    if (now >= next_ack) {
      // One ack at a time: a second would carry the same front names again.
      if (!ack_run && !pending_acks.empty()) {
        ack_run = std::make_shared<AckRun>();
        ack_run->names = std::min(pending_acks.size(), kAckBatch);
        boost::asio::co_spawn(
            ex, acknowledge(connection, mailbox_ack_command(verbs, pending_acks, ack_run->names)),
            [run = ack_run, wake = feed->wake](std::exception_ptr failed, bool ok) {
              // Stored before the ring, so the woken loop sees the outcome. The handler shares
              // ownership of the run and the bell, as mailbox_loop may have ended by then.
              run->outcome.store(!failed && ok ? 1 : 2);
              wake->ring();
            });
      }
      // Reached only when this pass found the feed empty, so output that piled up during slow work
      // is counted before silence is judged.
      if (now - last_receive > kSilence) co_return std::unexpected(peer_err("serverSilent"));
      next_ack = now + kAckEvery;
    }

    if (now >= next_tick) {
      next_tick = now + kTickEvery;
      if (online && presence_due(state, link_id)) co_await send_presence(state, link_id);
      if (cfg.role == "guest" && now - last_probe > kProbeEvery) {
        last_probe = now;
        // Read afresh, because the link's LAN address or port may have changed since `cfg` was
        // passed in.
        auto copy = link_cfg_of(state, link_id);
        // The short TCP test spares a full login when nothing listens there. An open port alone
        // proves little, so the run ends only when the SSH login works too.
        if (copy && copy->lanPort != 0 && co_await tcp_reachable(copy->lanAddr, copy->lanPort, kProbeConnect) &&
            co_await peer_ssh_connect_timed(state->deps.io, *copy))
          co_return MailboxEnd::lan_back;
      }
      continue;
    }

    // Sleeps until the nearer deadline, unless another ring comes first.
    alarm.expires_at(std::min(next_ack, next_tick));
    alarm.async_wait([wake = feed->wake](boost::system::error_code ec) {
      if (!ec) wake->ring();
    });
    co_await feed->wake->wait();
    alarm.cancel();
  }
}

}  // namespace corvella::peer
