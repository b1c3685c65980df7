/*
 * Delivers a join letter over SSH and waits for the host's "welcome" or "deny", either straight
 * over the LAN or through a mailbox on a server. Both ways dial, then run a job on the
 * connection's owner that opens a channel and reads lines through one shared loop; a callback
 * decides which line settles the exchange. The LAN way writes the letter on the channel it reads
 * from. The mailbox way puts the letter first, then watches for the answer, then acknowledges it
 * by its sequence text.
 */
#include "peer/transport/join_exchange.hpp"

#include "peer/errors.hpp"
#include "peer/transport/lan_lines.hpp"
#include "peer/transport/letters.hpp"
#include "peer/transport/mbox_commands.hpp"
#include "peer/transport/peer_client.hpp"
#include "ssh/channel.hpp"

#include <boost/json/parse.hpp>

#include <array>
#include <functional>

namespace corvella::peer {

namespace asio = boost::asio;

namespace {

using LineTake = std::function<std::optional<JoinAnswer>(const std::string& line)>;

// On the channel's owner strand: reads lines until `take` settles the
// exchange, the channel ends (`ended`) or the deadline passes. An
// unfinished line past the cap ends it with `too_large`.
asio::awaitable<JoinAnswer> read_until_answer(ssh::Channel& ch, Instant deadline, const LineTake& take,
                                              std::string ended, std::string too_large) {
  // The channel belongs to the caller and `take` is held by reference, so both must outlive this
  // coroutine.
  ssh::SessionOwner& owner = ch.owner();
  LanLineBuffer buffer;
  std::array<char, 32768> chunk;
  for (;;) {
    // Noted before reading, so packets that come in while the channel is being drained show up as
    // a changed count below.
    const std::uint64_t seen = owner.packets_in();
    int n = 0;
    while ((n = ssh_channel_read_nonblocking(ch.get(), chunk.data(), chunk.size(), 0)) > 0) {
      owner.after_call();
      // Reading may have queued a window adjustment for the pump to send.
      owner.kick();
      // Complete lines are offered before the cap is checked, so an answer that arrives ahead of
      // an oversized tail still counts.
      for (const auto& line : buffer.feed(std::string_view(chunk.data(), static_cast<std::size_t>(n))))
        if (auto settled = take(line)) co_return std::move(*settled);
      if (buffer.over_cap()) co_return std::unexpected(std::move(too_large));
    }
    owner.after_call();
    // The other side's error stream is read only so it cannot fill the window.
    while (ssh_channel_read_nonblocking(ch.get(), chunk.data(), chunk.size(), 1) > 0) owner.kick();
    owner.after_call();
    // Tested only after the channel is drained: an answer sent right before the other side closed
    // is taken, not reported as a lost connection.
    if (n == SSH_ERROR || owner.ended() || ssh_channel_is_eof(ch.get()) || ssh_channel_is_closed(ch.get()))
      co_return std::unexpected(std::move(ended));
    if (std::chrono::steady_clock::now() >= deadline) co_return std::unexpected(peer_err("noAnswer"));
    // Packets arrived since the count was noted, perhaps after the last read, so it reads again;
    // waiting now could sleep on data that is already here.
    if (owner.packets_in() != seen) continue;
    co_await owner.wait_io(deadline);
  }
}

// Any line that is not a welcome or a deny gives no value, which keeps the loop reading.
std::optional<JoinAnswer> take_lan_line(const std::string& line) {
  auto letter = lan_letter_of(line);
  if (!letter || !is_join_answer(*letter)) return std::nullopt;
  return JoinAnswer(std::move(*letter));
}

asio::awaitable<JoinAnswer> lan_exchange_on_owner(std::shared_ptr<ssh::SessionOwner> owner, std::string line,
                                                  Instant deadline) {
  auto opened = co_await ssh::open_session_channel(owner, deadline);
  if (!opened) co_return std::unexpected(peer_err("channel", {opened.error()}));
  ssh::Channel ch = std::move(*opened);
  auto written = co_await ssh::write_all(ch, line);
  if (!written) co_return std::unexpected(std::move(written.error()));
  // Kept in this frame because the read loop holds only a reference to it while suspended.
  const LineTake take = take_lan_line;
  co_return co_await read_until_answer(ch, deadline, take, peer_err("hostLost"), std::string(kLanTooLarge));
}

// The watch of the guest's box until the answer, with its sequence text.
struct Watched {
  // May be a deny as well as a welcome; both count as a successful watch.
  Letter answer;
  std::string seq;
};

asio::awaitable<std::expected<Watched, std::string>> watch_on_owner(std::shared_ptr<ssh::SessionOwner> owner,
                                                                    Instant deadline) {
  auto opened = co_await ssh::open_session_channel(owner, deadline);
  if (!opened) co_return std::unexpected(peer_err("channel", {opened.error()}));
  ssh::Channel ch = std::move(*opened);
  // SSH_AGAIN is libssh's "not finished yet" on a non-blocking session. No result is reported as
  // no answer, while a refused request carries the session's own error text.
  auto rc = co_await owner->drive([&] { return ssh_channel_request_exec(ch.get(), "watch g"); }, SSH_AGAIN,
                                  deadline);
  if (!rc) co_return std::unexpected(peer_err("noAnswer"));
  if (*rc != SSH_OK) co_return std::unexpected(ssh::session_error(owner->session()));
  std::string seq;
  // An error line settles the exchange as a failure, and a line with neither error nor answer is
  // skipped. `seq` is filled through the reference just before the answer is returned, so it is
  // set whenever the loop succeeds.
  const LineTake take = [&seq](const std::string& line) -> std::optional<JoinAnswer> {
    JoinWatchLine read = read_join_watch_line(line);
    if (read.error) return JoinAnswer(std::unexpected(std::move(*read.error)));
    if (!read.answer) return std::nullopt;
    seq = std::move(read.seq);
    return JoinAnswer(std::move(*read.answer));
  };
  auto answer = co_await read_until_answer(ch, deadline, take, peer_err("serverLost"), peer_err("mboxTooBig"));
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  co_return Watched{std::move(*answer), std::move(seq)};
}

}  // namespace

// Looks only at "k"; the letter's other fields are not checked here.
bool is_join_answer(const Letter& letter) {
  const auto* obj = letter.if_object();
  if (!obj) return false;
  const auto* k = obj->if_contains("k");
  return k && k->is_string() && (k->get_string() == "welcome" || k->get_string() == "deny");
}

// Has three outcomes: an error, an answer with its sequence text, or neither for a line to ignore.
// `L 7 {"k":"deny"}` gives the sequence "7" and the deny letter; "L 7" alone, broken JSON or
// another kind of letter leaves both empty, so the watch goes on.
JoinWatchLine read_join_watch_line(std::string_view line) {
  JoinWatchLine out;
  if (line.starts_with("E ")) {
    const std::string_view why = line.substr(2);
    // "expired" anywhere in the text selects the invite message; any other reason is passed on
    // inside the general mailbox error.
    out.error = why.find("expired") != std::string_view::npos ? peer_err("inviteExpiredShort")
                                                             : peer_err("serverMbox", {why});
    return out;
  }
  if (!line.starts_with("L ")) return out;
  const std::string_view rest = line.substr(2);
  const auto blank = rest.find(' ');
  if (blank == std::string_view::npos) return out;
  boost::system::error_code ec;
  auto letter = boost::json::parse(rest.substr(blank + 1), ec);
  if (ec || !is_join_answer(letter)) return out;
  out.answer = std::move(letter);
  // Set only once the letter is accepted, so a sequence text never comes without an answer.
  out.seq = std::string(rest.substr(0, blank));
  return out;
}

// The probe and the dial run under their own limits; `deadline` governs only the exchange after
// them.
asio::awaitable<JoinAnswer> join_over_lan(asio::any_io_executor pool, Invite invite, Letter letter, Instant deadline,
                                          JoinLimits limits) {
  if (auto failed = co_await tcp_probe(invite.la, invite.lp, limits.probe)) co_return std::unexpected(*failed);
  PeerDial dial{invite.la, invite.lp, std::string(kLanUser), invite.k, {invite.lf}};
  auto connection = co_await peer_ssh_connect(pool, std::move(dial), limits.dial);
  if (!connection) co_return std::unexpected(std::move(connection.error()));
  auto owner = (*connection)->owner();
  // The newline ends the letter's line, since this channel carries line-based traffic.
  std::string line = "L " + letter_text(letter) + "\n";
  // A named job: g++ 12 frees a capturing closure twice when it is a temporary of a co_await.
  std::function<asio::awaitable<JoinAnswer>(ssh::SessionOwner&)> job = [owner, line = std::move(line),
                                                                      deadline](ssh::SessionOwner&) {
    return lan_exchange_on_owner(owner, line, deadline);
  };
  auto answer = co_await (*connection)->run<Letter>(std::move(job));
  // Reached with an answer or an error alike, after the job and the channel it held are done.
  ssh::stop_connection(**connection);
  co_return answer;
}

asio::awaitable<JoinAnswer> join_over_mailbox(asio::any_io_executor pool, Invite invite, Letter letter,
                                              Instant deadline, JoinLimits limits) {
  PeerDial dial{invite.a, invite.p, invite.u, invite.k, invite.hk};
  auto connection = co_await peer_ssh_connect(pool, std::move(dial), limits.dial);
  if (!connection) co_return std::unexpected(std::move(connection.error()));
  // Several returns follow, and the destructor stops the connection on each of them, after the
  // acknowledgement on the successful path.
  struct Closer {
    ssh::SharedConnection c;
    ~Closer() { ssh::stop_connection(*c); }
  } closer{*connection};
  // The letter must be in the mailbox before the watch starts, for the host answers it. A refusal
  // saying "already used" becomes the used-invite message; other errors pass unchanged.
  auto put = co_await mbox_put(*connection, "put h", letter);
  if (!put) {
    if (put.error().find("already used") != std::string::npos) co_return std::unexpected(peer_err("inviteUsed"));
    co_return std::unexpected(std::move(put.error()));
  }
  auto owner = (*connection)->owner();
  std::function<asio::awaitable<std::expected<Watched, std::string>>(ssh::SessionOwner&)> job =
      [owner, deadline](ssh::SessionOwner&) { return watch_on_owner(owner, deadline); };
  auto watched = co_await (*connection)->run<Watched>(std::move(job));
  if (!watched) co_return std::unexpected(std::move(watched.error()));
  // The answer is taken whatever the acknowledgement does; a box left
  // unacknowledged goes with the link's mailbox.
  (void)co_await ssh_exec_channel(*connection, "ack g " + watched->seq, "", kMboxAckLimit);
  co_return std::move(watched->answer);
}

}  // namespace corvella::peer
