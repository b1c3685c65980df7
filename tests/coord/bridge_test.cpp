// The remote bridge's backend: requests run as the calling pane, budgets
// and silence, refused ops; reply files left over a pane's connection to a
// real sshd.

#include "coord/bridge.hpp"
#include "ssh/dial_fixture.hpp"
#include "ssh/live_connections.hpp"
#include "support/patience.hpp"
#include "support/temp_dir.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>

#include <future>
#include <optional>

namespace corvella::coord {
namespace {

namespace bj = boost::json;
namespace fs = std::filesystem;
using ssh::testing::Runtime;

TEST(BridgeRequest, PreparesOrRefuses) {
  struct Case {
    const char* request;
    const char* error;     // "" when accepted
    const char* prepared;  // the request the runner sees
    std::optional<std::uint64_t> budget;
  };
  const Case cases[] = {
      {R"({"op":"assist","chat":"x"})", "not available over the remote bridge", "", {}},
      {R"({"op":"agentdiag"})", "not available over the remote bridge", "", {}},
      {R"({"op":"Assist","from":"p2"})", "", R"({"op":"Assist","from":"me"})", {}},
      {R"([1,2])", "request must be an object", "", {}},
      {R"("assist")", "request must be an object", "", {}},
      {R"(null)", "request must be an object", "", {}},
      // A forged "from" is replaced by the calling pane.
      {R"({"op":"read","from":"other-pane","budget":30,"reply":"file","tmux":1})", "",
       R"({"op":"read","from":"me","reply":"file","tmux":1})", 30},
      {R"({"budget":0})", "", R"({"from":"me"})", 0},
      {R"({"budget":18446744073709551615})", "", R"({"from":"me"})", 18446744073709551615ull},
      {R"({"budget":"30"})", "", R"({"from":"me"})", {}},
      {R"({"budget":-5})", "", R"({"from":"me"})", {}},
      {R"({"budget":2.5})", "", R"({"from":"me"})", {}},
      {R"({"budget":30.0})", "", R"({"from":"me"})", {}},
      {R"({"budget":3e1})", "", R"({"from":"me"})", {}},
      {R"({"budget":18446744073709551616})", "", R"({"from":"me"})", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    auto r = prepare_bridge_request("me", bj::parse(c.request));
    if (*c.error) {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error(), c.error);
      continue;
    }
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(r->request, bj::parse(c.prepared));
    EXPECT_EQ(r->budget, c.budget);
  }
}

TEST(BridgeRequest, EmptySessionGivesEmptyFrom) {
  auto r = prepare_bridge_request("", bj::parse(R"({"op":"list","from":"x"})"));
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->request.at("from"), "");
  EXPECT_EQ(r->op, "list");
}

TEST(BridgeSilence, WholeSecondsBeyondTheBudget) {
  using namespace std::chrono_literals;
  const Clock::time_point t0{};
  struct Case {
    std::optional<std::uint64_t> budget;
    Clock::duration elapsed;
    bool silent;
  };
  const Case cases[] = {
      {30, 30900ms, false}, {30, 31s, true}, {0, 999ms, false}, {0, 1s, true},
      {{}, 3600s, false},   {5, -1s, false},  // a clock running backwards tells nothing
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::chrono::duration_cast<std::chrono::milliseconds>(c.elapsed).count());
    EXPECT_EQ(bridge_reply_silent(c.budget, t0 + 10s, t0 + 10s + c.elapsed), c.silent);
  }
}

