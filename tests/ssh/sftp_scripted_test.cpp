// The SFTP client's settings against a scripted server (a small Python SFTP
// server behind a second sshd, its behaviour written by each test): what
// the version reply and the limits answer do to the session, what goes on
// the wire, and the texts of a server that stays silent.

#include "ssh/scripted_sftp.hpp"
#include "ssh/sftp_fixture.hpp"
#include "ssh/sftp_remote_read.hpp"

#include <boost/json/serialize.hpp>
#include <boost/json/value_from.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace corvella::ssh {
namespace {

using namespace testing;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace json = boost::json;

// Builds the shape the behaviour's "extensions" key takes: one two-element array per entry, the
// extension's name and then its version data, both as strings. The data "1" is therefore the text
// 1 and not a number.
json::array pairs(std::initializer_list<std::pair<const char*, const char*>> list) {
  json::array out;
  for (const auto& [n, d] : list) out.push_back(json::array{n, d});
  return out;
}

// Each test describes the server in JSON, opens a session with open_scripted, drives it through
// coroutines on rt_, and then judges it by the results and by the request lines in the server's
// log.
class ScriptedSftpTest : public SftpTest {
 protected:
  // The base set-up runs first; the scripted server sits behind an sshd of its own, which has to
  // be trusted separately before open_scripted connects to it.
  void SetUp() override {
    SftpTest::SetUp();
    trust(scripted_.sshd());
  }
  // Opens a session on a server that acts as `behaviour` says. `settings` holds the client's own
  // limits for replies, while `limit` bounds the whole set-up from outside, so either can be the
  // one that runs out.
  std::expected<SharedSftp, std::string> open_scripted(json::object behaviour, SftpSettings settings = patient(),
                                                       std::chrono::milliseconds limit = kPatientSetup) {
    // The behaviour has to be in place before the connection and set-up below, because the version
    // reply and the limits answer are already part of the opening.
    scripted_.behave(std::move(behaviour));
    connection_ = connect(scripted_.sshd());
    // The label given here is the prefix of the error texts the tests compare, as in "sftp setup:
    // timed out".
    return rt_.run(sftp_setup_timed("sftp setup", connection_, limit, settings));
  }
  // The lengths of the READ requests the server saw.
  std::vector<std::uint64_t> read_lengths() const {
    std::vector<std::uint64_t> out;
    // A log line is the request's name, a space and its length: "READ 32759" loses its first five
    // characters and gives 32759.
    for (const auto& r : scripted_.requests())
      if (r.starts_with("READ ")) out.push_back(std::stoull(r.substr(5)));
    return out;
  }
  bool saw(const std::string& request) const {
    const auto r = scripted_.requests();
    return std::find(r.begin(), r.end(), request) != r.end();
  }
  // Reads up to `n` bytes through read_remote_file. A failed open comes back as a short text
  // instead of an error, which the callers' size check then rejects.
  std::string read_all(const SharedSftp& s, std::uint64_t n) {
    return rt_.run([&]() -> boost::asio::awaitable<std::string> {
      auto f = co_await s->open_file("/srv/file", sftp::kOpenRead);
      if (!f) co_return std::string("open failed");
      co_return co_await read_remote_file(**f, n);
    }());
  }

