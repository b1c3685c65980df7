#pragma once
// Uploads into the test account's paste folder on a loopback sshd: the
// dependencies of the paste and drop commands with a saved server "srv"
// (any other id is not found, and every lookup is counted), a local folder
// for the test's own files, and the account's paste folder cleared around
// each case.

#include "panes/fake_sink.hpp"
#include "ssh/drop_upload.hpp"
#include "ssh/sftp_fixture.hpp"

#include <pwd.h>

#include <atomic>
#include <optional>

namespace corvella::ssh::testing {

class PasteFolderTest : public SftpTest {
 protected:
  void SetUp() override {
    // The cases share the test account's paste folder and their file names
    // (the stamp is fixed), and they make folders in its ~/.corvella as
    // root before handing them over: they hold the account home's lock, as
    // every other test that writes there does. Other tests use the
    // account's ~/.corvella too, so only the paste folder is cleared.
    lock_.emplace();
    ASSERT_TRUE(lock_->held());
    SftpTest::SetUp();
    pastes_ = account_home() / kPasteFolder;
    std::error_code ec;
    fs::remove_all(pastes_, ec);
    deps_.dial = options_;
    deps_.server_params = [this](std::string_view id) -> std::expected<config::ConnectParams, std::string> {
      ++dials_;
      if (id == "srv") return params_for(server_);
      return std::unexpected(std::string("server not found"));
    };
    deps_.transfer.events = &sink_;
    deps_.transfer.blocking = rt_.executor();
    deps_.settings.reply_limit = corvella::testing::kPatience;
    local_ = make_temp_dir("droplocal");
  }
  void TearDown() override {
    rt_.stop();
    std::error_code ec;
    fs::remove_all(local_, ec);
    fs::remove_all(pastes_, ec);
    SftpTest::TearDown();
    lock_.reset();
  }

  SftpDeps deps_;
  panes::testing::FakeSink sink_;
  fs::path local_;
  fs::path pastes_;
  std::optional<AccountHomeLock> lock_;
  std::atomic<int> dials_{0};
};

}  // namespace corvella::ssh::testing
