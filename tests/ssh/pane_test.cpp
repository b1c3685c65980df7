// SSH panes against sshd: start-up text typed into a real shell, output on
// the pane road, the ends of a pane, flow control that pauses only the
// pane's own reads, and local port forwards with half-close.

#include "common/base64.hpp"
#include "panes/fake_sink.hpp"
#include "panes/panes.hpp"
#include "ssh/dial_fixture.hpp"
#include "ssh/live_connections.hpp"
#include "ssh/ssh_pane.hpp"
#include "support/patience.hpp"

#include <boost/json/parse.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace corvella::ssh {
namespace {

using namespace testing;
using panes::testing::FakeSink;
using panes::testing::SentEvent;
using ::testing::HasSubstr;
using ::testing::StartsWith;

std::string field(const SentEvent& e, const char* key) {
  return std::string(boost::json::parse(e.payload).as_object().at(key).as_string());
}

// The pane's output in `events`, decoded.
std::string output_of(const std::vector<SentEvent>& events, const std::string& id) {
  std::string out;
  for (const auto& e : events)
    if (e.name == "ssh-data" && field(e, "sessionId") == id) out += *base64::decode(field(e, "b64"));
  return out;
}

std::optional<std::string> end_of(const std::vector<SentEvent>& events, const std::string& id) {
  for (const auto& e : events)
    if (e.name == "ssh-closed" && field(e, "sessionId") == id) return field(e, "reason");
  return std::nullopt;
}

class PaneTest : public DialTest {
 protected:
  void SetUp() override {
    DialTest::SetUp();
    services_ = panes::make_pane_services(sink_, dir_, rt_.executor(), rt_.executor());
    trust(server_);
  }
  void TearDown() override {
    for (const auto& id : services_->runtime.manager->pane_ids()) services_->runtime.manager->disconnect(id);
    // The panes' tasks emit into sink_, which goes before the base's runtime.
    rt_.stop();
    DialTest::TearDown();
  }

  SshPaneDeps deps() {
    SshPaneDeps d;
    d.runtime = services_->runtime;
    d.dial = options_;
    d.secrets = [this](std::string_view account) -> std::expected<std::optional<std::string>, std::string> {
      lookups_.emplace_back(account);
      if (account == "saved") return std::optional<std::string>(kTestPassword);
      return std::optional<std::string>();
    };
    return d;
  }

  std::expected<std::string, std::string> open(const config::ConnectParams& p) {
    return rt_.run(open_ssh_pane(deps(), p));
  }
  std::string output(const std::string& id) { return output_of(sink_.events(), id); }
  bool wait_output(const std::string& id, const std::string& text) {
    return sink_.wait_until(
        [&](const auto& events) { return output_of(events, id).find(text) != std::string::npos; });
  }
  std::optional<std::string> wait_end(const std::string& id) {
    std::optional<std::string> reason;
    sink_.wait_until([&](const auto& events) { return (reason = end_of(events, id)).has_value(); });
    return reason;
  }
  void type(const std::string& id, const std::string& text) {
    ASSERT_TRUE(services_->runtime.manager->send_input(id, text));
  }