  ScriptedSftp scripted_;
  SharedConnection connection_;
};

// One server's offer and what the client should make of it. A null `limits` leaves that key out of
// the behaviour; `largest_read` is the longest READ expected in the log, in bytes.
struct LimitsCase {
  const char* name;
  json::array extensions;
  json::value limits;
  bool limits_requested;
  std::uint64_t largest_read;
};

TEST_F(ScriptedSftpTest, VersionReplyAndLimitsSetTheSession) {
  // The limits array is ordered as packet, read, write, open handles, and 0 sets no limit. A
  // packet limit also bounds reads: 32768 less the nine bytes of a DATA reply's type, id and
  // length leaves 32759. An explicit read limit of 10000 is used as it is. With the extension
  // offered as "2" the limits are not even asked for, so the default of 262135 stays.
  const LimitsCase cases[] = {
      {"no extensions", {}, nullptr, false, 262135},
      {"limits all 0", pairs({{"limits@openssh.com", "1"}}), json::array{0, 0, 0, 0}, true, 262135},
      {"max packet 32768, max read 0", pairs({{"limits@openssh.com", "1"}}), json::array{32768, 0, 0, 0}, true, 32759},
      {"max read 10000", pairs({{"limits@openssh.com", "1"}}), json::array{0, 10000, 0, 0}, true, 10000},
      {"limits offered as 2", pairs({{"limits@openssh.com", "2"}}), json::array{32768, 0, 0, 0}, false, 262135},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The log is emptied for each case, or the 262135 byte reads of the first case would still be
    // the maximum when the smaller limits are checked.
    write_text(scripted_.log(), "");
    json::object b{{"extensions", c.extensions}, {"file_size", 1 << 20}};
    if (!c.limits.is_null()) b["limits"] = c.limits;
    auto s = open_scripted(b);
    ASSERT_TRUE(s.has_value()) << s.error();
    EXPECT_FALSE((*s)->has_fsync());
    EXPECT_FALSE((*s)->has_hardlink());
    EXPECT_EQ(saw("EXTENDED limits@openssh.com"), c.limits_requested);
    // The file is larger than any expected read, so at least one READ goes out at full length. The
    // last may be shorter (1048576 is four times 262135 plus 36), which is why the maximum is
    // compared below.
    EXPECT_EQ(read_all(*s, 1 << 20).size(), 1u << 20);
    const auto lengths = read_lengths();
    ASSERT_FALSE(lengths.empty());
    EXPECT_EQ(*std::max_element(lengths.begin(), lengths.end()), c.largest_read);
  }
}

TEST_F(ScriptedSftpTest, ExtensionsCountOnlyWithTheirVersionData) {
  // The version data must match per extension: "2" counts for statvfs but not for hardlink, and
  // "1" counts for fsync.
  auto s = open_scripted({{"extensions", pairs({{"fsync@openssh.com", "1"},
                                                {"hardlink@openssh.com", "2"},
                                                {"statvfs@openssh.com", "2"}})}});
  ASSERT_TRUE(s.has_value()) << s.error();
  EXPECT_TRUE((*s)->has_fsync());
  EXPECT_FALSE((*s)->has_hardlink());
  EXPECT_TRUE((*s)->has_statvfs());
}

TEST_F(ScriptedSftpTest, LimitsAnswersThatFailTheOpening) {
  struct Case {
    const char* name;
    json::value answer;
    std::string text;
  };
  // Both answers are a status where the limits were expected. A failure passes on its message; an
  // OK carries no limits either, so it is an unexpected packet and not a success.
  const Case cases[] = {
      {"failure status", json::object{{"status", 4}, {"message", "no limits here"}},
       "sftp setup: sftp init failed: Failure: no limits here"},
      {"ok status", json::object{{"status", 0}}, "sftp setup: sftp init failed: Unexpected packet"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = open_scripted({{"extensions", pairs({{"limits@openssh.com", "1"}})}, {"limits", c.answer}});
    ASSERT_FALSE(s.has_value());
    EXPECT_EQ(s.error(), c.text);
  }
}

TEST_F(ScriptedSftpTest, SilenceAfterInitFailsWithTheReplyLimitsText) {
  SftpSettings quick;
  // Shorter than the outer limit open_scripted uses by default, so the wait for the version reply
  // ends first and the error names the init step.
  quick.reply_limit = std::chrono::milliseconds(300);
  auto s = open_scripted({{"silent_after_init", true}}, quick);
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error(), "sftp setup: sftp init failed: Timeout");
  // A caller's own shorter limit wins with its own text.
  auto bounded = open_scripted({{"silent_after_init", true}}, {}, std::chrono::milliseconds(300));
  ASSERT_FALSE(bounded.has_value());
  EXPECT_EQ(bounded.error(), "sftp setup: timed out");
}

TEST_F(ScriptedSftpTest, UnansweredReadFailsOrStalls) {
  // The unanswered read sits the limit out, so it is short; but it is every
  // reply's limit, and the set-up and the open (answered by a Python
  // subsystem behind sshd) must come within it on a loaded machine too.
  SftpSettings quick;
  quick.reply_limit = std::chrono::seconds(5);
  auto s = open_scripted({{"ignore_reads", true}}, quick);
  ASSERT_TRUE(s.has_value()) << s.error();
  auto outcome = rt_.run([&]() -> boost::asio::awaitable<std::pair<std::string, std::string>> {
    auto f = co_await (*s)->open_file("/srv/file", sftp::kOpenRead);
    if (!f) co_return std::pair("open: " + f.error().text, std::string());
    std::string buf(1000, '\0');
    // No deadline is passed, so the session's 5 s reply limit ends this read, and with the text
    // "Timeout".
    auto by_reply_limit = co_await (*f)->read(std::span<char>(buf));
    (*f)->seek(0);
    // The 50 ms deadline passes long before the reply limit could. The error must say so through
    // timed_out(), which is how a stall is told apart from an unanswered request.
    auto by_deadline = co_await (*f)->read(std::span<char>(buf), Clock::now() + std::chrono::milliseconds(50));
    co_return std::pair(by_reply_limit ? "read" : by_reply_limit.error().text,
                        by_deadline ? "read" : (by_deadline.error().timed_out() ? "stalled" : by_deadline.error().text));
  }());
  EXPECT_EQ(outcome.first, "Timeout");
  EXPECT_EQ(outcome.second, "stalled");
}

TEST_F(ScriptedSftpTest, AStreamThatEndsOrBreaksFailsTheReadWithItsText) {
  struct Case {
    const char* on_read;
    std::string text;
  };
  const Case cases[] = {
      {"exit", "Unexpected EOF on stream"},
      {"broken", "Bad message: "},  // followed by what the parser found
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.on_read);
    auto s = open_scripted({{"on_read", c.on_read}});
    ASSERT_TRUE(s.has_value()) << s.error();
    auto outcome = rt_.run([&]() -> boost::asio::awaitable<std::pair<std::string, std::string>> {
      auto f = co_await (*s)->open_file("/srv/file", sftp::kOpenRead);
      if (!f) co_return std::pair("open: " + f.error().text, std::string());
      std::string buf(1000, '\0');
      auto read = co_await (*f)->read(std::span<char>(buf));
      // The session is over: the next request fails at once with the same text.
      auto after = co_await (*s)->stat("/srv/file");
      co_return std::pair(read ? "read" : read.error().text, after ? "stat" : after.error().text);
    }());
    EXPECT_THAT(outcome.first, StartsWith(c.text));
    // Equal texts also rule out success, since a read and a stat that both worked would give
    // "read" and "stat".
    EXPECT_EQ(outcome.second, outcome.first);
  }
}

