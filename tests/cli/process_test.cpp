// The real tool against a stand-in for the program's socket: the bytes it
// sends, its exit codes, its retries while the socket is missing, and a
// reader that goes away mid-request.

#include "support/build_paths.hpp"
#include "support/shown_output.hpp"

#include <gtest/gtest.h>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

namespace {

namespace fs = std::filesystem;

// What one finished run of the tool left behind, read back by Tool::run() once the process is
// gone. A normal end gives its own exit status, while death by a signal shows as 128 plus the
// signal number, so a SIGPIPE death would be 141 and can't be mistaken for a plain failure with 1.
struct RunResult {
  int code;
  std::string out;
  std::string err;
};

// A file that can't be opened reads as an empty string, so a missing output file looks the same as
// a silent tool.
std::string slurp(const fs::path& p) {
  std::ifstream in(p);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A listener at `path` that serves each connection with `serve` (given the
// accepted fd); runs until destroyed.
class StandIn {
 public:
  // Binding and listening happen on the caller's thread before the worker starts, so a client can
  // connect as soon as the constructor returns; it waits in the backlog until accept() takes it.
  // The path must not exist yet, or bind() fails. The thread is assigned last, when the descriptor
  // and the callback it uses are already set.
  StandIn(fs::path path, std::function<void(int)> serve) : serve_(std::move(serve)) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, path.c_str());
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(::listen(fd_, 8), 0);
    thread_ = std::thread([this] {
      for (;;) {
        // Connections are served one after another, so one StandIn can answer several runs of the
        // tool. A failing accept() ends the thread, which is how the destructor stops it.
        const int c = ::accept(fd_, nullptr, nullptr);
        if (c < 0) return;
        // The callback runs on the worker thread and only borrows the descriptor. The close after
        // it is what the tool sees as end of stream.
        serve_(c);
        ::close(c);
      }
    });
  }
  // shutdown() wakes a thread blocked in accept(); without it join() could wait forever. The join
  // also lets a running callback finish, so whatever a test captures by reference must be declared
  // before its StandIn.
  ~StandIn() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    // The socket file stays on disk after this, so a second StandIn at the same path needs it
    // removed first.
    thread_.join();
  }

 private:
  int fd_;
  std::function<void(int)> serve_;
  std::thread thread_;
};

// Reads byte by byte so that nothing after the line feed is consumed. The line feed is kept in the
// result; end of stream or an error returns what came so far, possibly nothing.
std::string read_line(int fd) {
  std::string line;
  char c;
  while (::read(fd, &c, 1) == 1) {
    line.push_back(c);
    if (c == '\n') break;
  }
  return line;
}

struct Tool : ::testing::Test {
  fs::path dir;
  fs::path sock;
  // mkdtemp() writes the generated name into its argument, hence a local array and not a literal.
  // The socket is only a path here: nothing exists at it until a StandIn binds.
  Tool() {
    char tmpl[] = "/tmp/corvella-cli-XXXXXX";
    dir = ::mkdtemp(tmpl);
    sock = dir / "agent.sock";
  }
  ~Tool() override { fs::remove_all(dir); }

  // Runs the tool through the shell inside the test's directory and blocks until it ends. The
  // arguments go in unquoted, so the shell splits them into words: "prompt b -" arrives as three.
  // Each run overwrites the files of the one before.
  RunResult run(const std::string& args, const std::string& stdin_text = "") {
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // the tool opens it.
    std::ofstream(dir / "in") << stdin_text;
    const std::string cmd =
        "cd '" + dir.string() + "' && CORVELLA_SOCKET='" + sock.string() + "' CORVELLA_SESSION=sess-1 '" +
        (corvella::testing::bin_dir() / "corvella").string() + "' " + args + " < in > out 2> err";
    const int status = std::system(cmd.c_str());
    return RunResult{WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), slurp(dir / "out"),
                     slurp(dir / "err")};
  }
};

TEST_F(Tool, SendsOneSortedLineAndPrintsTheReply) {
  std::string got;
  StandIn server(sock, [&](int fd) {
    got = read_line(fd);
    const std::string reply =
        "{\"ok\":true,\"panes\":[{\"name\":\"빌드\",\"state\":\"idle\",\"sessionId\":\"abcdef123\",\"cwd\":"
        "\"/w\"}]}\n";
    (void)::write(fd, reply.data(), reply.size());
  });
  const auto r = run("list");
  EXPECT_EQ(r.code, 0);
  // The "from" value is the session that run() puts in the environment. The callback stores the
  // line before it replies, so it is complete once the tool has exited.
  EXPECT_EQ(got, "{\"budget\":30,\"from\":\"sess-1\",\"op\":\"list\"}\n");
  EXPECT_EQ(r.out, "빌드                   idle      abcdef12  /w\n");
  EXPECT_EQ(r.err, "");
}

