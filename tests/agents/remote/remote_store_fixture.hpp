#pragma once
// A loopback sshd whose SFTP server starts in a throw-away home owned by
// the test account, whose commands see that folder as $HOME, and helpers
// that write the agents' stores there.

#include "agents/opencode_cache.hpp"
#include "agents/reply_cache.hpp"
#include "ssh/server_sftp.hpp"
#include "usage/remote/remote_fixture.hpp"

#include <sys/stat.h>

namespace corvella::agents::remote::testing {

namespace fs = std::filesystem;
using corvella::usage::remote::testing::RemoteHomeTest;

inline std::string user_line(std::string_view text, std::string_view id = "cl-000001") {
  return "{\"type\":\"user\",\"sessionId\":\"" + std::string(id) + "\",\"cwd\":\"/work/app\",\"message\":{\"content\":\"" +
         std::string(text) + "\"}}\n";
}
inline std::string assistant_line(std::string_view text) {
  return "{\"type\":\"assistant\",\"message\":{\"content\":\"" + std::string(text) + "\"}}\n";
}

class RemoteStoreTest : public RemoteHomeTest {
 protected:
  void SetUp() override {
    RemoteHomeTest::SetUp();
    clear_reply_cache();
  }
  std::vector<std::string> sshd_extra() const override { return {"SetEnv HOME=" + home_.string()}; }

  // A job's hold with a minute to spare, riding `c`.
  ssh::RemoteScan scan_on(const ssh::SharedConnection& c) {
    return ssh::RemoteScan{open_sftp(c), ssh::Deadline(ssh::Clock::now() + corvella::testing::kPatience), c};
  }
  ssh::RemoteScan scan() {
    if (!connection_) connection_ = connect();
    return scan_on(connection_);
  }
  template <typename T>
  T run(boost::asio::awaitable<T> task) {
    return rt_.run(std::move(task));
  }
  // A FIFO owned by the test account: sftp-server would block opening it.
  fs::path fifo(const std::string& rel) {
    const fs::path p = home_ / rel;
    fs::create_directories(p.parent_path());
    EXPECT_EQ(::mkfifo(p.c_str(), 0644), 0) << p;
    own();
    return p;
  }
  std::string remote(const std::string& rel) const { return (home_ / rel).string(); }

  ssh::SharedConnection connection_;
};

}  // namespace corvella::agents::remote::testing
