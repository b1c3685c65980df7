/*
 * Checks the path pane output takes to the page and what it touches on the way: the pending-input
 * mark, the pane's tail, the session log and the base64 events sent to the sink. Road wires these
 * parts together over a recording sink, so a test can push output, close the pane, and then look
 * at the events, the tail or the log file. Closing matters to the state: it drops the tail and
 * ends the log. Other tests drive the tails, the pending marks and the logs directly, and one
 * scans the source tree for code that bypasses the road.
 */
#include "panes/output_road.hpp"

#include "common/base64.hpp"
#include "common/json.hpp"
#include "fake_sink.hpp"
#include "panes/output_batching.hpp"
#include "support/source_files.hpp"
#include "support/temp_dir.hpp"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <vector>

namespace corvella::panes {
namespace {

namespace fs = std::filesystem;

// Members are built in the order they are declared, so the folder, the sink and the shared tables
// must stay above road, which is made from them.
struct Road {
  corvella::testing::TempDir temp{"corvella-panes-road"};
  fs::path dir = temp.path();
  testing::FakeSink sink;
  std::shared_ptr<PendingInput> pending = std::make_shared<PendingInput>();
  std::shared_ptr<PaneTails> tails = std::make_shared<PaneTails>();
  std::shared_ptr<SessionLogs> logs = std::make_shared<SessionLogs>(dir / "logs");
  OutputRoad road{sink, pending, tails, logs};
};

// Binary mode keeps line endings as written, so the log can be compared byte for byte. A file that
// cannot be opened reads as an empty string.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(OutputRoad, DataAndClosedEventsCarryTheirExactPayloads) {
  Road r;
  // The length is given because the literal starts with a zero byte. The bytes 00 FF split into
  // the six-bit groups 0, 15 and 60, which are A, P and 8, plus one pad.
  r.road.emit_pane_output("s1", std::string("\x00\xff", 2));
  r.road.emit_pane_closed("s1", "eof");
  const auto ev = r.sink.events();
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(ev[0].label, "main");
  EXPECT_EQ(ev[0].name, "ssh-data");
  EXPECT_EQ(ev[0].payload, R"({"sessionId":"s1","b64":"AP8="})");
  EXPECT_EQ(ev[1].name, "ssh-closed");
  EXPECT_EQ(ev[1].payload, R"({"sessionId":"s1","reason":"eof"})");
}

TEST(OutputRoad, OutputClearsThePendingMarkAndFeedsTheTail) {
  Road r;
  r.pending->mark_input_sent("s", "ls\r");
  r.road.emit_pane_output("s", "hello");
  EXPECT_FALSE(r.pending->input_unanswered_for("s"));
  EXPECT_EQ(r.tails->pane_output_total("s"), 5u);
  r.road.emit_pane_closed("s", "eof");
  // After a close the total reads 0 and the text is absent, not merely empty.
  EXPECT_EQ(r.tails->pane_output_total("s"), 0u);
  EXPECT_FALSE(r.tails->pane_tail_text("s", 10));
  r.road.emit_pane_output("s", "ab");
  EXPECT_EQ(r.tails->pane_output_total("s"), 2u);  // a new tail starts at 0
}

// However a producer batched its output, the page gets it whole, in order,
// in deliveries of at most kPageChunkBytes, and the tail counts it once.
TEST(OutputRoad, OutputReachesThePageInDeliveriesOfAtMostOneChunk) {
  constexpr std::size_t chunk = kPageChunkBytes;
  // The sizes sit on both sides of the chunk boundary. The last one, four chunks and 7 bytes, must
  // take five deliveries.
  for (const std::size_t size : {std::size_t{0}, std::size_t{1}, chunk - 1, chunk, chunk + 1, 4 * chunk + 7}) {
    SCOPED_TRACE(size);
    Road r;
    std::string bytes(size, '\0');
    // The pattern repeats only every 251 bytes, so pieces cut at other distances begin differently
    // and a lost or swapped one shows in the comparison.
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 7 % 251);
    r.road.emit_pane_output("s", bytes);
    std::string got;
    std::size_t deliveries = 0;
    for (const auto& ev : r.sink.events()) {
      ASSERT_EQ(ev.name, "ssh-data");
      const auto payload = boost::json::parse(ev.payload).as_object();
      const auto piece = base64::decode(payload.at("b64").as_string());
      ASSERT_TRUE(piece);
      EXPECT_LE(piece->size(), chunk);
      got += *piece;
      ++deliveries;
    }
    EXPECT_EQ(got, bytes);
    // This rounds up: chunk + 1 bytes give 2. Empty output still sends one event, hence the lower
    // bound of 1.
    EXPECT_EQ(deliveries, std::max<std::size_t>(1, (size + chunk - 1) / chunk));
    EXPECT_EQ(r.tails->pane_output_total("s"), size);
  }
}

