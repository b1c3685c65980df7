// corvella-daemon as its clients see it over the socket: how it starts,
// how attaching and replaying behave, and that neither a silent nor a
// vanished client can freeze a shell.

#include "daemon_link/daemon_env.hpp"

#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace corvella::daemon_link {
namespace {

using namespace std::chrono_literals;
using testing::RawClient;

class DaemonProtocol : public testing::DaemonEnv {
 protected:
  void SetUp() override {
    DaemonEnv::SetUp();
    char* argv[] = {const_cast<char*>(testing::kDaemonExe.c_str()), const_cast<char*>("--autostart"),
                    nullptr};
    pid_t starter;
    ASSERT_EQ(::posix_spawn(&starter, argv[0], nullptr, nullptr, argv, environ), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(starter, &status, 0), starter);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    starter_ = starter;
  }

  RawClient client() {
    auto c = RawClient::connect(socket());
    EXPECT_TRUE(c.has_value());
    return std::move(*c);
  }

  // Opens a shell; answers its session id and shell pid.
  std::pair<std::string, pid_t> open(RawClient& c, std::optional<std::string> startup = std::nullopt) {
    op::Open o;
    o.req = "req-1";
    o.shell = "/bin/sh";
    o.startup = std::move(startup);
    EXPECT_TRUE(c.send_op("", o));
    auto ev = c.next_event();
    EXPECT_TRUE(ev && std::holds_alternative<event::Opened>(ev->second));
    if (!ev || !std::holds_alternative<event::Opened>(ev->second)) return {"", -1};
    const auto& opened = std::get<event::Opened>(ev->second);
    EXPECT_EQ(ev->first, "");
    EXPECT_EQ(opened.req, "req-1");
    remember_shell(static_cast<pid_t>(opened.pid.value_or(0)));
    return {opened.id, static_cast<pid_t>(opened.pid.value_or(0))};
  }

  // Output of `id` until `needle` has been seen; all of it.
  static std::string read_until(RawClient& c, const std::string& id, const std::string& needle,
                                std::size_t* largest_frame = nullptr) {
    std::string out;
    const auto end = std::chrono::steady_clock::now() + 60s;
    while (out.find(needle) == std::string::npos && std::chrono::steady_clock::now() < end) {
      auto f = c.next(1s);
      if (!f || !f->is(FrameType::output) || f->session_id != id) continue;
      if (largest_frame) *largest_frame = std::max(*largest_frame, f->payload.size());
      out += f->payload;
    }
    return out;
  }

  static std::vector<SessionInfo> list(RawClient& c) {
    c.send_op("", op::List{});
    for (;;) {
      auto ev = c.next_event();
      if (!ev) return {};
      if (auto* s = std::get_if<event::Sessions>(&ev->second)) return s->sessions;
    }
  }

  // A shell that writes 200 MB and then touches `done`, on a greeted
  // client: the daemon's pid, its resident size before (KiB), the session.
  std::tuple<pid_t, long, std::string> open_flood(RawClient& c, const std::filesystem::path& done) {
    const pid_t daemon = c.hello().value_or(-1);
    const long before = testing::resident_kib(daemon);
    auto opened = open(c, "head -c 200000000 /dev/zero; touch " + done.string());
    return {daemon, before, opened.first};
  }

