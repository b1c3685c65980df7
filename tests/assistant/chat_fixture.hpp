/*
 * The test thread drives chats with blocking calls while their coroutines run on two io threads.
 * SetUp lays out a temporary tree, points the environment at it and fills the deps; a test then
 * writes a scenario, starts a chat, and sees the outcome from two sides: the events in sink, and
 * the log the fake writes about itself. A scenario has to be written before the start it is meant
 * for, as programs get it through one shared file. Events and log entries arrive from other
 * threads and processes, so tests poll for them before reading.
 */
#pragma once
// The assistant's chats against the fake agent program as a real child:
// a private PATH whose `claude` is tests/assistant/fake_claude.mjs, a
// private home, a worker pool, and a recording event sink.

#include "assistant/chat.hpp"
#include "panes/fake_sink.hpp"
#include "support/build_paths.hpp"
#include "support/complete_lines.hpp"
#include "support/patience.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/json.hpp>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

namespace corvella::assistant::testing {

namespace fs = std::filesystem;
namespace bj = boost::json;
using corvella::testing::eventually;

class ChatFixture : public ::testing::Test {
 protected:
  // The environment belongs to the whole process, so each test sets these variables anew for its
  // own folder. CORVELLA_SESSION is set on purpose, so that a test can see it is not handed on to
  // the program.
  void SetUp() override {
    fs::create_directories(bin());
    fs::create_directories(home());
    fs::create_symlink(corvella::testing::source_dir() / "tests/assistant/fake_claude.mjs", bin() / "claude");
    write_file(cli(), "#!/bin/sh\nexit 0\n");
    fs::permissions(cli(), fs::perms::owner_all);
    ::setenv("PATH", (bin().string() + ":/usr/local/bin:/usr/bin:/bin").c_str(), 1);
    ::setenv("CORVELLA_CLI", cli().c_str(), 1);
    ::setenv("FAKE_CLAUDE_SCENARIO", scenario_path().c_str(), 1);
    ::setenv("FAKE_CLAUDE_LOG", log_path().c_str(), 1);
    ::setenv("CORVELLA_SESSION", "a-pane-session", 1);
    ::unsetenv("NPM_CONFIG_PREFIX");
    // Gives a program something to read when a test starts it without writing a scenario of its
    // own.
    scenario(bj::object{});
    deps_ = std::make_shared<AssistantDeps>();
    deps_->events = &sink;
    deps_->home = home();
    deps_->program = tmp.path() / "corvella-desktop";
    deps_->limits.end_wait = std::chrono::seconds(20);
    // Started last, once the deps are filled in. The work guard keeps run() from returning while
    // no chat has anything to do.
    for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { io_.run(); });
  }

  void TearDown() override {
    // The chats are stopped first, while the loop still runs. The threads must be joined before
    // they are destroyed, since destroying a joinable std::thread ends the process.
    stop_all_chats(*state);
    guard_.reset();
    io_.stop();
    for (auto& t : threads_) t.join();
  }

  fs::path bin() const { return tmp.path() / "bin"; }
  fs::path home() const { return tmp.path() / "home"; }
  fs::path cli() const { return tmp.path() / "corvella-cli"; }
  fs::path folder() const { return home() / ".corvella" / "assistant"; }
  fs::path scenario_path() const { return tmp.path() / "scenario.json"; }
  fs::path log_path() const { return tmp.path() / "log.jsonl"; }

  // The stream is a temporary that closes at the end of the statement, so the bytes are in the
  // file on return, in place of any old content.
  static void write_file(const fs::path& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary) << bytes;
  }

  void scenario(const bj::value& v) { write_file(scenario_path(), bj::serialize(v)); }
  // A scenario of steps only.
  void steps(const bj::array& s) { scenario(bj::object{{"steps", s}}); }

  std::shared_ptr<const AssistantDeps> deps() const { return deps_; }
  // Changes the same object that deps() hands out, so a new limit holds for the calls made after
  // it.
  ChatLimits& limits() { return deps_->limits; }

  template <typename T>
  T run(boost::asio::awaitable<T> task) {
    // Blocks until the coroutine ends and rethrows what it threw. It is for the test thread: on an
    // io thread it would hold up the loop it waits for.
    return boost::asio::co_spawn(io_, std::move(task), boost::asio::use_future).get();
  }

  std::expected<void, std::string> start(const std::string& chat, StartRequest req = {}) {
    // The chat id always comes from the first argument, so a request can leave it out.
    req.chat_id = chat;
    return run(assistant_start(state, deps(), std::move(req)));
  }
  std::expected<void, std::string> send(const std::string& chat, const std::string& text) {
    return run(assistant_send(state, deps(), chat, text));
  }
  void stop(const std::string& chat) { run(assistant_stop(state, deps(), chat)); }

  // The event payloads of `chat` so far, in order.
  std::vector<bj::object> events(const std::string& chat) const {
    std::vector<bj::object> out;
    for (const auto& e : sink.events()) {
      auto v = bj::parse(e.payload).as_object();
      // v[] adds a null for a missing key, so a payload without a chat id simply doesn't match.
      // Payloads are parsed before the name is looked at, so each event must carry a JSON object.
      if (e.name == kEvent && v["chatId"] == bj::value(chat)) out.push_back(std::move(v));
    }
    return out;
  }
  bool closed(const std::string& chat) const {
    for (const auto& e : events(chat))
      if (e.at("kind") == "closed") return true;
    return false;
  }
  // Waits for the chat's closed event; its events then.
  std::vector<bj::object> until_closed(const std::string& chat) {
    EXPECT_TRUE(eventually([&] { return closed(chat); })) << chat << " never closed";
    return events(chat);
  }

  // The fake's log entries so far. The fake may be writing one meanwhile:
  // only its finished lines are read.
  std::vector<bj::object> log() const {
    std::vector<bj::object> out;
    for (const auto& line : corvella::testing::complete_lines(log_path()))
      if (!line.empty()) out.push_back(bj::parse(line).as_object());
    return out;
  }
  // The log entries that have `key`.
  std::vector<bj::object> log_with(std::string_view key) const {
    std::vector<bj::object> out;
    for (auto& e : log())
      if (e.contains(key)) out.push_back(e);
    return out;
  }
  // Counts from one: wait_log("argv", 2) waits for two entries and returns entries[1], the second
  // program's. When time runs out the test is marked failed and an empty object comes back.
  bj::object wait_log(std::string_view key, std::size_t count = 1) {
    EXPECT_TRUE(eventually([&] { return log_with(key).size() >= count; })) << "no log entry " << key;
    auto entries = log_with(key);
    return entries.size() >= count ? entries[count - 1] : bj::object{};
  }

  static bool gone(pid_t pid) {
    // A zombie has let go of everything but its table entry; it counts as gone.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(stat, text);
    // No stat file means no such process, and the read leaves the text empty.
    if (text.empty()) return true;
    // The line reads like "12 (name) Z 1", and the name may itself hold spaces and brackets. The
    // last ")" therefore ends it, and the state letter stands two places further on.
    const auto close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
  }

  corvella::testing::TempDir tmp{"corvella-assistant"};
  panes::testing::FakeSink sink;
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard_{io_.get_executor()};
  // Declared after io_, whose executor it takes, and so destroyed before it.
  std::shared_ptr<AssistantState> state = std::make_shared<AssistantState>(io_.get_executor());

 private:
  std::shared_ptr<AssistantDeps> deps_;
  std::vector<std::thread> threads_;
};

}  // namespace corvella::assistant::testing