// A linked PC's name for its tab that would retitle the window, clear the
// screen and turn what follows around reaches the terminal the real tool
// prints into shown by name, in list and whoami, as text and as --json.
TEST_F(Tool, AHostileNameDoesNotActOnTheTerminal) {
  using corvella::testing::first_hidden;
  for (const auto& [command, full] : {std::pair{"list", corvella::testing::kFullList},
                                      std::pair{"whoami", corvella::testing::kFullWhoami}}) {
    const boost::json::value reply =
        corvella::testing::with_every_string(boost::json::parse(full), corvella::testing::kHostileName);
    StandIn server(sock, [&](int fd) {
      read_line(fd);
      const std::string line = boost::json::serialize(reply) + "\n";
      (void)::write(fd, line.data(), line.size());
    });
    // The same StandIn answers both runs of a command, first as text and then as JSON.
    for (const std::string flags : {"", " --json"}) {
      const auto r = run(command + flags);
      EXPECT_EQ(r.code, 0) << command << flags;
      EXPECT_FALSE(first_hidden(r.out)) << command << flags << ": " << r.out;
      EXPECT_EQ(r.err, "");
      // Text output must spell control characters out as bracketed code points, while JSON output
      // must parse back to the very same reply, so making it harmless may not lose anything.
      if (flags.empty())
        EXPECT_NE(r.out.find("evil\u27E8U+001B\u27E9]0;PWNED\u27E8U+0007\u27E9\u27E8U+001B\u27E9[2J"),
                  std::string::npos)
            << r.out;
      else
        EXPECT_EQ(boost::json::parse(r.out), reply);
    }
    // Frees the path for the next command's StandIn, whose bind() would otherwise fail.
    fs::remove(sock);
  }
}

TEST_F(Tool, PromptTextFromStandardInput) {
  std::string got;
  StandIn server(sock, [&](int fd) {
    got = read_line(fd);
    const std::string reply = "{\"name\":\"b\",\"ok\":true,\"stage\":\"submitted\"}\n";
    (void)::write(fd, reply.data(), reply.size());
  });
  const auto r = run("prompt b -", "first\nsecond\r\n\r\n");
  EXPECT_EQ(r.code, 0);
  // Only the line endings at the end of the input are dropped; the one between the two words
  // survives as \n.
  EXPECT_EQ(got,
            "{\"budget\":60,\"force\":false,\"from\":\"sess-1\",\"op\":\"prompt\",\"target\":\"b\",\"text\":"
            "\"first\\nsecond\","
            "\"waitStartMs\":0,\"when\":\"now\"}\n");
  EXPECT_EQ(r.out, "submitted — typed into b and Enter sent\n");
}

TEST_F(Tool, ARefusedRequestExitsOne) {
  StandIn server(sock, [&](int fd) {
    read_line(fd);
    const std::string reply = "{\"error\":\"no such pane, or it is not yours to address\",\"ok\":false}\n";
    (void)::write(fd, reply.data(), reply.size());
  });
  const auto r = run("read nobody");
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "corvella: no such pane, or it is not yours to address\n");
  // With --json the refusal goes to standard output as it was received, but the exit code is still
  // 1.
  const auto raw = run("--json read nobody");
  EXPECT_EQ(raw.code, 1);
  EXPECT_EQ(raw.out, "{\"error\":\"no such pane, or it is not yours to address\",\"ok\":false}\n");
}

TEST_F(Tool, AClosedConnectionIsNotAnAnswer) {
  // The callback returns without writing, so the tool reads end of stream where the reply should
  // be.
  StandIn server(sock, [&](int fd) { read_line(fd); });
  const auto r = run("list");
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err,
            "corvella: Corvella closed the connection without answering.\n  The app may be restarting — try "
            "again in a "
            "moment.\n");
}

TEST_F(Tool, AReaderThatLeavesEarlyDoesNotKillTheTool) {
  // Both directions are shut before anything is read. The 60000-byte text stays under the
  // 65536-byte line limit, so the request gets as far as being sent.
  StandIn server(sock, [&](int fd) { ::shutdown(fd, SHUT_RDWR); });
  const auto r = run("prompt b " + std::string(60000, 'x'));
  EXPECT_EQ(r.code, 1);  // not killed by SIGPIPE
  EXPECT_TRUE(r.err.starts_with("corvella: ")) << r.err;
}

TEST_F(Tool, WaitsForASocketThatIsStillComing) {
  std::unique_ptr<StandIn> server;
  std::thread late([&] {
    // The tool starts with no socket at the path and has to keep trying for about 400 ms.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    server = std::make_unique<StandIn>(sock, [](int fd) {
      read_line(fd);
      const std::string reply = "{\"enabled\":false,\"ok\":true}\n";
      (void)::write(fd, reply.data(), reply.size());
    });
  });
  const auto r = run("ping");
  // Joined before the checks because the thread fills in `server`, and a std::thread destroyed
  // while joinable ends the process.
  late.join();
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "ok — coordination OFF\n");
}

TEST_F(Tool, NoProgramAtAll) {
  const auto r = run("list");
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(
      r.err,
      "corvella: cannot reach Corvella (No such file or directory (os error 2)).\n  Is the app running? "
      "Coordination is enabled in Settings?\n");
  // whoami still succeeds with nothing listening, since the session in the environment is enough
  // for an answer.
  const auto who = run("whoami");
  EXPECT_EQ(who.code, 0);
  EXPECT_EQ(who.out, "sess-1\n");
}

TEST_F(Tool, UsageAndItsExitCodes) {
  // No StandIn is needed here: usage mistakes exit with 2 and requested help with 0, whether or
  // not a program can be reached.
  EXPECT_EQ(run("").code, 2);
  EXPECT_EQ(run("--help").code, 0);
  const auto bad = run("read");
  EXPECT_EQ(bad.code, 2);
  EXPECT_TRUE(bad.err.starts_with("corvella: read needs a <pane>\ncorvella — coordinate agents")) << bad.err;
  EXPECT_EQ(run("mcp").code, 0);  // the MCP server ends with its input
}

}  // namespace
