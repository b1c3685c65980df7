/*
 * Gives a test a home folder and a running server, and the steps from there to a scan. SetUp makes
 * the folder first, because the server's command line contains its path. A test then writes logs
 * with write or append, connects, opens an SFTP session on that connection and wraps it with
 * patient_scan. A dial or session that fails is recorded as a test failure and comes back as a
 * null pointer. TearDown stops the server before it deletes the folder.
 */
#pragma once
// A loopback sshd whose SFTP server starts in a throw-away home folder
// owned by the test account, with agent logs the test writes there.

#include "ssh/sftp_fixture.hpp"
#include "ssh/sftp_session.hpp"
#include "ssh/sftp_timed.hpp"
#include "support/patience.hpp"
#include "usage/remote/remote_scan.hpp"

#include <fmt/format.h>
#include <sys/stat.h>
#include <utime.h>

#include <chrono>
#include <cstdint>
#include <string>

namespace corvella::usage::remote::testing {

namespace fs = std::filesystem;
using namespace corvella::ssh::testing;

inline std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// An RFC 3339 UTC text of a time in milliseconds.
inline std::string rfc3339(std::int64_t ms) {
  // Whole seconds go to gmtime_r and the remainder becomes the fraction: 1,735,787,045,000 gives
  // 2025-01-02T03:04:05.000Z.
  const std::time_t s = ms / 1000;
  std::tm tm{};
  gmtime_r(&s, &tm);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, ms % 1000);
}

class RemoteHomeTest : public DialTest {
 protected:
  void SetUp() override {
    DialTest::SetUp();
    home_ = make_account_dir("usagehome");
    server_ = std::make_unique<Sshd>(SshdOptions{.sftp_subsystem = sftp_command(), .extra = sshd_extra()});
    trust(*server_);
  }
  void TearDown() override {
    server_.reset();
    // With an error code, a failed removal does not throw and the base class is still torn down.
    std::error_code ec;
    fs::remove_all(home_, ec);
    DialTest::TearDown();
  }

  // The SFTP server's command line; a test may add options.
  virtual std::string sftp_command() const { return "/usr/lib/openssh/sftp-server -d " + home_.string(); }
  // More sshd_config lines.
  virtual std::vector<std::string> sshd_extra() const { return {}; }

  ssh::SharedConnection connect() {
    auto c = dial(params_for(*server_));
    EXPECT_TRUE(c.has_value()) << (c ? "" : c.error());
    return c ? *c : nullptr;
  }
  ssh::SharedSftp open_sftp(const ssh::SharedConnection& c) {
    ssh::SftpSettings settings;
    settings.reply_limit = corvella::testing::kPatience;
    auto s = rt_.run(ssh::sftp_setup_timed("sftp setup", c, corvella::testing::kPatience, settings));
    EXPECT_TRUE(s.has_value()) << (s ? "" : s.error());
    return s ? *s : nullptr;
  }
  // A scan with a minute to spare.
  static RemoteScan patient_scan(ssh::SharedSftp s) {
    return RemoteScan{std::move(s), ssh::Deadline(ssh::Clock::now() + corvella::testing::kPatience)};
  }

  fs::path write(const std::string& rel, const std::string& text) {
    const fs::path p = home_ / rel;
    fs::create_directories(p.parent_path());
    write_text(p, text);
    // The whole tree is handed over, since create_directories may have made new parent folders
    // too. append does without this: a file that exists keeps its owner.
    own();
    return p;
  }
  fs::path append(const std::string& rel, const std::string& text) {
    const fs::path p = home_ / rel;
    std::ofstream(p, std::ios::binary | std::ios::app) << text;
    return p;
  }
  void own() { sh(fmt::format("chown -R {} {}", kTestUser, home_.string())); }
  static void set_mtime(const fs::path& p, std::int64_t ms) {
    timespec times[2];
    times[0].tv_sec = times[1].tv_sec = ms / 1000;
    // The rest of the second in nanoseconds: 1500 ms becomes 1 s and 500,000,000 ns.
    times[0].tv_nsec = times[1].tv_nsec = (ms % 1000) * 1'000'000;
    ::utimensat(AT_FDCWD, p.c_str(), times, 0);
  }

  fs::path home_;
  std::unique_ptr<Sshd> server_;
};

}  // namespace corvella::usage::remote::testing