TEST_F(ScriptedSftpTest, FlushSyncsOnlyWhereOffered) {
  for (bool offered : {false, true}) {
    SCOPED_TRACE(offered);
    write_text(scripted_.log(), "");
    json::array ext = offered ? pairs({{"fsync@openssh.com", "1"}}) : json::array{};
    auto s = open_scripted({{"extensions", ext}});
    ASSERT_TRUE(s.has_value()) << s.error();
    auto flushed = rt_.run([&]() -> boost::asio::awaitable<bool> {
      auto f = co_await (*s)->open_file("/srv/out", sftp::kOpenWrite | sftp::kOpenCreate);
      const std::string data(1000, 'x');
      (void)co_await (*f)->write(std::span<const char>(data.data(), data.size()));
      // Flush has to succeed in both passes; whether a sync was really sent shows only in the log.
      auto r = co_await (*f)->flush();
      co_return r.has_value();
    }());
    EXPECT_TRUE(flushed);
    EXPECT_EQ(saw("EXTENDED fsync@openssh.com"), offered);
  }
}

// A sync outlasts the reply limit of other requests (a large file on a
// busy disk): it gets a limit of its own, and only that one fails it.
TEST_F(ScriptedSftpTest, ASlowSyncHasItsOwnLimit) {
  struct Case {
    std::chrono::milliseconds fsync_limit;
    std::string outcome;
  };
  // The sync takes 6 s: longer than the 5 s every other reply may take.
  for (const auto& c : {Case{corvella::testing::kPatience, "synced"}, Case{std::chrono::milliseconds(2000), "Timeout"}}) {
    SCOPED_TRACE(c.outcome);
    SftpSettings settings = patient();
    // Below the 6 s sync, so the first case gives "synced" only if flush does not wait under this
    // limit. In the second, the sync's own 2000 ms run out before either.
    settings.reply_limit = std::chrono::milliseconds(5000);
    settings.fsync_limit = c.fsync_limit;
    auto s = open_scripted({{"extensions", pairs({{"fsync@openssh.com", "1"}})}, {"fsync_seconds", 6}}, settings);
    ASSERT_TRUE(s.has_value()) << s.error();
    auto outcome = rt_.run([&]() -> boost::asio::awaitable<std::string> {
      auto f = co_await (*s)->open_file("/srv/out", sftp::kOpenWrite | sftp::kOpenCreate);
      const std::string data(1000, 'x');
      (void)co_await (*f)->write(std::span<const char>(data.data(), data.size()));
      auto r = co_await (*f)->flush();
      co_return r ? std::string("synced") : r.error().text;
    }());
    EXPECT_EQ(outcome, c.outcome);
  }
}

TEST_F(ScriptedSftpTest, WritesHonourTheWriteLimitAndTheHandleLimit) {
  // Packet and read limits are left open; a write may carry 5000 bytes and one handle may be open
  // at a time.
  auto s = open_scripted(
      {{"extensions", pairs({{"limits@openssh.com", "1"}})}, {"limits", json::array{0, 0, 5000, 1}}});
  ASSERT_TRUE(s.has_value()) << s.error();
  auto second = rt_.run([&]() -> boost::asio::awaitable<std::string> {
    auto f = co_await (*s)->open_file("/srv/out", sftp::kOpenWrite | sftp::kOpenCreate);
    const std::string data(12000, 'x');
    std::string_view rest = data;
    while (!rest.empty()) {
      // A write may take less than it is given and answers how much it took. The loop sends the
      // rest again: 12000 bytes go as 5000, 5000 and 2000.
      auto n = co_await (*f)->write(std::span<const char>(rest.data(), rest.size()));
      if (!n) co_return n.error().text;
      rest.remove_prefix(*n);
    }
    // Opened while the first handle is still held, which uses up the limit of one; after the close
    // below the refusal would not be tested.
    auto other = co_await (*s)->open_file("/srv/other", sftp::kOpenRead);
    (void)co_await (*f)->close();
    co_return other ? std::string("opened") : other.error().text;
  }());
  EXPECT_EQ(second, "Limit exceeded: handle limit reached");
  std::vector<std::string> writes;
  for (const auto& r : scripted_.requests())
    if (r.starts_with("WRITE ")) writes.push_back(r);
  EXPECT_THAT(writes, ::testing::ElementsAre("WRITE 5000", "WRITE 5000", "WRITE 2000"));
}

}  // namespace
}  // namespace corvella::ssh