  Sshd server_;
  FakeSink sink_;
  std::shared_ptr<panes::PaneServices> services_;
  std::vector<std::string> lookups_;
};

TEST_F(PaneTest, StartupTextRunsInTheShellAndExitEndsWithEof) {
  auto p = params_for(server_);
  p.env = {{"GREETING", "it's here"}};
  p.cwd = "/tmp";
  p.startup = "echo \"$GREETING in $(pwd) $((6*7))\"";
  auto id = open(p);
  ASSERT_TRUE(id) << id.error();
  EXPECT_EQ(id->size(), 36u);
  ASSERT_TRUE(wait_output(*id, "it's here in /tmp 42"));

  type(*id, "printf 'last words'; exit\n");
  EXPECT_EQ(wait_end(*id), "eof");
  const auto events = sink_.events();
  // The last output comes before the end, and nothing after it.
  EXPECT_THAT(output_of(events, *id), HasSubstr("last words"));
  EXPECT_EQ(events.back().name, "ssh-closed");
  // The pane is forgotten right after its end is announced.
  corvella::testing::eventually([&] { return !services_->runtime.manager->is_live(*id); });
  EXPECT_FALSE(services_->runtime.manager->is_live(*id));
}

TEST_F(PaneTest, DisconnectEndsThePaneAndLetsTheConnectionGo) {
  auto p = params_for(server_);
  p.server_id = "srv";
  auto id = open(p);
  ASSERT_TRUE(id) << id.error();
  ASSERT_NE(find_live_connection("srv"), nullptr);
  services_->runtime.manager->disconnect(*id);
  EXPECT_EQ(wait_end(*id), "disconnected");
  corvella::testing::eventually([&] { return !find_live_connection("srv"); });
  EXPECT_EQ(find_live_connection("srv"), nullptr);
}

TEST_F(PaneTest, SecretsComeFromTheStoreOnlyWhenMissing) {
  auto p = params_for(server_);
  p.server_id = "saved";
  p.password.reset();
  auto id = open(p);
  ASSERT_TRUE(id) << id.error();
  EXPECT_EQ(lookups_, std::vector<std::string>{"saved"});

  lookups_.clear();
  p.auth = "Password";  // not exactly "password": nothing is looked up
  auto refused = open(p);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "unsupported auth method: Password");
  EXPECT_TRUE(lookups_.empty());
}

TEST_F(PaneTest, StandardErrorShowsLikeOutput) {
  auto p = params_for(server_);
  p.startup = "echo to-stderr >&2";
  auto id = open(p);
  ASSERT_TRUE(id) << id.error();
  EXPECT_TRUE(wait_output(*id, "to-stderr"));
}

TEST_F(PaneTest, UnacknowledgedOutputPausesOnlyThisPane) {
  // The silence that lets a held pane go on must outlast everything below up
  // to the last size check, another pane's connection included, however
  // slow the machine; the acknowledgements at the end end the wait.
  services_->runtime.flow_limits = {
      .high = 256 * 1024, .low = 64 * 1024, .silence = std::chrono::minutes(10)};
  auto p = params_for(server_);
  p.startup = "head -c 3000000 /dev/zero | tr '\\0' x; echo; echo flood-done";
  auto flooded = open(p);
  ASSERT_TRUE(flooded) << flooded.error();
  // The reader stops after the flush that crossed the mark...
  ASSERT_TRUE(sink_.wait_until([&](const auto& events) { return output_of(events, *flooded).size() >= 256 * 1024; }));
  std::size_t paused_at = output(*flooded).size();
  for (int i = 0; i < 50; ++i) {  // until a flush in flight has landed
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const std::size_t now = output(*flooded).size();
    if (now == paused_at) break;
    paused_at = now;
  }
  EXPECT_LT(paused_at, 1'000'000u);

  // ...while another pane on the same runtime goes on.
  auto other = open(params_for(server_));
  ASSERT_TRUE(other) << other.error();
  type(*other, "echo other-pane-$((1+1))\n");
  EXPECT_TRUE(wait_output(*other, "other-pane-2"));
  EXPECT_EQ(output(*flooded).size(), paused_at);

  // Acknowledging lets it finish.
  corvella::testing::eventually([&] {
    services_->runtime.manager->ack(*flooded, 1 << 30);
    return output(*flooded).find("flood-done") != std::string::npos;
  });
  EXPECT_THAT(output(*flooded), HasSubstr("flood-done"));
}