// Pane output reaches the page by the road alone, so that every delivery
// keeps to kPageChunkBytes: a file that hands bytes to the page's pane
// listeners itself fails here until it goes by the road.
TEST(OutputRoad, IsTheOnlyWayPaneOutputReachesThePage) {
  const std::set<std::string> allowed = {
      "panes/output_road.hpp",  // the road: its event names and its one delivery
      "panes/output_road.cpp",
      "commands/events.hpp",   // the act itself
      "commands/events.cpp",
      "shell/event_hub.hpp",   // the batches it goes in
      "shell/event_hub.cpp",
      "shell/test_channel.cpp",  // synthetic output of the page's own benchmark, in chunks it chooses
  };
  std::vector<std::string> astray;
  corvella::testing::walk_src({".cpp", ".hpp"}, [&](const corvella::testing::SourceFile& f) {
    // This is a plain text search, so a mention in a comment counts too. The event name matches
    // only with its quotes.
    const bool emits =
        f.text.find("emit_bytes_to") != std::string::npos || f.text.find("\"ssh-data\"") != std::string::npos;
    if (emits && !allowed.contains(f.rel)) astray.push_back(f.rel);
  });
  EXPECT_TRUE(astray.empty()) << "first: " << (astray.empty() ? "" : astray.front());
}

TEST(PaneTails, KeepsTheLast256KiB) {
  PaneTails t;
  std::string big(300000, 'x');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
  t.append("p", big);
  EXPECT_EQ(t.pane_output_total("p"), 300000u);
  // Asking for far more than is kept returns just the kept bytes, while the total still counts all
  // 300000.
  EXPECT_EQ(*t.pane_tail_text("p", 1u << 30), big.substr(300000 - PaneTails::kKeep));
  // Small appends wrap around the ring.
  for (int i = 0; i < 100; ++i) t.append("p", "0123456789");
  big += std::string();
  for (int i = 0; i < 100; ++i) big += "0123456789";
  // The hundred appends bring big to 301000 bytes, so the expected tail starts 1000 bytes later
  // than before.
  EXPECT_EQ(*t.pane_tail_text("p", 1u << 30), big.substr(big.size() - PaneTails::kKeep));
  EXPECT_EQ(*t.pane_tail_text("p", 0), "");
  // Fifteen bytes are the last five of one append and the whole of the next.
  EXPECT_EQ(*t.pane_tail_text("p", 15), "567890123456789");
}

TEST(PaneTails, OutputSince) {
  PaneTails t;
  t.append("p", std::string(PaneTails::kKeep, 'a'));
  // Eight raw bytes, four of them the escape sequence. Totals and positions count raw bytes, while
  // the returned text is stripped.
  t.append("p", "\x1b[1mbold");
  const std::uint64_t total = PaneTails::kKeep + 8;
  auto same = t.pane_output_since("p", total);
  EXPECT_EQ(same->text, "");
  EXPECT_FALSE(same->dropped);
  EXPECT_EQ(same->total, total);
  // A position past the end is answered as nothing new, not as an error or as lost output.
  auto beyond = t.pane_output_since("p", total + 100);
  EXPECT_EQ(beyond->text, "");
  EXPECT_FALSE(beyond->dropped);
  auto recent = t.pane_output_since("p", total - 8);
  EXPECT_EQ(recent->text, "bold");
  // The eight later bytes pushed out the first eight, so a reader from 0 has missed some. Four of
  // the kept bytes are the escape sequence, hence kKeep - 4 below.
  auto old = t.pane_output_since("p", 0);
  EXPECT_TRUE(old->dropped);
  EXPECT_EQ(old->text.size(), PaneTails::kKeep - 4);  // the kept bytes, stripped
  EXPECT_FALSE(t.pane_output_since("q", 0));
}

