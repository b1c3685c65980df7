#pragma once
// SFTP against real and scripted servers: an sshd offering OpenSSH's
// sftp-server, a folder the test account owns (the server's files are this
// machine's files, so tests look at them directly), and signed-in
// connections.

#include "ssh/dial_fixture.hpp"
#include "ssh/sftp_session.hpp"
#include "ssh/sftp_timed.hpp"
#include "support/patience.hpp"

#include <sys/stat.h>

namespace corvella::ssh::testing {

// A temporary folder owned by the test account, so its server writes there.
inline fs::path make_account_dir(const char* tag) {
  ensure_test_account();
  fs::path dir = make_temp_dir(tag);
  sh(fmt::format("chown {} {}", kTestUser, dir.string()));
  ::chmod(dir.c_str(), 0755);
  return dir;
}

inline std::string make_bytes(std::size_t n, unsigned seed) {
  std::string s(n, '\0');
  std::uint32_t x = seed * 2654435761u + 1;
  for (auto& c : s) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  return s;
}

class SftpTest : public DialTest {
 protected:
  void SetUp() override {
    DialTest::SetUp();
    trust(server_);
    files_ = make_account_dir("sftpfiles");
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(files_, ec);
    DialTest::TearDown();
  }

  SharedConnection connect(const Sshd& server) {
    auto c = dial(params_for(server));
    EXPECT_TRUE(c.has_value()) << (c ? "" : c.error());
    return c ? *c : nullptr;
  }
  // Replies on a loaded machine, and under the sanitizers, can take longer
  // than the program's 10 s; a test of the limit itself passes its own.
  static SftpSettings patient() {
    SftpSettings s;
    s.reply_limit = corvella::testing::kPatience;
    return s;
  }
  // The whole set-up likewise gets a minute instead of the program's 20 s.
  static constexpr std::chrono::milliseconds kPatientSetup = corvella::testing::kPatience;
  // Both, for jobs that open their own SFTP session.
  static SftpJobLimits patient_limits() { return SftpJobLimits{kPatientSetup, patient()}; }
  SharedSftp open_sftp(const SharedConnection& c, SftpSettings settings = patient()) {
    auto s = rt_.run(sftp_setup_timed("sftp setup", c, kPatientSetup, settings));
    EXPECT_TRUE(s.has_value()) << (s ? "" : s.error());
    return s ? *s : nullptr;
  }
  // A file in the shared folder, owned by the test account.
  std::string put(const std::string& rel, const std::string& content) {
    const fs::path p = files_ / rel;
    fs::create_directories(p.parent_path());
    write_text(p, content);
    sh(fmt::format("chown -R {} {}", kTestUser, files_.string()));
    return p.string();
  }

  Sshd server_;
  fs::path files_;
};

}  // namespace corvella::ssh::testing