  pid_t starter_ = -1;
};

TEST_F(DaemonProtocol, StartsDetachedAndGreetsWithItsOwnPid) {
  auto c = client();
  const auto pid = c.hello();
  ASSERT_TRUE(pid.has_value());
  EXPECT_NE(*pid, starter_) << "the pid reported is the detached daemon's, not its starter's";
  EXPECT_NE(::getsid(*pid), ::getsid(0)) << "it left our session";
  EXPECT_EQ(std::filesystem::read_symlink("/proc/" + std::to_string(*pid) + "/fd/0"), "/dev/null");
  EXPECT_EQ(std::filesystem::read_symlink("/proc/" + std::to_string(*pid) + "/cwd"), "/");
}

TEST_F(DaemonProtocol, AttachReplaysFromTheAskedPositionAndReplacesTheEarlierClient) {
  auto a = client();
  auto [id, pid] = open(a, "echo fir''st-mark");
  const std::string seen_by_a = read_until(a, id, "first-mark");

  // Another client takes the session over with everything replayed.
  auto b = client();
  b.send_op(id, op::Attach{std::nullopt});
  auto ev = b.next_event();
  ASSERT_TRUE(ev.has_value());
  ASSERT_TRUE(std::holds_alternative<event::Attached>(ev->second));
  const auto attached = std::get<event::Attached>(ev->second);
  EXPECT_EQ(ev->first, id);
  EXPECT_EQ(attached.from, 0u);
  EXPECT_FALSE(attached.lost);
  EXPECT_EQ(attached.pid, static_cast<std::uint32_t>(pid));
  std::string replay;
  while (replay.size() < attached.position) {
    auto f = b.next();
    ASSERT_TRUE(f.has_value());
    if (f->is(FrameType::output)) replay += f->payload;
  }
  EXPECT_EQ(replay.substr(0, seen_by_a.size()), seen_by_a);

  // New output goes to the new client only.
  b.send(FrameType::input, id, "echo sec''ond-mark\r");
  read_until(b, id, "second-mark");
  // The prompt the shell printed after the first mark may have reached the
  // first client before the takeover; nothing written after it (the echo
  // of the line, its result) does.
  std::string stray;
  const auto quiet_until = std::chrono::steady_clock::now() + 1500ms;
  while (std::chrono::steady_clock::now() < quiet_until)
    if (auto f = a.next(100ms); f && f->is(FrameType::output)) stray += f->payload;
  EXPECT_EQ(stray.find("ond-mark"), std::string::npos)
      << "the replaced client gets no more output: " << stray;

  // Attaching again on the same connection doubles nothing.
  b.send_op(id, op::Attach{attached.position + 1'000'000});
  ev = b.next_event();
  ASSERT_TRUE(ev && std::holds_alternative<event::Attached>(ev->second));
  EXPECT_EQ(std::get<event::Attached>(ev->second).from, std::get<event::Attached>(ev->second).position)
      << "a count past the end is clamped";
  b.send(FrameType::input, id, "echo thi''rd-mark\r");
  std::string after = read_until(b, id, "third-mark");
  b.send(FrameType::input, id, "echo fou''rth-mark\r");
  after += read_until(b, id, "fourth-mark");
  std::size_t count = 0;
  for (auto at = after.find("third-mark"); at != std::string::npos; at = after.find("third-mark", at + 1))
    ++count;
  EXPECT_EQ(count, 1u);

  b.send_op("not-a-session", op::Attach{5});
  ev = b.next_event();
  ASSERT_TRUE(ev.has_value());
  EXPECT_EQ(ev->first, "not-a-session");
  ASSERT_TRUE(std::holds_alternative<event::Error>(ev->second));
  EXPECT_EQ(std::get<event::Error>(ev->second).message, "no such session");
}

TEST_F(DaemonProtocol, ASilentOrVanishedClientNeverFreezesTheShell) {
  const auto done = root_ / "flood-done";
  const auto before_open = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point opened;
  {
    auto c = client();
    // Never acknowledged, then read to the end: output keeps coming, in
    // frames of at most 64 KiB.
    auto [id, pid] = open(c, "head -c 12000000 /dev/zero | tr '\\0' y; echo; echo flo''od-end");
    opened = std::chrono::steady_clock::now();
    std::size_t largest = 0;
    const std::string out = read_until(c, id, "flood-end", &largest);
    EXPECT_NE(out.find("flood-end"), std::string::npos);
    EXPECT_LE(largest, 65536u);
    EXPECT_GT(largest, 0u);

    // Typed while attached, then the client goes away without a word.
    c.send(FrameType::input, id,
           "sleep 1; head -c 12000000 /dev/zero | tr '\\0' z; touch " + done.string() + "\r");
  }
  EXPECT_TRUE(testing::eventually([&] { return std::filesystem::exists(done); }, 60s));
  auto other = client();
  const auto before_list = std::chrono::steady_clock::now();
  const auto sessions = list(other);
  const auto listed = std::chrono::steady_clock::now();
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_FALSE(sessions[0].attached);
  // The session started between sending "open" and its answer and was
  // measured between sending "list" and its answer, on the same clock; the
  // typed `sleep 1` alone makes the lower bound at least 1.
  const auto whole_secs = [](auto d) {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(d).count());
  };
  EXPECT_GE(sessions[0].age_secs, whole_secs(before_list - opened));
  EXPECT_LE(sessions[0].age_secs, whole_secs(listed - before_open));
}