TEST(PaneTails, ATailStartingInsideACharacterDecodesItAsReplacement) {
  PaneTails t;
  // The input is one byte over the limit, so C3 falls out and A9 is left alone at the front. It
  // decodes to U+FFFD, which is EF BF BD.
  t.append("p", "\xc3\xa9" + std::string(PaneTails::kKeep - 1, 'a'));  // the cut falls inside é
  const auto text = *t.pane_tail_text("p", 1u << 30);
  EXPECT_EQ(text.substr(0, 3), "\xef\xbf\xbd");
}

TEST(PendingInput, KeepsTheFirstMark) {
  PendingInput p;
  p.mark_input_sent("s", "a");
  const auto first = *p.input_unanswered_for("s");
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // The value read is the age of the mark. Had the second input replaced the mark, the age would
  // have started again near zero and fallen short of first plus 5 ms.
  p.mark_input_sent("s", "b");
  EXPECT_GE(*p.input_unanswered_for("s"), first + std::chrono::milliseconds(5));
}

TEST(SessionLog, TitleSanitising) {
  struct Case {
    const char* title;
    const char* clean;
  };
  // Each refused character becomes its own dash, so ": " gives two, and dashes at either end are
  // trimmed. Letters of other scripts stay. In the last case the literal is split because \xff
  // would otherwise take the b as another hex digit.
  const Case cases[] = {
      {"build: server", "build--server"},
      {"--my tab--", "my-tab"},
      {" -:!- ", ""},
      {"서버 로그", "서버-로그"},
      {"ログ_1", "ログ_1"},
      {"日本語", "日本語"},
      {"a\xff" "b", "a-b"},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitize_log_title(c.title), c.clean) << c.title;
}

TEST(SessionLog, ToggleWritesStrippedOutputAndClosesWithThePane) {
  Road r;
  // toggle answers with the file's path when it starts a log and with an empty optional when it
  // stops one.
  auto path = r.logs->toggle("s", "my: tab");
  ASSERT_TRUE(path) << path.error();
  ASSERT_TRUE(path->has_value());
  EXPECT_TRUE(path->value().ends_with("-my--tab.log"));
  EXPECT_TRUE(r.logs->is_session_logged("s"));
  r.road.emit_pane_output("s", "\x1b[31mred\x1b[0m\r\n");
  r.road.emit_pane_output("s", "\x1b[0m");  // strips to nothing
  r.road.emit_pane_closed("s", "eof");
  EXPECT_FALSE(r.logs->is_session_logged("s"));
  // The colours are gone and CRLF has become a single newline.
  EXPECT_EQ(read_file(path->value()), "\n===== Corvella log started =====\nred\n");

  auto again = r.logs->toggle("t", "-- --");
  ASSERT_TRUE(again && again->has_value());
  // Nothing of this title survives cleaning, so the name is the time alone with no trailing dash.
  // Only its length is compared, since the time varies.
  EXPECT_EQ(fs::path(again->value()).filename().string().size(), std::string("20250101-120000.log").size());
  auto off = r.logs->toggle("t", "x");
  ASSERT_TRUE(off);
  EXPECT_FALSE(off->has_value());
}

TEST(SessionLog, AFolderThatCannotBeMadeNamesTheFile) {
  Road r;
  fs::create_directories(r.dir);
  std::ofstream(r.dir / "blocker") << "file";
  // A regular file stands where a parent folder is needed, so making the folder fails with
  // ENOTDIR, 20 on Linux, even for root.
  SessionLogs logs(r.dir / "blocker" / "logs");
  auto res = logs.toggle("s", "t");
  ASSERT_FALSE(res);
  // Only the front of the message is compared, as the file name after the slash depends on the
  // time.
  EXPECT_TRUE(res.error().starts_with("open log " + (r.dir / "blocker" / "logs").string() + "/")) << res.error();
  EXPECT_NE(res.error().find("(os error 20)"), std::string::npos) << res.error();
  EXPECT_FALSE(logs.is_session_logged("s"));
}

}  // namespace
}  // namespace corvella::panes
