// Input held back per session while the daemon has not written what went
// before: random runs of sends and write reports on several sessions and
// windows, each checked against what must have gone out by then.

#include "daemon_link/input_windows.hpp"
#include "daemon_link/proto/frame.hpp"

#include <gtest/gtest.h>

#include <map>
#include <random>

namespace corvella::daemon_link {
namespace {

struct Wire {
  std::map<std::string, std::string> sent;  // per session, in order
  std::size_t largest = 0;
  bool up = true;
  InputWindows::Send send() {
    return [this](std::string_view session, std::string_view bytes) {
      if (!up) return false;
      sent[std::string(session)] += bytes;
      largest = std::max(largest, bytes.size());
      return true;
    };
  }
};

TEST(InputWindows, EachSessionKeepsAtMostItsWindowInFlightAndSendsEveryByteInOrder) {
  const std::vector<std::string> sessions{"a", "b", "c"};
  for (std::uint64_t window : {1u, 2u, 5u, 16u, 100u}) {
    for (unsigned seed = 0; seed < 40; ++seed) {
      SCOPED_TRACE("window " + std::to_string(window) + ", seed " + std::to_string(seed));
      std::mt19937 rng(seed);
      Wire wire;
      constexpr std::size_t kLimit = 64;
      InputWindows w(wire.send(), kLimit);
      w.set_window(window);
      std::map<std::string, std::string> typed;       // what each session was given
      std::map<std::string, std::uint64_t> reported;  // written, as the daemon said
      for (int step = 0; step < 300; ++step) {
        const auto& s = sessions[rng() % sessions.size()];
        if (rng() % 2) {
          std::string bytes(rng() % 12, '\0');
          for (auto& ch : bytes) ch = static_cast<char>(rng());
          const bool fits = w.queued(s) + bytes.size() <= kLimit;
          ASSERT_EQ(w.send(s, bytes), fits || bytes.empty());
          if (fits) typed[s] += bytes;
        } else {
          // The daemon reports at most what it was sent, in pieces.
          const auto out = wire.sent[s].size() - reported[s];
          const auto n = out == 0 ? 0 : 1 + rng() % out;
          reported[s] += n;
          w.written(s, n);
        }
        for (const auto& t : sessions) {
          const auto& out = wire.sent[t];
          ASSERT_EQ(out, typed[t].substr(0, out.size())) << "session " << t << ": bytes in order";
          ASSERT_LE(out.size() - reported[t], window) << "session " << t << ": at most a window in flight";
          ASSERT_EQ(out.size() + w.queued(t), typed[t].size()) << "session " << t << ": nothing lost";
          // Held back only by its own window, never by another session's.
          if (w.queued(t) > 0) ASSERT_EQ(out.size() - reported[t], window) << "session " << t;
        }
      }
      // The shells catch up: everything goes.
      for (int round = 0; round < 1000; ++round)
        for (const auto& s : sessions) {
          const auto n = wire.sent[s].size() - reported[s];
          reported[s] += n;
          w.written(s, n);
        }
      for (const auto& s : sessions) EXPECT_EQ(wire.sent[s], typed[s]) << "session " << s;
    }
  }
}

TEST(InputWindows, WithoutAWindowEveryByteGoesAtOnceInFramesTheDaemonTakes) {
  Wire wire;
  InputWindows w(wire.send(), 16);
  w.set_window(std::nullopt);  // a daemon that does not report what it wrote
  const std::string paste(kMaxFramePayload + 10, 'p');
  EXPECT_TRUE(w.send("s", paste));
  EXPECT_EQ(wire.sent["s"], paste) << "neither held back nor refused for the queue's limit";
  EXPECT_EQ(wire.largest, kMaxFramePayload);
  EXPECT_EQ(w.queued("s"), 0u);
}

TEST(InputWindows, AReportOfMoreThanWasSentFreesNoMoreThanWasSent) {
  Wire wire;
  InputWindows w(wire.send());
  w.set_window(4);
  EXPECT_TRUE(w.send("s", "0123456789"));
  EXPECT_EQ(wire.sent["s"], "0123");
  w.written("s", 1000);
  EXPECT_EQ(wire.sent["s"], "01234567");
  w.written("s", 1);
  EXPECT_EQ(wire.sent["s"], "012345678");
}

TEST(InputWindows, AForgottenSessionDropsWhatWaitedAndAnEndedLinkTakesNoMore) {
  Wire wire;
  InputWindows w(wire.send());
  w.set_window(2);
  EXPECT_TRUE(w.send("s", "abcdef"));
  w.forget("s");
  EXPECT_EQ(w.queued("s"), 0u);
  w.written("s", 2);
  EXPECT_EQ(wire.sent["s"], "ab") << "nothing of a closed session goes out after its close";

  wire.up = false;
  EXPECT_FALSE(w.send("t", "xyz"));
  EXPECT_EQ(w.queued("t"), 0u) << "the link is gone: nothing is kept for it";
}

}  // namespace
}  // namespace corvella::daemon_link
