// Short commands on a real sshd and on this PC: input, caps, the last error
// line, exit status, the limit; the setup probe's texts.

#include "ssh/live_connections.hpp"
#include "ssh/remote_command.hpp"
#include "ssh/sftp_fixture.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace corvella::ssh {
namespace {

using namespace testing;
using ::testing::AnyOf;
using ::testing::Eq;
using ::testing::StartsWith;
using namespace std::chrono_literals;

// Blank lines at the end are passed over and the line found is trimmed, a carriage return
// included. Text made only of white space gives an empty string.
TEST(LastErrorLine, Table) {
  const std::pair<const char*, const char*> cases[] = {
      {"warn\n\nreal error  \n\n", "real error"}, {"", ""}, {"\n \n\t\n", ""},
      {"one\r\ntwo\r\n", "two"},                  {"only", "only"},
  };
  for (const auto& [err, line] : cases) EXPECT_EQ(last_error_line(err), line) << err;
}

TEST(CappedOutput, CutsAtTheCapAndReplacesACutCharacter) {
  // The filler leaves room for one more byte, but "é" takes two in UTF-8, so the cut falls inside
  // it. The lone first byte turns into U+FFFD, three bytes long, and the text ends up two bytes
  // over the cap.
  std::string bytes(kCheckOutputCap - 1, 'x');
  bytes += "é tail";
  const std::string text = capped_output_text(bytes);
  EXPECT_EQ(text.substr(0, kCheckOutputCap - 1), std::string(kCheckOutputCap - 1, 'x'));
  EXPECT_EQ(text.substr(kCheckOutputCap - 1), "\xEF\xBF\xBD");
}

class RemoteCommandTest : public DialTest {
 protected:
  void SetUp() override {
    DialTest::SetUp();
    // The host key has to be known before dialling, or the connection is turned down. A failed
    // assertion in SetUp keeps the test body from running, so the tests can use connection_
    // without checking it.
    trust(server_);
    auto c = dial(params_for(server_));
    ASSERT_TRUE(c.has_value()) << c.error();
    connection_ = *c;
  }
  std::expected<RemoteCommandOutput, std::string> run(std::string command, std::string input = {},
                                                      std::chrono::milliseconds limit = kRemoteCommandLimit) {
    return rt_.run(run_remote_command(connection_, std::move(command), std::move(input), limit));
  }
  // Declared before connection_, so the test's hold on the connection is released before the sshd
  // is stopped.
  Sshd server_;
  SharedConnection connection_;
};

TEST_F(RemoteCommandTest, OutputStatusAndLastErrorLine) {
  struct Case {
    const char* command;
    std::string input;
    std::string out;
    std::optional<std::uint32_t> status;
    std::string stderr_line;
  };
  // A non-zero exit is still a result, not an error: "exit 3" gives a value with status 3. In the
  // last case the byte 0xFF is not valid UTF-8 and comes back as U+FFFD, with "ok" after it
  // intact.
  const Case cases[] = {
      {"cat", "round trip ✓\n", "round trip ✓\n", 0, ""},
      {"exit 3", "", "", 3, ""},
      {"printf 'warn\\n\\nreal error  \\n\\n' >&2; exit 1", "", "", 1, "real error"},
      {"printf '\\377ok'", "", "\xEF\xBF\xBDok", 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    auto r = run(c.command, c.input);
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(r->stdout_text, c.out);
    EXPECT_EQ(r->exit_status, c.status);
    EXPECT_EQ(r->stderr_line, c.stderr_line);
  }
}

TEST_F(RemoteCommandTest, KeepsCappedOutput) {
  auto r = run("head -c 300000 /dev/zero | tr '\\0' a; head -c 100000 /dev/zero | tr '\\0' b >&2; echo last >&2");
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_GE(r->stdout_text.size(), kCheckOutputCap);
  // The kept text may overshoot the cap, but by less than 64 KB, far short of keeping whatever
  // arrives.
  EXPECT_LT(r->stdout_text.size(), kCheckOutputCap + 65536);
  // The error stream was cut long before its last line.
  EXPECT_THAT(r->stderr_line, StartsWith("bbbb"));
  // The exit status is still reported although stdout ran past the cap.
  EXPECT_EQ(r->exit_status, 0u);
}

TEST_F(RemoteCommandTest, AHungCommandTimesOut) {
  auto r = run("sleep 600", {}, 1500ms);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "timed out");
}

TEST_F(RemoteCommandTest, AChannelGoneIsAnError) {
  // This kills the processes serving connections and leaves the listening sshd alone. Two error
  // texts are accepted below, since the loss may be noticed before or during the opening of the
  // channel.
  server_.drop_connections();
  auto r = run("echo never");
  ASSERT_FALSE(r.has_value());
  EXPECT_THAT(r.error(), AnyOf(Eq("connection closed"), StartsWith("open channel failed: ")));
}

class ProbeExecTest : public DialTest {
 protected:
  void SetUp() override {
    DialTest::SetUp();
    trust(server_);
    reach_.dial = options_;
    // Stands in for the saved servers: "mute" leads to a server that never greets, "srv" to the
    // real sshd, and other ids give an error that probe_exec must pass on unchanged.
    reach_.server_params = [this](std::string_view id) -> std::expected<config::ConnectParams, std::string> {
      if (id == "mute") return loopback_params(mute_.port());
      if (id != "srv") return std::unexpected(std::string("server not found"));
      return params_for(server_);
    };
    reach_.blocking = rt_.executor();
  }
  std::expected<std::string, std::string> probe(std::optional<std::string> server, std::string script,
                                                std::string shell = "sh", ProbeLimits limits = {}) {
    // No server, or an empty id, means the script runs on this machine.
    return rt_.run(probe_exec(reach_, std::move(server), std::move(script), std::move(shell), limits));
  }
  Sshd server_;
  MuteServer mute_;
  ServerReach reach_;
};

TEST_F(ProbeExecTest, RunsHereOrOnTheServer) {
  // The newline printed by id stays in, because the answer is compared untrimmed; the server case
  // adds its own "\n" for the same reason.
  const std::string here = sh_out("id -un");
  struct Case {
    std::optional<std::string> server;
    const char* shell;
    std::string answer;
  };
  const Case cases[] = {
      {std::nullopt, "sh", here},
      {std::string(), "sh", here},            // an empty id is this PC
      {std::nullopt, "PowerShell", here},     // any shell runs /bin/sh here
      {std::nullopt, "powershell", here},
      {std::string("srv"), "ignored", std::string(kTestUser) + "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shell);
    // The stderr text and the exit status 4 are there to be ignored: the probe's answer is stdout
    // alone, and a failing script is not an error.
    auto r = probe(c.server, "id -un; echo oops >&2; exit 4", c.shell);
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(*r, c.answer);
  }
}

TEST_F(ProbeExecTest, ErrorTexts) {
  auto unknown = probe(std::string("nope"), "true");
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error(), "server not found");

  // Only the server limit is shortened here; the local one is a separate field, used by the last
  // case.
  auto slow_server = probe(std::string("srv"), "sleep 600", "sh", {.server = 1500ms});
  ASSERT_FALSE(slow_server.has_value());
  EXPECT_EQ(slow_server.error(), "the server did not answer in time");

  // The limit covers the connection too: a server that never greets is
  // not answering either.
  auto mute_server = probe(std::string("mute"), "true", "sh", {.server = 1500ms});
  ASSERT_FALSE(mute_server.has_value());
  EXPECT_EQ(mute_server.error(), "the server did not answer in time");

  // The whole group goes at the limit, a background child included.
  auto slow_here = probe(std::nullopt, "sleep 600 & sleep 600", "sh", {.local = 1500ms});
  ASSERT_FALSE(slow_here.has_value());
  EXPECT_EQ(slow_here.error(), "the check did not finish in time");
}

TEST_F(ProbeExecTest, ServerAnswerIsCapped) {
  // Unlike run_remote_command, which may keep somewhat more, the probe's answer is cut to exactly
  // the cap. Each "z" is one byte, so the cut cannot split a character and no replacement is
  // added.
  auto r = probe(std::string("srv"), "head -c 200000 /dev/zero | tr '\\0' z");
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(*r, std::string(kCheckOutputCap, 'z'));
}

}  // namespace
}  // namespace corvella::ssh
