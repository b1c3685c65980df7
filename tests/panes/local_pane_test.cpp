#include "pane_fixture.hpp"
#include "panes/local_connect.hpp"
#include "platform/process_tree.hpp"
#include "support/param_name.hpp"
#include "support/patience.hpp"
#include "support/temp_dir.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <gtest/gtest.h>

#include <fcntl.h>

#include <cstring>
#include <fstream>
#include <random>
#include <thread>

namespace corvella::panes {
namespace {

namespace fs = std::filesystem;
using corvella::testing::param_name;
using testing::PaneFixture;

std::string open_shell(PaneFixture& f, const std::string& shell, LocalParams params = {}) {
  params.shell = shell;
  LocalConnectDeps deps;
  auto fut = boost::asio::co_spawn(f.io, local_connect(f.rt, deps, params), boost::asio::use_future);
  auto id = fut.get();
  EXPECT_TRUE(id) << id.error();
  return id.value_or("");
}

void type(PaneFixture& f, const std::string& id, const std::string& line) {
  auto r = f.rt.manager->send_input(id, line);
  ASSERT_TRUE(r) << r.error();
}

// The text of a command line whose output differs from its echo, so a
// marker is found in the output only.
std::string marker_cmd(const std::string& a, const std::string& b) { return "printf '%s%s' '" + a + "' '" + b + "'"; }

std::string random_file(const fs::path& path, std::size_t size, unsigned seed) {
  std::mt19937_64 gen(seed);
  std::string data(size, '\0');
  for (std::size_t i = 0; i + 8 <= size; i += 8) {
    const auto v = gen();
    std::memcpy(data.data() + i, &v, 8);
  }
  std::ofstream(path, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
  return data;
}

struct FloodCase {
  const char* shell;
  std::size_t bytes;
  bool ack;
};

class Flood : public ::testing::TestWithParam<FloodCase> {};

TEST_P(Flood, ArrivesWholeAndInOrder) {
  const auto c = GetParam();
  // Declared first, so it outlasts the shell that reads from it.
  const corvella::testing::TempDir temp{"corvella-panes-flood"};
  PaneFixture f;
  f.auto_ack = c.ack;
  const fs::path file = temp.path() / "payload";
  const std::string sent = random_file(file, c.bytes, static_cast<unsigned>(c.bytes));
  const std::string id = open_shell(f, c.shell);
  ASSERT_FALSE(id.empty());
  // Raw mode keeps the bytes as they are (no LF -> CR LF); the markers frame
  // the payload apart from prompts and echo.
  type(f, id,
       "stty raw -echo; " + marker_cmd("<<FLOOD-", "START>>") + "; cat " + file.string() + "; " +
           marker_cmd("<<FLOOD-", "END>>") + "; exit\r");
  ASSERT_TRUE(f.wait_closed(id, std::chrono::seconds(300)));
  EXPECT_EQ(f.reason_of(id), "eof");
  const std::string got = f.output_of(id);
  const auto start = got.find("<<FLOOD-START>>");
  const auto end = got.rfind("<<FLOOD-END>>");
  ASSERT_NE(start, std::string::npos);
  ASSERT_NE(end, std::string::npos);
  const std::string payload = got.substr(start + 15, end - start - 15);
  ASSERT_EQ(payload.size(), sent.size());
  EXPECT_TRUE(payload == sent);
  EXPECT_FALSE(f.rt.manager->is_live(id));
  EXPECT_EQ(f.rt.manager->send_input(id, "x").error(), "no such session");
}

INSTANTIATE_TEST_SUITE_P(RealShells, Flood,
                         ::testing::Values(FloodCase{"/bin/bash", 256u << 20, true},
                                           FloodCase{"/bin/dash", 256u << 20, true},
                                           // Unacknowledged: one silent wait per 4 MiB, then on.
                                           FloodCase{"/bin/bash", 12u << 20, false},
                                           FloodCase{"/bin/dash", 12u << 20, false}),
                         [](const auto& info) {
                           const auto& c = info.param;
                           return param_name(std::string(c.shell) + " " + std::to_string(c.bytes >> 20) +
                                             "MiB " + (c.ack ? "acked" : "unacked"));
                         });

// Without acknowledgements the pump stops at the high-water mark and stays
// there (its silent wait is longer than any test); each acknowledgement
// lets it go on to the next mark, and the payload arrives whole.
TEST(UnacknowledgedFlood, PausesAtTheHighWaterMarkUntilAcknowledged) {
  const FlowLimits limits{.high = 256 * 1024, .low = 64 * 1024, .silence = std::chrono::hours(1)};
  const corvella::testing::TempDir temp{"corvella-panes-paused"};
  PaneFixture f(limits);
  f.auto_ack = false;
  const std::size_t size = 2u << 20;
  const fs::path file = temp.path() / "payload";
  const std::string sent = random_file(file, size, 7);
  LocalParams params;
  params.shell = "/bin/sh";
  auto opened = open_local_pane(f.rt, params, current_pane_host());
  ASSERT_TRUE(opened) << opened.error();
  const std::string id = opened->session_id;
  const std::shared_ptr<PaneFlow> flow = opened->flow;
  f.rt.manager->register_pane(id, std::move(opened->input), std::move(opened->flow));
  // However the test ends, the pump is not left waiting for an hour.
  const std::unique_ptr<PaneFlow, void (*)(PaneFlow*)> release(
      flow.get(), [](PaneFlow* p) { p->acknowledge(UINT64_MAX); });
  type(f, id,
       "stty raw -echo; " + marker_cmd("<<FLOOD-", "START>>") + "; cat " + file.string() + "; " +
           marker_cmd("<<FLOOD-", "END>>") + "; exit\r");

  const auto received = [&] {
    std::size_t n = 0;
    f.sink.wait_until([&](auto&) {
      n = f.output[id].size();
      return true;
    });
    return n;
  };
  const auto closed = [&] { return !f.reason_of(id).empty(); };
  std::size_t acked = 0;
  int pauses = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
  while (!closed() && std::chrono::steady_clock::now() < deadline) {
    // Paused: the pump waits, and all it delivered has reached the page.
    const auto pending = flow->unacked();
    if (flow->waiting() != 1 || pending < limits.high ||
        received() - acked != static_cast<std::size_t>(pending)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      continue;
    }
    ++pauses;
    // It stopped at the mark: at most one batch past it, and the end of
    // the payload not yet out while part of the payload is still to come
    // (the payload's last batch may carry the end marker with it).
    EXPECT_LT(pending, limits.high + static_cast<std::int64_t>(kPumpBatchBytes));
    const std::string so_far = f.output_of(id);
    const auto started = so_far.find("<<FLOOD-START>>");
    if (started == std::string::npos || so_far.size() - started - std::strlen("<<FLOOD-START>>") < size)
      EXPECT_EQ(so_far.find("<<FLOOD-END>>"), std::string::npos);
    EXPECT_EQ(flow->waiting(), 1u);
    EXPECT_EQ(received() - acked, static_cast<std::size_t>(pending)) << "nothing more while it waits";
    acked += static_cast<std::size_t>(pending);
    f.rt.manager->ack(id, static_cast<std::uint64_t>(pending));
  }
  ASSERT_TRUE(f.wait_closed(id));
  // A pause for every mark's worth of output, each ended by its
  // acknowledgement alone.
  EXPECT_GE(pauses, static_cast<int>(size / (limits.high + kPumpBatchBytes)));
  const std::string got = f.output_of(id);
  const auto start = got.find("<<FLOOD-START>>");
  const auto end = got.rfind("<<FLOOD-END>>");
  ASSERT_NE(start, std::string::npos);
  ASSERT_NE(end, std::string::npos);
  EXPECT_TRUE(got.substr(start + 15, end - start - 15) == sent);
}

bool has_tagged_process(const std::string& id) {
  const std::string tag = std::string(kSessionVar) + "=" + id;
  for (const auto& p : platform::list_processes()) {
    if (p.state == 'Z') continue;
    std::ifstream in("/proc/" + std::to_string(p.pid) + "/environ", std::ios::binary);
    std::string env((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::size_t pos = 0;
    while (pos < env.size()) {
      const auto end = env.find('\0', pos);
      if (env.compare(pos, (end == std::string::npos ? env.size() : end) - pos, tag) == 0) return true;
      if (end == std::string::npos) break;
      pos = end + 1;
    }
  }
  return false;
}

int tagged_sleeps(const std::string& id) {
  int n = 0;
  const std::string tag = std::string(kSessionVar) + "=" + id;
  for (const auto& p : platform::list_processes()) {
    std::ifstream comm("/proc/" + std::to_string(p.pid) + "/comm");
    std::string name;
    std::getline(comm, name);
    if (name != "sleep" || p.state == 'Z') continue;
    std::ifstream in("/proc/" + std::to_string(p.pid) + "/environ", std::ios::binary);
    std::string env((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (env.find(tag + '\0') != std::string::npos) ++n;
  }
  return n;
}

struct KillCase {
  const char* name;
  const char* shell;
  const char* line;
  int sleeps;
};

class KillTree : public ::testing::TestWithParam<KillCase> {};

TEST_P(KillTree, NothingIsLeftAfterDisconnect) {
  const auto c = GetParam();
  PaneFixture f;
  const std::string id = open_shell(f, c.shell);
  ASSERT_FALSE(id.empty());
  type(f, id, std::string(c.line) + "\r");
  corvella::testing::eventually([&] { return tagged_sleeps(id) >= c.sleeps; });
  ASSERT_EQ(tagged_sleeps(id), c.sleeps);
  f.rt.manager->disconnect(id);
  ASSERT_TRUE(f.wait_closed(id));
  EXPECT_EQ(f.reason_of(id), "disconnected");
  // Every process of the tree has been sent SIGKILL by now, but one that
  // the shell no longer parents (the orphan) dies when the scheduler next
  // runs it, which a loaded machine can put off past the close. One that
  // escaped the signal stays, and fails this after the wait.
  EXPECT_TRUE(corvella::testing::eventually([&] { return !has_tagged_process(id); }));
  EXPECT_FALSE(f.rt.pids->has_pane_pid(id));
}

INSTANTIATE_TEST_SUITE_P(ProcessTrees, KillTree,
                         ::testing::Values(KillCase{"bash_grandchildren", "/bin/bash",
                                                    "sh -c 'sleep 1000 & sleep 1000'", 2},
                                           KillCase{"bash_background_job", "/bin/bash", "sleep 1000 &", 1},
                                           KillCase{"bash_orphan", "/bin/bash", "(sleep 1000 &)", 1},
                                           KillCase{"dash_orphan", "/bin/dash", "(sleep 1000 &)", 1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LocalPane, EnvironmentFolderSizeAndResize) {
  PaneFixture f;
  LocalParams p;
  p.cwd = "/tmp";
  p.cols = 70000;  // cut to 16 bits: 4464
  p.rows = 30;
  p.env = {{"  TERM ", "dumb-test"}, {"  ", "skipped"}, {"PANE_X", "1"}};
  const std::string id = open_shell(f, "/bin/bash", p);
  type(f, id, "echo \"[$TERM|$COLORTERM|$PANE_X|$PWD|$(stty size)|${CORVELLA_SESSION}]\"\r");
  EXPECT_TRUE(f.wait_output(id, "[dumb-test|truecolor|1|/tmp|30 4464|" + id + "]")) << f.output_of(id);
  ASSERT_TRUE(f.rt.manager->resize(id, 100, 40));
  type(f, id, "echo \"<$(stty size)>\"\r");
  EXPECT_TRUE(f.wait_output(id, "<40 100>")) << f.output_of(id);
  ASSERT_TRUE(f.rt.pids->has_pane_pid(id));
  type(f, id, "exit\r");
  ASSERT_TRUE(f.wait_closed(id));
  EXPECT_EQ(f.reason_of(id), "eof");
}

TEST(LocalPane, StartupLineIsTypedBeforeTheShellReads) {
  PaneFixture f;
  LocalParams p;
  p.startup = "echo started-$((6*7)); exit";
  const std::string id = open_shell(f, "/bin/dash", p);
  ASSERT_TRUE(f.wait_closed(id));
  EXPECT_NE(f.output_of(id).find("started-42"), std::string::npos);
}

TEST(LocalPane, ASpawnFailureNamesTheShell) {
  PaneFixture f;
  LocalParams p;
  p.shell = "no-such-shell -l";
  auto fut = boost::asio::co_spawn(f.io, local_connect(f.rt, {}, p), boost::asio::use_future);
  auto id = fut.get();
  ASSERT_FALSE(id);
  EXPECT_EQ(id.error(), "spawn 'no-such-shell -l' failed: No such file or directory (os error 2)");
}

TEST(LocalPane, AShellThatEndsBeforeRegistrationIsDropped) {
  PaneFixture f;
  LocalParams p;
  p.shell = "/bin/true";
  auto opened = open_local_pane(f.rt, p, current_pane_host());
  ASSERT_TRUE(opened);
  ASSERT_TRUE(f.wait_closed(opened->session_id));
  // forget_pane runs right after the event; give it its moment, which a
  // loaded machine can stretch past the two seconds this once allowed.
  corvella::testing::eventually([&] {
    f.rt.manager->register_pane(opened->session_id, opened->input, opened->flow);
    if (!f.rt.manager->is_live(opened->session_id)) return true;
    f.rt.manager->disconnect(opened->session_id);
    return false;
  });
  EXPECT_FALSE(f.rt.manager->is_live(opened->session_id));
}

TEST(LocalPane, AdminSettingsGate) {
  PaneFixture f;
  LocalConnectDeps deps;
  deps.settings = [] { return std::expected<PaneSettings, std::string>(PaneSettings{false, false}); };
  LocalParams p;
  p.admin = true;
  auto fut = boost::asio::co_spawn(f.io, local_connect(f.rt, deps, p), boost::asio::use_future);
  EXPECT_EQ(fut.get().error(), "administrator panes are switched off in Settings");
}

// A terminal whose output and failure the test decides.
class FakeTerminal : public LocalTerminal {
 public:
  explicit FakeTerminal(std::vector<std::expected<std::string, std::string>> script) : script_(std::move(script)) {}
  std::expected<std::size_t, std::string> read(char* buf, std::size_t len) override {
    if (next_ >= script_.size()) return 0;
    auto& step = script_[next_++];
    if (!step) return std::unexpected(step.error());
    std::memcpy(buf, step->data(), std::min(len, step->size()));
    return std::min(len, step->size());
  }
  std::expected<void, std::string> write_all(std::string_view) override { return {}; }
  void resize(std::uint16_t, std::uint16_t) override {}
  void close() override {}
  std::optional<pid_t> child_pid() const override { return std::nullopt; }
  void kill_tree() override { killed = true; }
  void wait_child() override {}
  std::atomic<bool> killed{false};

 private:
  std::vector<std::expected<std::string, std::string>> script_;
  std::size_t next_ = 0;
};

TEST(LocalPane, EndReasons) {
  struct Case {
    std::vector<std::expected<std::string, std::string>> script;
    const char* reason;
  };
  const Case cases[] = {
      {{std::string("hello"), std::unexpected(std::string("Input/output error"))}, "closed"},
      {{std::string("hello")}, "eof"},
  };
  for (const auto& c : cases) {
    PaneFixture f;
    auto term = std::make_shared<FakeTerminal>(c.script);
    auto opened = start_local_pane(f.rt, {"fake", term, std::nullopt});
    f.rt.manager->register_pane(opened.session_id, std::move(opened.input), opened.flow);
    ASSERT_TRUE(f.wait_closed("fake"));
    EXPECT_EQ(f.reason_of("fake"), c.reason);
    EXPECT_EQ(f.output_of("fake"), "hello");
    EXPECT_FALSE(term->killed);  // an ended stream is waited for, never killed
    // The last batch comes before the end.
    const auto ev = f.sink.events();
    EXPECT_EQ(ev.back().name, "ssh-closed");
  }
}

}  // namespace
}  // namespace corvella::panes
