#pragma once
// Transfers between real sides: two loopback sshd's offering OpenSSH's
// sftp-server (saved servers "a" and "b"), folders on both and on this PC
// (the servers' files are this machine's files, so tests look at them
// directly), and this PC's home in a temporary folder.

#include "ssh/dial_fixture.hpp"
#include "ssh/sftp_fixture.hpp"
#include "transfer/plan.hpp"
#include "transfer/run.hpp"

#include <gtest/gtest.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <functional>
#include <map>

namespace corvella::transfer::testing {

using namespace corvella::ssh::testing;

class TransferTest : public DialTest {
 protected:
  void SetUp() override {
    DialTest::SetUp();
    trust(a_);
    trust(b_);
    pc_home_ = make_temp_dir("xferhome");
    pc_ = make_temp_dir("xferpc");
    srv_ = make_account_dir("xfersrv");
    ctx_.reach.dial = options_;
    ctx_.reach.blocking = rt_.executor();
    ctx_.reach.server_params = [this](std::string_view id) -> std::expected<config::ConnectParams, std::string> {
      ++lookups_;
      auto it = servers_.find(std::string(id));
      if (it == servers_.end()) return std::unexpected(std::string("server not found"));
      return params_for(*it->second);
    };
    ctx_.blocking = rt_.executor();
    ctx_.local_home = [this] { return std::optional<std::string>(pc_home_.string()); };
    // Replies and stalls under the sanitizers on a loaded machine take
    // longer than the program's limits; tests of a limit set their own.
    ctx_.limits.sftp_op = corvella::testing::kPatience;
    ctx_.limits.sftp.reply_limit = corvella::testing::kPatience;
    ctx_.limits.stall = corvella::testing::kPatience;
    ctx_.limits.progress_interval = std::chrono::milliseconds(0);
  }
  void TearDown() override {
    std::error_code ec;
    for (const auto& d : {pc_home_, pc_, srv_}) fs::remove_all(d, ec);
    DialTest::TearDown();
  }

  // A file on this PC (root's) or on the servers (the test account's).
  fs::path put_pc(const std::string& rel, const std::string& content) { return put(pc_ / rel, content); }
  fs::path put_srv(const std::string& rel, const std::string& content) {
    const fs::path p = put(srv_ / rel, content);
    sh(fmt::format("chown -R {} {}", kTestUser, srv_.string()));
    return p;
  }
  static fs::path put(const fs::path& p, const std::string& content) {
    fs::create_directories(p.parent_path());
    write_text(p, content);
    return p;
  }

  static TransferEndpoint pc(std::string cwd = {}, std::string name = "local") {
    return {std::nullopt, std::move(cwd), std::move(name)};
  }
  static TransferEndpoint server(std::string id, std::string cwd = {}, std::string name = "pane") {
    return {std::move(id), std::move(cwd), std::move(name)};
  }

  std::expected<TransferPlan, std::string> prepare(TransferEndpoint from, TransferEndpoint to,
                                                   std::vector<std::string> paths, std::string dest,
                                                   std::uint64_t limit = 100 * 1048576ull) {
    return rt_.run(prepare_transfer(ctx_, std::move(from), std::move(to), std::move(paths), std::move(dest), limit));
  }
  std::expected<TransferResult, std::string> run(TransferPlan plan, ProgressCallback progress = nullptr) {
    return rt_.run(run_transfer(ctx_, std::move(plan), std::move(progress)));
  }
  // Planned and run in one go; the plan's failure is the answer's.
  std::expected<TransferResult, std::string> send(TransferEndpoint from, TransferEndpoint to,
                                                  std::vector<std::string> paths, std::string dest,
                                                  ProgressCallback progress = nullptr) {
    auto plan = prepare(std::move(from), std::move(to), std::move(paths), std::move(dest));
    if (!plan) return std::unexpected(plan.error());
    return run(std::move(*plan), std::move(progress));
  }

  // Runs the plan and cancels its task from its own progress report once
  // `when` (done, total) holds. Answers whether it was cancelled, and
  // whether the run then failed (an error, or the cancellation thrown).
  struct Cancelled {
    bool cancelled = false;
    bool failed = false;
  };
  Cancelled run_cancelled_when(TransferPlan plan, std::function<bool(std::uint64_t, std::uint64_t)> when) {
    boost::asio::cancellation_signal signal;
    Cancelled out;
    ProgressCallback on_progress = [&](std::uint64_t done, std::uint64_t total) {
      if (!out.cancelled && when(done, total)) {
        out.cancelled = true;
        signal.emit(boost::asio::cancellation_type::terminal);
      }
    };
    auto task = run_transfer(ctx_, std::move(plan), on_progress);
    auto future = boost::asio::co_spawn(rt_.executor(), std::move(task),
                                        boost::asio::bind_cancellation_slot(signal.slot(), boost::asio::use_future));
    try {
      out.failed = !future.get().has_value();
    } catch (const std::exception&) {
      out.failed = true;
    }
    return out;
  }

  // Every path below `dir`, relative, sorted; for comparing whole trees.
  static std::vector<std::string> tree(const fs::path& dir) {
    std::vector<std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
      out.push_back(fs::relative(it->path(), dir).string() + (it->is_directory() ? "/" : ""));
    std::sort(out.begin(), out.end());
    return out;
  }

  Sshd a_;
  Sshd b_;
  std::map<std::string, const Sshd*> servers_{{"a", &a_}, {"b", &b_}};
  int lookups_ = 0;
  fs::path pc_home_;
  fs::path pc_;   // this PC's files
  fs::path srv_;  // the servers' files (both see the same machine)
  TransferContext ctx_;
};

}  // namespace corvella::transfer::testing
