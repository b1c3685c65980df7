// Servers that OpenSSH's sftp-server cannot play: one that reports no file
// sizes, and one whose renames fail where the settings edit needs them.

#include "agents/remote/rc_remote.hpp"
#include "agents/remote/remote_listing.hpp"
#include "agents/remote/remote_reply.hpp"
#include "agents/reply_cache.hpp"
#include "ssh/scripted_sftp.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

namespace corvella::agents::remote {
namespace {

using ssh::testing::ScriptedSftp;

class ScriptedServer : public ssh::testing::SftpTest {
 protected:
  ssh::RemoteScan scan(boost::json::object behaviour) {
    scripted_.behave(std::move(behaviour));
    trust(scripted_.sshd());
    auto c = connect(scripted_.sshd());
    return ssh::RemoteScan{open_sftp(c), ssh::Deadline(ssh::Clock::now() + corvella::testing::kPatience), c};
  }
  std::vector<std::string> requests_named(std::string_view prefix) const {
    std::vector<std::string> out;
    for (auto& r : scripted_.requests())
      if (r.starts_with(prefix)) out.push_back(r);
    return out;
  }
  ScriptedSftp scripted_;
};

TEST_F(ScriptedServer, NoReportedSizeReadsNothing) {
  clear_reply_cache();
  const auto s = scan({{"stat", "unsized"}, {"file_text", "{\"type\":\"user\",\"message\":{\"content\":\"q [k]\"}}\n"}});
  // The scripted server's home is /srv.
  const std::string path = "/srv/.claude/projects/p/a.jsonl";
  auto log = rt_.run(read_remote_conversation_log(s, path));
  ASSERT_TRUE(log) << log.error();
  EXPECT_TRUE(log->empty());
  EXPECT_EQ(rt_.run(read_remote_reply(s, "srv", path, "[k]")), RemoteReply(std::nullopt));
  EXPECT_TRUE(requests_named("READ").empty());
}

TEST_F(ScriptedServer, ASecondFailedRenamePutsTheOldFileBack) {
  // Plain rename over the file refused, the old file moved aside, the new
  // one refused again: the old one goes back and the new one is removed.
  const auto s = scan({{"stat", "sized"}, {"file_text", "{\"a\":1}"}, {"renames", boost::json::array{4, 0, 4, 0}}});
  const auto r = rt_.run(edit_remote_settings(s.sftp, true));
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error(), ::testing::StartsWith("replace /srv: "));
  const auto renames = requests_named("RENAME");
  ASSERT_EQ(renames.size(), 4u);
  const auto words = [](const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> w;
    for (std::string x; in >> x;) w.push_back(x);
    return w;
  };
  const auto first = words(renames[0]), aside = words(renames[1]), again = words(renames[2]), back = words(renames[3]);
  const std::string tmp = first[1], bak = aside[2];
  EXPECT_THAT(tmp, ::testing::MatchesRegex("/srv\\.corvella-[0-9]+-[0-9a-f]{8}\\.tmp"));
  EXPECT_THAT(bak, ::testing::MatchesRegex("/srv\\.corvella-[0-9]+-[0-9a-f]{8}\\.bak"));
  EXPECT_EQ(first, (std::vector<std::string>{"RENAME", tmp, "/srv"}));
  EXPECT_EQ(aside, (std::vector<std::string>{"RENAME", "/srv", bak}));
  EXPECT_EQ(again, (std::vector<std::string>{"RENAME", tmp, "/srv"}));
  EXPECT_EQ(back, (std::vector<std::string>{"RENAME", bak, "/srv"}));
  EXPECT_EQ(requests_named("REMOVE"), (std::vector<std::string>{"REMOVE " + tmp}));
}

}  // namespace
}  // namespace corvella::agents::remote
