#pragma once
// The LAN connection between two linked PCs is one session channel of
// lines in each direction: "L " and a letter's compact JSON, or "H" as a
// heartbeat. Both sides run the same loop over it: letters out from the
// link's queue, letters in to the dispatcher, heartbeats, and the end when
// the other side goes quiet or away.

#include "peer/peer_state.hpp"
#include "ssh/channel.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvella::peer {

// An unfinished line may grow to this; one byte more ends the channel.
inline constexpr std::size_t kLanLineCap = 75'497'472;

inline constexpr std::string_view kLanClosed = "lan: closed";
inline constexpr std::string_view kLanSilent = "lan: silent";
inline constexpr std::string_view kLanTooLarge = "lan: letter too large";
inline constexpr std::string_view kLanWriteFailed = "lan: write failed";

// The letter a line carries: "L " and exactly one JSON value (white space
// around it allowed); nothing for every other line.
std::optional<Letter> lan_letter_of(std::string_view line);

// Cuts received bytes into lines at LF, each decoded as UTF-8 with every
// bad sequence replaced.
class LanLineBuffer {
 public:
  // The lines completed by `bytes`, in order.
  std::vector<std::string> feed(std::string_view bytes);
  // The unfinished rest has grown past the cap.
  bool over_cap() const { return rest_.size() > kLanLineCap; }

 private:
  std::string rest_;
};

struct LanTimings {
  std::chrono::milliseconds heartbeat{15000};
  std::chrono::milliseconds presence{10000};
  std::chrono::milliseconds silence{45000};
};

// What one side does with what the loop sees.
struct LanLineHooks {
  std::function<boost::asio::awaitable<void>(Letter)> letter;  // awaited before the next line
  std::function<void()> line;                                  // every complete line
  std::function<boost::asio::awaitable<void>()> presence;      // each presence tick (may be empty)
};

// A link's hooks: letters to the dispatcher as delivered by LAN channel
// `serial` (0 on the guest's side), every line stamps the link as heard,
// and each presence tick sends this PC's presence.
LanLineHooks link_line_hooks(std::shared_ptr<PeerState> state, std::string link_id, std::uint64_t serial);

struct LanLoopEnd {
  std::optional<std::string> reason;  // none: stopped, or the letter queue closed
  std::optional<Letter> unsent;       // the letter whose write failed
};

// Runs on the channel's owner strand until the channel ends, `stop` is
// raised or dropped, or `letters` closes. Letters in `first` go before the
// queue's, each leaving it once written.
boost::asio::awaitable<LanLoopEnd> lan_line_loop(ssh::Channel& channel, QueueReceiver<Letter>& letters,
                                                 StopReceiver stop, LanLineHooks hooks, LanTimings timings = {},
                                                 std::deque<Letter>* first = nullptr);

}  // namespace corvella::peer
