// Commands on a server over exec channels of a real sshd: input, both
// output streams under their caps, exit status, the deadline, and the
// saved-server road through a pane's live connection.

#include "ssh/dial_fixture.hpp"
#include "ssh/exec.hpp"
#include "ssh/live_connections.hpp"
#include "platform/process_tree.hpp"
#include "support/patience.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

namespace corvella::ssh {
namespace {

using namespace testing;
using ::testing::HasSubstr;

class ExecTest : public DialTest {
 protected:
  void SetUp() override {
    DialTest::SetUp();
    trust(server_);
    auto c = dial(params_for(server_));
    ASSERT_TRUE(c.has_value()) << c.error();
    connection_ = *c;
  }
  std::expected<ExecOutput, std::string> run(std::string command, ExecOptions options = {}) {
    return rt_.run(exec_command(connection_, std::move(command), std::move(options)));
  }
  ExecOptions with_input(std::string input) {
    ExecOptions o;
    o.input = std::move(input);
    return o;
  }

  Sshd server_;
  SharedConnection connection_;
};

TEST_F(ExecTest, InputOutputErrorsAndStatus) {
  struct Case {
    const char* command;
    std::string input;
    std::string out;
    std::string err;
    std::optional<std::uint32_t> status;
  };
  const Case cases[] = {
      {"cat", "round trip\n", "round trip\n", "", 0},
      {"cat", "", "", "", 0},  // end-of-file is sent for empty input too
      {"echo first >&2; echo last >&2; exit 3", "", "", "first\nlast\n", 3},
      {"wc -c", std::string(1 << 20, 'x'), "1048576\n", "", 0},
      // Prints a lot before reading its input: both directions must move.
      {"head -c 3000000 /dev/zero | tr '\\0' y; wc -c", std::string(3 << 20, 'z'), "", "", 0},
      // Answers and ends without reading what it is sent: its answer is
      // what comes back, however much of the input was still on its way.
      {"echo E no such link; exit 1", std::string(8 << 20, 'x'), "E no such link\n", "", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    auto r = run(c.command, with_input(c.input));
    ASSERT_TRUE(r.has_value()) << r.error();
    if (std::string_view(c.command).starts_with("head")) {
      EXPECT_GE(r->out.size(), 65536u);  // capped, the count at the end dropped with the rest
    } else {
      EXPECT_EQ(r->out, c.out);
    }
    EXPECT_EQ(r->err, c.err);
    EXPECT_EQ(r->exit_status, c.status);
  }
}

TEST_F(ExecTest, CapsKeepWholeMessagesWhileUnderTheMark) {
  ExecOptions o;
  o.stdout_cap = 65536;
  o.stderr_cap = 16384;
  auto r = run("head -c 200000 /dev/zero; head -c 100000 /dev/zero >&2; echo done >&2", o);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_GE(r->out.size(), 65536u);
  EXPECT_LT(r->out.size(), 65536u + 32768u);
  EXPECT_GE(r->err.size(), 16384u);
  EXPECT_LT(r->err.size(), 16384u + 32768u);
  EXPECT_EQ(r->exit_status, 0u);
}

// Whether a process whose command line is exactly `args` (NUL-separated)
// is running; the test's sshd runs its commands on this machine.
bool running(const std::string& args) {
  for (const auto& p : platform::list_processes()) {
    if (p.state == 'Z') continue;
    // A process that ends while its line is read reads as empty (a stream
    // iterator would throw "No such process" instead).
    if (ssh::testing::read_text("/proc/" + std::to_string(p.pid) + "/cmdline") == args) return true;
  }
  return false;
}

TEST_F(ExecTest, DeadlineStopsTheCommandAndTheConnectionGoesOn) {
  // A length no other process uses, so the check below finds this one.
  const std::string length = "600." + std::to_string(::getpid());
  ExecOptions o;
  o.deadline = Clock::now() + std::chrono::milliseconds(300);
  auto hung = run("sleep " + length, o);
  ASSERT_FALSE(hung.has_value());
  EXPECT_EQ(hung.error(), "timed out");
  EXPECT_TRUE(corvella::testing::eventually([&] { return !running("sleep" + std::string(1, '\0') + length + '\0'); }))
      << "the command outlived its deadline on the server";
  auto after = run("echo still here");
  ASSERT_TRUE(after.has_value()) << after.error();
  EXPECT_EQ(after->out, "still here\n");
}

TEST_F(ExecTest, InputLeftOpenAndStopAtEndOfOutput) {
  ExecOptions o;
  o.close_input = false;
  o.stop_at_eof = true;
  // The output ends while the command still waits for input that never
  // comes; reading stops at the end of output all the same.
  auto r = run("echo ready; exec 1>&- 2>&-; read line", o);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->out, "ready\n");
}

TEST_F(ExecTest, ClosedConnectionAnswersSo) {
  connection_->owner()->stop();
  ASSERT_TRUE(corvella::testing::eventually([&] { return !connection_->alive(); }));
  auto r = run("true");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "connection closed");
}

TEST_F(ExecTest, ServerExecBorrowsThePanesConnectionElseDials) {
  ServerReach reach;
  reach.dial = options_;
  reach.blocking = rt_.executor();
  int lookups = 0;
  reach.server_params = [&](std::string_view id) -> std::expected<config::ConnectParams, std::string> {
    ++lookups;
    if (id == "saved") return params_for(server_);
    return std::unexpected(std::string("server not found"));
  };
  register_live_connection("live", connection_);
  const auto live = rt_.run(server_exec(reach, "live", "printf '%s' \"$SSH_CONNECTION\" | wc -w; printf '\\377'"));
  ASSERT_TRUE(live.has_value()) << live.error();
  EXPECT_EQ(*live, "4\n\xEF\xBF\xBD");  // invalid UTF-8 replaced
  EXPECT_EQ(lookups, 0);

  const auto dialled = rt_.run(server_exec(reach, "saved", "echo fresh"));
  ASSERT_TRUE(dialled.has_value()) << dialled.error();
  EXPECT_EQ(*dialled, "fresh\n");
  EXPECT_EQ(lookups, 1);

  const auto missing = rt_.run(server_exec(reach, "gone", "echo never"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "server not found");
}

}  // namespace
}  // namespace corvella::ssh
