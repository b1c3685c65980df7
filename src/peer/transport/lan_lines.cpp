#include "peer/transport/lan_lines.hpp"

#include "common/unicode.hpp"
#include "peer/incoming.hpp"
#include "peer/remote/presence.hpp"
#include "peer/transport/letters.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/json/parse.hpp>

#include <algorithm>
#include <array>
#include <deque>
#include <expected>

namespace corvella::peer {

namespace asio = boost::asio;
using SteadyClock = std::chrono::steady_clock;

std::optional<Letter> lan_letter_of(std::string_view line) {
  if (line.size() < 2 || !line.starts_with("L ")) return std::nullopt;
  boost::system::error_code ec;
  auto value = boost::json::parse(line.substr(2), ec);
  if (ec) return std::nullopt;
  return value;
}

std::vector<std::string> LanLineBuffer::feed(std::string_view bytes) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t lf = bytes.find('\n'); lf != std::string_view::npos; lf = bytes.find('\n', start)) {
    rest_.append(bytes.substr(start, lf - start));
    lines.push_back(common::decode_utf8_lossy(rest_));
    rest_.clear();
    start = lf + 1;
  }
  rest_.append(bytes.substr(start));
  return lines;
}

LanLineHooks link_line_hooks(std::shared_ptr<PeerState> state, std::string link_id, std::uint64_t serial) {
  LanLineHooks hooks;
  hooks.letter = [state, link_id, serial](Letter letter) -> asio::awaitable<void> {
    co_await handle_letter(state, link_id, std::move(letter), serial);
  };
  hooks.line = [state, link_id] {
    state->links.with([&](auto& table) {
      if (auto it = table.find(link_id); it != table.end()) it->second.lastSeen = now_ms();
    });
  };
  hooks.presence = [state, link_id]() { return send_presence(state, link_id); };
  return hooks;
}

namespace {

// The reading half of one LAN channel: what the channel holds becomes
// lines that wait to be handled.
class LanReader {
 public:
  explicit LanReader(ssh::Channel& channel) : channel_(channel) {}

  // Takes in whatever the channel holds now, stopping once the unfinished
  // line passed the cap. True when a byte was read.
  bool drain() {
    ssh::SessionOwner& owner = channel_.owner();
    bool read = false;
    while (!buffer_.over_cap()) {
      const int n = ssh_channel_read_nonblocking(channel_.get(), chunk_.data(), chunk_.size(), 0);
      owner.after_call();
      if (n <= 0) break;
      // Reading may have queued a window adjustment for the pump to send.
      owner.kick();
      read = true;
      last_data = SteadyClock::now();
      for (auto& line : buffer_.feed(std::string_view(chunk_.data(), static_cast<std::size_t>(n))))
        lines.push_back(std::move(line));
    }
    return read;
  }
  bool over_cap() const { return buffer_.over_cap(); }

  std::deque<std::string> lines;
  SteadyClock::time_point last_data = SteadyClock::now();

 private:
  ssh::Channel& channel_;
  LanLineBuffer buffer_;
  std::array<char, 32768> chunk_;
};

// Writes all of `bytes`; the error is why the loop ends. While the other
// side's window is full, what it sends is taken in meanwhile: both sides
// may be writing a large letter at once, each waiting for the window the
// other gives back only as it reads.
asio::awaitable<std::expected<void, std::string_view>> write_reading(ssh::Channel& channel, std::string_view bytes,
                                                                     LanReader& reader) {
  ssh::SessionOwner& owner = channel.owner();
  while (!bytes.empty()) {
    if (owner.ended() || !ssh_channel_is_open(channel.get())) co_return std::unexpected(kLanWriteFailed);
    const std::uint64_t seen = owner.packets_in();
    const int n = ssh_channel_write(channel.get(), bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    owner.after_call();
    owner.kick();
    if (n < 0) co_return std::unexpected(kLanWriteFailed);
    bytes.remove_prefix(static_cast<std::size_t>(n));
    if (bytes.empty() || n > 0) continue;
    if (reader.drain()) continue;
    if (reader.over_cap()) co_return std::unexpected(kLanTooLarge);
    // The window adjustment arrives as a packet (unless this very call took it in).
    if (owner.packets_in() == seen) co_await owner.wait_activity();
  }
  co_return std::expected<void, std::string_view>{};
}

}  // namespace

asio::awaitable<LanLoopEnd> lan_line_loop(ssh::Channel& channel, QueueReceiver<Letter>& letters, StopReceiver stop,
                                          LanLineHooks hooks, LanTimings timings, std::deque<Letter>* first) {
  ssh::SessionOwner& owner = channel.owner();
  auto wake = std::make_shared<Doorbell>(owner.executor());
  letters.ring_on_change(wake);
  stop.ring_on_change(wake);
  asio::steady_timer tick(owner.executor());
  LanReader reader(channel);
  // Both ticks come at once when the loop starts.
  auto next_heartbeat = reader.last_data;
  auto next_presence = reader.last_data;
  std::array<char, 32768> chunk;

  auto end = [](std::string_view why) { return LanLoopEnd{std::string(why), std::nullopt}; };
  for (;;) {
    const std::uint64_t seen = owner.packets_in();
    // Whatever the channel holds now, and the lines taken in while writing.
    reader.drain();
    while (!reader.lines.empty()) {
      const std::string line = std::move(reader.lines.front());
      reader.lines.pop_front();
      if (auto letter = lan_letter_of(line)) co_await hooks.letter(std::move(*letter));
      if (hooks.line) hooks.line();
    }
    if (reader.over_cap()) co_return end(kLanTooLarge);
    // Extended data is not part of the stream; it is read only so it cannot fill the window.
    while (ssh_channel_read_nonblocking(channel.get(), chunk.data(), chunk.size(), 1) > 0) owner.kick();
    owner.after_call();
    if (owner.ended() || ssh_channel_is_eof(channel.get()) || ssh_channel_is_closed(channel.get()))
      co_return end(kLanClosed);

    while (first && !first->empty()) {
      auto written = co_await write_reading(channel, "L " + letter_text(first->front()) + "\n", reader);
      if (!written) co_return end(written.error());
      first->pop_front();
    }
    while (auto letter = letters.try_receive()) {
      auto written = co_await write_reading(channel, "L " + letter_text(*letter) + "\n", reader);
      if (!written) co_return LanLoopEnd{std::string(written.error()), std::move(*letter)};
    }
    if (letters.closed() || stop.raised() || stop.sender_gone()) co_return LanLoopEnd{};

    const auto now = SteadyClock::now();
    if (now >= next_heartbeat) {
      next_heartbeat += timings.heartbeat;
      if (auto written = co_await write_reading(channel, "H\n", reader); !written) co_return end(written.error());
      if (SteadyClock::now() - reader.last_data > timings.silence) co_return end(kLanSilent);
      continue;
    }
    if (now >= next_presence) {
      next_presence += timings.presence;
      if (hooks.presence) co_await hooks.presence();
      continue;
    }

    // Packets taken in while this loop was busy rang nobody.
    if (owner.packets_in() != seen || !reader.lines.empty()) continue;
    tick.expires_at(std::min(next_heartbeat, next_presence));
    tick.async_wait([wake](boost::system::error_code ec) {
      if (!ec) wake->ring();
    });
    owner.on_activity([wake](boost::system::error_code) { wake->ring(); });
    co_await wake->wait();
    tick.cancel();
  }
}

}  // namespace corvella::peer