// Typed input that cannot be sent ends the pane with the reason and why.
// After its first output the reader waits for an acknowledgement that only
// the test gives, so it hears of the dropped connection from the writer.
TEST_F(PaneTest, InputThatCannotBeSentEndsThePaneSayingWhy) {
  services_->runtime.flow_limits = {.high = 1, .low = 1, .silence = std::chrono::minutes(10)};
  auto p = params_for(server_);
  p.startup = "echo ready";
  auto id = open(p);
  ASSERT_TRUE(id) << id.error();
  ASSERT_TRUE(sink_.wait_until([&](const auto& events) { return !output_of(events, *id).empty(); }));

  server_.drop_connections();
  // Typing is taken until the writer, failing to send, lets go of its queue.
  bool refused = false;
  for (int i = 0; i < 1200 && !refused; ++i) {
    refused = !services_->runtime.manager->send_input(*id, "x");
    if (!refused) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(refused);
  EXPECT_FALSE(end_of(sink_.events(), *id));  // the reader is still held back

  services_->runtime.manager->ack(*id, 1 << 30);
  const auto reason = wait_end(*id);
  ASSERT_TRUE(reason);
  EXPECT_THAT(*reason, StartsWith("send failed: "));
}

TEST_F(PaneTest, AFloodDoesNotStormTheServerWithRekeys) {
  // Re-keying is for a GiB or an hour: a few MiB in, the client has sent
  // little more than window adjustments.
  auto p = params_for(server_);
  p.server_id = "flood";
  p.startup = "head -c 8000000 /dev/zero | tr '\\0' y; echo; echo flood-done";
  auto id = open(p);
  ASSERT_TRUE(id) << id.error();
  auto connection = find_live_connection("flood");
  ASSERT_NE(connection, nullptr);
  corvella::testing::eventually([&] {
    services_->runtime.manager->ack(*id, 1 << 30);
    return output(*id).find("flood-done") != std::string::npos;
  });
  ASSERT_THAT(output(*id), HasSubstr("flood-done"));
  auto sent = rt_.run(connection->run<std::uint64_t>(
      [](SessionOwner& owner) -> boost::asio::awaitable<std::expected<std::uint64_t, std::string>> {
        co_return owner.packets_out();
      }));
  ASSERT_TRUE(sent) << sent.error();
  // Sign-in and shell take under ten packets and 8 MB about a dozen window
  // adjustments; each re-key would add three.
  EXPECT_LT(*sent, 24u);
}

// A one-shot TCP server: reads until the client half-closes, answers
// "pong:" + what it read, then closes.
class PongServer {
 public:
  PongServer() {
    const LoopbackListener l = listen_loopback();
    fd_ = l.fd;
    port_ = l.port;
    thread_ = std::thread([this] {
      const int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      std::string got;
      char buf[4096];
      ssize_t n;
      while ((n = ::read(c, buf, sizeof buf)) > 0) got.append(buf, static_cast<std::size_t>(n));
      const std::string answer = "pong:" + got;
      [[maybe_unused]] auto w = ::write(c, answer.data(), answer.size());
      ::close(c);
    });
  }
  ~PongServer() {
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  std::uint16_t port() const { return port_; }

 private:
  int fd_;
  std::uint16_t port_;
  std::thread thread_;
};

// Connects to 127.0.0.1:port, sends `text`, half-closes, reads to the end.
std::string exchange(std::uint16_t port, const std::string& text) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return "connect failed";
  }
  [[maybe_unused]] auto w = ::write(fd, text.data(), text.size());
  ::shutdown(fd, SHUT_WR);
  std::string got;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) got.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  return got;
}

TEST_F(PaneTest, ForwardCarriesDataBothWaysWithHalfClose) {
  PongServer pong;
  const std::uint16_t local = free_port();
  auto p = params_for(server_);
  p.forwards = {{local, "127.0.0.1", pong.port()}, {local, "127.0.0.1", pong.port()}};
  auto id = open(p);
  ASSERT_TRUE(id) << id.error();
  const std::string bound = fmt::format("\x1b[90m[forward] localhost:{} \u2192 127.0.0.1:{}\x1b[0m\r\n", local, pong.port());
  ASSERT_TRUE(wait_output(*id, bound));
  // The second forward of the same port cannot bind.
  ASSERT_TRUE(wait_output(*id, fmt::format("\x1b[90m[forward] localhost:{} FAILED: ", local)));

  // A payload bigger than one buffer, to cross several reads both ways.
  const std::string ping(100'000, 'p');
  EXPECT_EQ(exchange(local, ping), "pong:" + ping);

  // Closing the pane closes the listener.
  services_->runtime.manager->disconnect(*id);
  wait_end(*id);
  corvella::testing::eventually([&] { return !port_open(local); });
  EXPECT_FALSE(port_open(local));
}

}  // namespace
}  // namespace corvella::ssh
