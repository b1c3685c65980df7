#include "peer/transport/lan_lines.hpp"

#include "common/unicode.hpp"
#include "peer/incoming.hpp"
#include "peer/remote/presence.hpp"
#include "peer/transport/letters.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/json/parse.hpp>

#include <algorithm>
#include <array>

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

asio::awaitable<LanLoopEnd> lan_line_loop(ssh::Channel& channel, QueueReceiver<Letter>& letters, StopReceiver stop,
                                          LanLineHooks hooks, LanTimings timings) {
  ssh::SessionOwner& owner = channel.owner();
  auto wake = std::make_shared<Doorbell>(owner.executor());
  letters.ring_on_change(wake);
  stop.ring_on_change(wake);
  asio::steady_timer tick(owner.executor());
  LanLineBuffer buffer;
  auto last_data = SteadyClock::now();
  // Both ticks come at once when the loop starts.
  auto next_heartbeat = last_data;
  auto next_presence = last_data;
  std::array<char, 32768> chunk;

  auto end = [](std::string_view why) { return LanLoopEnd{std::string(why), std::nullopt}; };
  for (;;) {
    const std::uint64_t seen = owner.packets_in();
    // Whatever the channel holds now.
    for (;;) {
      const int n = ssh_channel_read_nonblocking(channel.get(), chunk.data(), chunk.size(), 0);
      owner.after_call();
      if (n <= 0) break;
      // Reading may have queued a window adjustment for the pump to send.
      owner.kick();
      last_data = SteadyClock::now();
      for (auto& line : buffer.feed(std::string_view(chunk.data(), static_cast<std::size_t>(n)))) {
        if (auto letter = lan_letter_of(line)) co_await hooks.letter(std::move(*letter));
        if (hooks.line) hooks.line();
      }
      if (buffer.over_cap()) co_return end(kLanTooLarge);
    }
    // Extended data is not part of the stream; it is read only so it cannot fill the window.
    while (ssh_channel_read_nonblocking(channel.get(), chunk.data(), chunk.size(), 1) > 0) owner.kick();
    owner.after_call();
    if (owner.ended() || ssh_channel_is_eof(channel.get()) || ssh_channel_is_closed(channel.get()))
      co_return end(kLanClosed);

    while (auto letter = letters.try_receive()) {
      auto written = co_await ssh::write_all(channel, "L " + letter_text(*letter) + "\n");
      if (!written) co_return LanLoopEnd{std::string(kLanWriteFailed), std::move(*letter)};
    }
    if (letters.closed() || stop.raised() || stop.sender_gone()) co_return LanLoopEnd{};

    const auto now = SteadyClock::now();
    if (now >= next_heartbeat) {
      next_heartbeat += timings.heartbeat;
      if (!co_await ssh::write_all(channel, "H\n")) co_return end(kLanWriteFailed);
      if (SteadyClock::now() - last_data > timings.silence) co_return end(kLanSilent);
      continue;
    }
    if (now >= next_presence) {
      next_presence += timings.presence;
      if (hooks.presence) co_await hooks.presence();
      continue;
    }

    // Packets taken in while this loop was busy rang nobody.
    if (owner.packets_in() != seen) continue;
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