TEST_F(DaemonProtocol, AClientThatDoesNotReadHoldsTheShellBackWithoutPilingUpOutput) {
  const auto done = root_ / "flood-done";
  auto c = client();
  [[maybe_unused]] auto [daemon, before, id] = open_flood(c, done);
  // Nothing is read from here on; the daemon must neither buffer the flood
  // without bound nor let the shell finish it.
  std::this_thread::sleep_for(4s);
  EXPECT_FALSE(std::filesystem::exists(done));
#if !defined(__SANITIZE_ADDRESS__)
  // The ring and one flow-control window are held; a daemon that kept
  // sending would have grown by several windows by now. (An address-
  // sanitized daemon keeps freed memory in quarantine, so its size says
  // nothing.)
  EXPECT_LT(testing::resident_kib(daemon) - before, 24 * 1024) << "KiB grown while the client did not read";
#endif
  c.send_op(id, op::Detach{});
  EXPECT_TRUE(testing::eventually([&] { return std::filesystem::exists(done); }, 120s))
      << "once detached the shell runs on";
}

TEST_F(DaemonProtocol, AcknowledgingPastWhatWasSentNeitherPilesUpOutputNorSpoilsLaterFlow) {
  const auto done = root_ / "flood-done";
  auto c = client();
  [[maybe_unused]] auto [daemon, before, id] = open_flood(c, done);
  // Nothing is read, yet every few milliseconds the client claims far more
  // than the daemon has ever sent: once past what was sent, then again.
  const auto until = std::chrono::steady_clock::now() + 4s;
  while (std::chrono::steady_clock::now() < until) {
    ASSERT_TRUE(c.send_op(id, op::Ack{std::uint64_t{1} << 40}));
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_FALSE(std::filesystem::exists(done)) << "the shell was held back";
#if !defined(__SANITIZE_ADDRESS__)
  EXPECT_LT(testing::resident_kib(daemon) - before, 24 * 1024) << "KiB grown while the client did not read";
#endif
  // From here the client reads and acknowledges what it got: the flood
  // flows to its end, all of it.
  std::uint64_t got = 0;
  const auto end = std::chrono::steady_clock::now() + 120s;
  while (!std::filesystem::exists(done) && std::chrono::steady_clock::now() < end) {
    auto f = c.next(1s);
    if (!f || !f->is(FrameType::output) || f->session_id != id) continue;
    got += f->payload.size();
    c.send_op(id, op::Ack{f->payload.size()});
  }
  EXPECT_TRUE(std::filesystem::exists(done)) << "later flow was stalled; " << got << " bytes read";
}

TEST_F(DaemonProtocol, InputPastTheBoundIsRefusedAndWhatWasTakenIsReportedWrittenInFull) {
  const auto ready = root_ / "ready";
  const auto go = root_ / "go";
  const auto got = root_ / "got";
  auto c = client();
  ASSERT_TRUE(c.send_op("", op::Hello{2}));
  auto hello = c.next_event();
  ASSERT_TRUE(hello && std::holds_alternative<event::Hello>(hello->second));
  const auto& greeting = std::get<event::Hello>(hello->second);
  ASSERT_TRUE(greeting.input_window.has_value()) << "the daemon says how much input may be on its way";
  const pid_t daemon = static_cast<pid_t>(greeting.pid);
  auto [id, pid] = open(c, "stty raw -echo -iexten; touch " + ready.string() + "; until [ -e " + go.string() +
                               " ]; do sleep 0.05; done; cat > " + got.string());
  ASSERT_TRUE(testing::eventually([&] { return std::filesystem::exists(ready); }, 60s));
  const long before = testing::resident_kib(daemon);

  // A client that takes no notice of the window: the daemon reads all of
  // it (so the connection's other messages are never held up) and keeps a
  // bounded part.
  constexpr std::size_t kChunk = 64 * 1024;
  constexpr std::size_t kChunks = 512;  // 32 MiB
  // Each frame is its number over and over, so that the shell's reading
  // shows which frames it got, whole or not, and in which order.
  const auto frame_bytes = [](std::size_t i) {
    char line[16];
    std::snprintf(line, sizeof line, "%07zu\n", i);
    std::string out;
    while (out.size() < kChunk) out.append(line, 8);
    return out;
  };
  for (std::size_t i = 0; i < kChunks; ++i) ASSERT_TRUE(c.send(FrameType::input, id, frame_bytes(i)));
#if !defined(__SANITIZE_ADDRESS__)
  // (A sanitized daemon keeps the refused frames it freed in quarantine.)
  EXPECT_LT(testing::resident_kib(daemon) - before, 24 * 1024)
      << "KiB the daemon grew by for input its shell does not read";
#else
  (void)before;
#endif
  std::ofstream(go).put('\n');

  // Every frame is answered: refused with an error, or written whole and
  // reported so.
  std::size_t refused = 0;
  std::uint64_t written = 0;
  const auto answered = [&] { return refused * kChunk + written == kChunks * kChunk; };
  const auto end = std::chrono::steady_clock::now() + 120s;
  while (!answered() && std::chrono::steady_clock::now() < end) {
    auto ev = c.next_event(5s);
    if (!ev) continue;
    if (auto* e = std::get_if<event::Error>(&ev->second)) {
      EXPECT_EQ(ev->first, id);
      EXPECT_EQ(e->message, kInputRefused);
      ++refused;
    } else if (auto* w = std::get_if<event::InputWritten>(&ev->second)) {
      EXPECT_EQ(ev->first, id);
      written += w->bytes;
    }
  }
  EXPECT_GT(refused, 0u) << "the flood was refused past the bound";
  EXPECT_TRUE(answered()) << refused << " frames refused, " << written << " bytes written";
  EXPECT_TRUE(testing::eventually([&] { return std::filesystem::file_size(got) == written; }, 60s));
  std::ifstream in(got, std::ios::binary);
  const std::string read((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_EQ(read.size() % kChunk, 0u);
  std::optional<std::size_t> last;
  for (std::size_t pos = 0; pos < read.size(); pos += kChunk) {
    const std::size_t i = std::stoul(read.substr(pos, 7));
    ASSERT_TRUE(i < kChunks && (!last || i > *last)) << "frame " << i << " after " << last.value_or(0);
    ASSERT_TRUE(read.compare(pos, kChunk, frame_bytes(i)) == 0) << "frame " << i << " whole";
    last = i;
  }
}

TEST_F(DaemonProtocol, AnOpenThatCannotStartAnswersAnErrorForItsRequest) {
  auto c = client();
  op::Open o;
  o.req = "bad-1";
  o.shell = "/bin/sh";
  o.cwd = (root_ / "no-such-folder").string();
  c.send_op("", o);
  auto ev = c.next_event();
  ASSERT_TRUE(ev && std::holds_alternative<event::Error>(ev->second));
  const auto& err = std::get<event::Error>(ev->second);
  EXPECT_EQ(err.req, "bad-1");
  EXPECT_EQ(err.message.rfind("spawn '/bin/sh' failed: ", 0), 0u) << err.message;
  EXPECT_TRUE(list(c).empty());
}

TEST_F(DaemonProtocol, AFolderNameThatIsNotUtf8IsListedByItsBytesWithTheOtherSessions) {
  const std::string odd = "caf\xe9";
  std::filesystem::create_directory(root_ / odd);
  auto c = client();
  auto [plain_id, plain_pid] = open(c);
  auto [odd_id, odd_pid] = open(c, "cd \"" + root_.string() + "/$(printf 'caf\\351')\" && echo cd-d''one");
  ASSERT_NE(read_until(c, odd_id, "cd-done").find("cd-done"), std::string::npos);
  const auto sessions = list(c);
  ASSERT_EQ(sessions.size(), 2u) << "one odd folder hides no session";
  EXPECT_EQ(sessions[0].id, plain_id);
  EXPECT_EQ(sessions[1].id, odd_id);
  EXPECT_EQ(sessions[1].cwd, root_.string() + "/caf\xe9");
}

TEST_F(DaemonProtocol, AnAttachForAnIdThatGrewTooLongWhenRepairedIsStillAnswered) {
  auto c = client();
  // 255 bytes that are not UTF-8 are read as 255 U+FFFD, three bytes each.
  const std::string id(255, '\xff');
  ASSERT_TRUE(c.send_op(id, op::Attach{}));
  auto ev = c.next_event();
  ASSERT_TRUE(ev.has_value()) << "the error is answered, not dropped";
  ASSERT_TRUE(std::holds_alternative<event::Error>(ev->second));
  EXPECT_EQ(std::get<event::Error>(ev->second).message, "no such session");
  std::string repaired;
  for (int i = 0; i < 85; ++i) repaired += "\uFFFD";
  EXPECT_EQ(ev->first, repaired) << "as much of the id as a frame holds, cut between characters";
}

TEST_F(DaemonProtocol, ASecondAttachAskingForOutputThisConnectionNeverGotReportsItLost) {
  auto a = client();
  auto [id, pid] = open(a, "echo fir''st-mark");
  read_until(a, id, "first-mark");

  // `b` takes the session over from the current end: what came before was
  // never sent to it.
  auto b = client();
  b.send_op(id, op::Attach{1'000'000'000});
  auto ev = b.next_event();
  ASSERT_TRUE(ev && std::holds_alternative<event::Attached>(ev->second));
  const auto first = std::get<event::Attached>(ev->second);
  EXPECT_GT(first.from, 0u);
  EXPECT_FALSE(first.lost);
  b.send(FrameType::input, id, "echo sec''ond-mark\r");
  read_until(b, id, "second-mark");

  const auto attach_again = [&](std::optional<std::uint64_t> since) {
    b.send_op(id, op::Attach{since});
    auto again = b.next_event();
    EXPECT_TRUE(again && std::holds_alternative<event::Attached>(again->second));
    return again ? std::get<event::Attached>(again->second) : event::Attached{};
  };
  // Asking from its own start again: everything since was sent to it once.
  auto second = attach_again(first.from);
  EXPECT_EQ(second.from, second.position);
  EXPECT_FALSE(second.lost);
  // Asking from the shell's start: the bytes before `first.from` never
  // reach this connection, and the answer says so.
  for (auto since : {std::optional<std::uint64_t>(0), std::optional<std::uint64_t>()}) {
    auto older = attach_again(since);
    EXPECT_EQ(older.from, older.position);
    EXPECT_TRUE(older.lost) << (since ? "since 0" : "since null");
  }
}

TEST_F(DaemonProtocol, DetachLeavesTheShellRunningForTheNextAttach) {
  auto a = client();
  auto [id, pid] = open(a);
  a.send_op(id, op::Detach{});
  a.send(FrameType::input, id, "echo while-det''ached\r");
  // Output the shell wrote before the detach (its first prompt) may still
  // be on its way; nothing written after it (the echo of the line, its
  // result) reaches this connection.
  std::string stray;
  const auto quiet_until = std::chrono::steady_clock::now() + 1500ms;
  while (std::chrono::steady_clock::now() < quiet_until)
    if (auto f = a.next(100ms); f && f->is(FrameType::output)) stray += f->payload;
  EXPECT_EQ(stray.find("while-det"), std::string::npos) << stray;
  auto sessions = list(a);
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_FALSE(sessions[0].attached);
  a.send_op(id, op::Attach{0});
  EXPECT_NE(read_until(a, id, "while-detached").find("while-detached"), std::string::npos);
  EXPECT_FALSE(testing::process_gone(pid));
}

}  // namespace
}  // namespace corvella::daemon_link