TEST(BridgeDispatch, AnswersAsThePaneWithTheClockGiven) {
  using namespace std::chrono_literals;
  Runtime rt(1);
  struct Case {
    const char* request;
    const char* reply;
    Clock::duration took;
    const char* answer;
  };
  const Case cases[] = {
      {R"({"op":"notify","budget":30})", R"({"ok":true})", 30900ms,
       R"({"ok":true,"display":"ok","reply":{"ok":true},"silent":false})"},
      {R"({"op":"notify","budget":30})", R"({"ok":true})", 31s,
       R"({"ok":true,"display":"ok","reply":{"ok":true},"silent":true})"},
      {R"({"op":"ping"})", R"({"ok":"true"})", 100s,
       R"({"ok":false,"display":"failed","reply":{"ok":"true"},"silent":false})"},
      {R"({"op":"read"})", R"("ok")", 0s, R"({"ok":false,"display":"failed","reply":"ok","silent":false})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    Clock::time_point now{};
    bj::value seen;
    std::optional<std::uint64_t> seen_budget;
    const BridgeRunner run = [&](bj::value request, std::optional<std::uint64_t> budget) -> boost::asio::awaitable<bj::value> {
      seen = request;
      seen_budget = budget;
      now += c.took;  // the request took this long
      co_return bj::parse(c.reply);
    };
    auto r = rt.run(coord_dispatch("pane-1", bj::parse(c.request), run, [&] { return now; }));
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(*r, bj::parse(c.answer));
    EXPECT_EQ(seen.at("from"), "pane-1");
    EXPECT_FALSE(seen.as_object().contains("budget"));
  }
}

TEST(BridgeDispatch, RefusedRequestsNeverRun) {
  Runtime rt(1);
  bool ran = false;
  const BridgeRunner run = [&](bj::value, std::optional<std::uint64_t>) -> boost::asio::awaitable<bj::value> {
    ran = true;
    co_return bj::value(nullptr);
  };
  for (const char* request : {R"({"op":"assist"})", R"(["assist"])"}) {
    auto r = rt.run(coord_dispatch("p", bj::parse(request), run));
    EXPECT_FALSE(r.has_value()) << request;
  }
  EXPECT_FALSE(ran);
}

TEST(ReplyId, Table) {
  const std::pair<std::string, bool> cases[] = {
      {"r1234-5678_9", true}, {std::string(64, 'a'), true}, {std::string(65, 'a'), false}, {"", false},
      {"a.b", false},         {"a/b", false},              {"a b", false},                {"é", false},
  };
  for (const auto& [id, ok] : cases) EXPECT_EQ(valid_reply_id(id), ok) << id;
}

class ReplyFileTest : public ssh::testing::DialTest {
 protected:
  void SetUp() override {
    // The reply files go to the test account's own ~/.corvella, where other
    // tests make folders as root before handing them over: one at a time.
    lock_.emplace();
    ASSERT_TRUE(lock_->held());
    DialTest::SetUp();
    trust(server_);
    auto c = dial(ssh::testing::params_for(server_));
    ASSERT_TRUE(c.has_value()) << c.error();
    connection_ = *c;
    server_id_ = "srv-" + id_;
    ssh::register_live_connection(server_id_, connection_);
    const passwd* pw = ::getpwnam(ssh::testing::kTestUser);
    ASSERT_NE(pw, nullptr);
    folder_ = fs::path(pw->pw_dir) / ".corvella";
  }
  void TearDown() override {
    // However the case ends, its reply file leaves the shared account.
    if (!folder_.empty()) {
      std::error_code ec;
      for (const auto& id : ids_used()) {
        fs::remove(folder_ / ("reply-" + id), ec);
        fs::remove(folder_ / ("reply-" + id + ".part"), ec);
      }
    }
    DialTest::TearDown();
  }
  // The case's own id, and the ids of its overlapping replies.
  std::vector<std::string> ids_used() const {
    std::vector<std::string> ids{id_};
    for (int i = 0; i < kOverlapping; ++i) ids.push_back(fmt::format("{}-{}", id_, i));
    return ids;
  }
  static ssh::SftpJobLimits patient() {
    // A loaded machine, or the sanitizers, can take longer than the
    // program's limits; this test is not about them.
    ssh::SftpJobLimits limits;
    limits.step = corvella::testing::kPatience;
    limits.sftp.reply_limit = corvella::testing::kPatience;
    return limits;
  }
  std::expected<void, std::string> reply(const std::string& server, const std::string& id, bool ok,
                                         const std::string& text) {
    return rt_.run(coord_reply_file(server, id, ok, text, patient()));
  }

  static constexpr int kOverlapping = 16;
  static std::uint32_t mode_of(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0xffffffffu;
  }

  // Every checkout's test runs write their replies into the one account's
  // folder, so the id is the name the system gave a scratch folder: no
  // other test holds it while this one lives.
  corvella::testing::TempDir id_source_{"corvella-reply"};
  const std::string id_ = id_source_.path().filename().string();
  std::optional<ssh::testing::AccountHomeLock> lock_;
  ssh::testing::Sshd server_;
  ssh::SharedConnection connection_;
  std::string server_id_;
  fs::path folder_;
};

TEST_F(ReplyFileTest, BadIdsAreRefusedBeforeAnyLookUp) {
  // The server named has no connection at all: the id check must come first.
  for (const std::string& id : {std::string(65, 'x'), std::string(), std::string("a.b"), std::string("../x"),
                               std::string("a b")}) {
    auto r = reply("no-such-server", id, true, "t");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "bad reply id") << id;
  }
  auto none = reply("no-such-server", "r1", true, "t");
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error(), "no live connection to that host");
}

TEST_F(ReplyFileTest, WritesPrivateFilesAndReplacesAnEarlierOne) {
  const fs::path file = folder_ / ("reply-" + id_);

  auto first = reply(server_id_, id_, true, "");
  ASSERT_TRUE(first.has_value()) << first.error();
  EXPECT_EQ(ssh::testing::read_text(file), "1\n");
  EXPECT_EQ(mode_of(file), 0600u);

  ASSERT_TRUE(reply(server_id_, id_, false, "nö\nsecond line").has_value());
  EXPECT_EQ(ssh::testing::read_text(file), "0\nnö\nsecond line");
  EXPECT_EQ(mode_of(file), 0600u);
  EXPECT_FALSE(fs::exists(folder_ / ("reply-" + id_ + ".part")));
}

TEST_F(ReplyFileTest, OverlappingRepliesAllArrive) {
  // More at once than the ten sessions sshd allows on one connection.
  std::vector<std::future<std::expected<void, std::string>>> pending;
  for (int i = 0; i < kOverlapping; ++i)
    pending.push_back(boost::asio::co_spawn(
        rt_.executor(),
        coord_reply_file(server_id_, fmt::format("{}-{}", id_, i), true, fmt::format("me {}", i), patient()),
        boost::asio::use_future));
  for (int i = 0; i < kOverlapping; ++i) {
    auto written = pending[i].get();
    EXPECT_TRUE(written.has_value()) << i << ": " << (written ? "" : written.error());
  }
  for (int i = 0; i < kOverlapping; ++i)
    EXPECT_EQ(ssh::testing::read_text(folder_ / fmt::format("reply-{}-{}", id_, i)),
              fmt::format("1\nme {}", i));
}

TEST_F(ReplyFileTest, TightensAFolderLeftOpenByAnOlderInstaller) {
  // As an older installer left it: the account's own folder, open to others.
  fs::create_directories(folder_);
  ASSERT_TRUE(ssh::testing::sh(fmt::format("chown {} '{}'", ssh::testing::kTestUser, folder_.string())));
  ::chmod(folder_.c_str(), 0755);
  auto written = reply(server_id_, id_, true, "x");
  ASSERT_TRUE(written.has_value()) << written.error();
  EXPECT_EQ(mode_of(folder_) & 0077, 0u);
}

}  // namespace
}  // namespace corvella::coord
