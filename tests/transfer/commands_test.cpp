// The two-step transfer commands: a plan kept as a job, run once or
// dropped, progress events only with a progress id, and the byte limit
// taken from the store.

#include "support/temp_home.hpp"
#include "transfer/commands.hpp"
#include "transfer_fixture.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>

namespace corvella::transfer {
namespace {

using namespace testing;
namespace json = boost::json;

// Drives the transfer commands against the fixture's folders: a prepare call plans a copy and
// hands back a job id, and a run call with that id carries the job out or drops it. The fixture
// class keeps one job table, one set of dependencies and one recording sink for both calls, so a
// prepare has to come before the run that names its id. Events end up in the sink, which tests
// read once the run has returned. Tests without the fixture cover endpoint parsing, the short list
// of names and the size limit.
class RecordingSink : public commands::EventSink {
 public:
  using commands::EventSink::emit;
  using commands::EventSink::emit_to;
  // Goes through emit_to with "*" as the target, so both kinds of event land in one list in the
  // order they were sent.
  void emit(std::string_view event, commands::PageJson payload) override {
    emit_to("*", event, std::move(payload));
  }
  // The target is dropped, so a test cannot tell whom an event was for. An entry is the event
  // name, a space and the JSON text, which is the form the tests compare with.
  void emit_to(std::string_view, std::string_view event, commands::PageJson payload_page) override {
    std::string payload = std::move(payload_page).take();
    std::lock_guard lock(mu_);
    events_.push_back(std::string(event) + " " + payload);
  }
  // Returns a copy made under the lock, so a caller can walk it while further events are still
  // being added.
  std::vector<std::string> events() {
    std::lock_guard lock(mu_);
    return events_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> events_;
};

class TransferCommandsTest : public TransferTest {
 protected:
  // The base set-up runs first, so ctx_ is copied into the dependencies only after the base class
  // has had its turn.
  void SetUp() override {
    TransferTest::SetUp();
    deps_.ctx = ctx_;
    deps_.events = &sink_;
    // Far above the few bytes most tests copy; a test that wants a refusal replaces this function
    // before it calls prepare.
    deps_.size_limit = [] { return 100 * kMiB; };
  }
  std::expected<json::value, std::string> prepare_cmd(json::value from, json::value to,
                                                      std::vector<std::string> paths, std::string dest) {
    return rt_.run(assistant_transfer_prepare(deps_, jobs_, from, to, std::move(paths), std::move(dest)));
  }
  std::expected<json::value, std::string> run_cmd(std::string id, bool go,
                                                  std::optional<std::string> progress = std::nullopt) {
    return rt_.run(assistant_transfer_run(deps_, jobs_, std::move(id), go, std::move(progress)));
  }
  json::value local_side(const fs::path& cwd) {
    return json::value{{"kind", "local"}, {"serverId", ""}, {"cwd", cwd.string()}, {"name", "local"}};
  }

  RecordingSink sink_;
  TransferCommandDeps deps_;
  // The counter is shared with other ids, so a job takes whatever number is next.
  std::uint64_t drawn_ = 7;
  // The lambda reads drawn_ through this, so drawn_ must stay declared above jobs_: members are
  // built in order of declaration and destroyed in reverse.
  TransferJobs jobs_{[this] { return drawn_++; }};
};

TEST_F(TransferCommandsTest, PrepareKeepsAJobThatRunsOnce) {
  put_pc("src/one.txt", "1");
  put_pc("src/two.txt", "22");
  const json::value to{{"kind", "ssh"}, {"serverId", "a"}, {"cwd", srv_.string()}, {"name", "srv"}};
  auto prepared = prepare_cmd(local_side(pc_ / "src"), to, {"one.txt", "two.txt"}, "in");
  ASSERT_TRUE(prepared.has_value()) << prepared.error();
  // The counter starts at 7 and this is the first job of the test, hence "xf7".
  const std::string id(prepared->at("jobId").as_string());
  EXPECT_EQ(id, "xf7");
  // The sizes are 1 and 2 bytes, so the plan reports 3, and the relative "in" is resolved against
  // the server side's cwd. Doubled braces are fmt's escape for a literal one.
  EXPECT_EQ(prepared->at("info"),
            json::parse(fmt::format(R"({{"dest":"{}","count":2,"bytes":3,"names":["one.txt","two.txt"]}})",
                                    (srv_ / "in").string())));
  // Prepare only plans: the destination folder must not appear until the job is run.
  EXPECT_FALSE(fs::exists(srv_ / "in"));

  auto ran = run_cmd(id, true, "sdrop-1");
  ASSERT_TRUE(ran.has_value()) << ran.error();
  EXPECT_EQ(*ran, json::parse(fmt::format(
                      R"({{"ok":true,"dest":"{0}","count":2,"bytes":3,"files":[{{"path":"{0}/one.txt","bytes":1}},)"
                      R"({{"path":"{0}/two.txt","bytes":2}}]}})",
                      (srv_ / "in").string())));
  const auto events = sink_.events();
  ASSERT_FALSE(events.empty());
  // Only the last event is pinned, not how many came before it; it must show all 3 bytes done
  // under the caller's own progress id.
  EXPECT_EQ(events.back(), R"(xfer://progress {"id":"sdrop-1","done":3,"total":3})");

  // The first run used the job up, so the same id now fails instead of copying the files a second
  // time.
  auto again = run_cmd(id, true);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error(), "that transfer is gone");
}

TEST_F(TransferCommandsTest, DeclinedJobsCopyNothingAndAreGone) {
  put_pc("src/one.txt", "1");
  auto prepared = prepare_cmd(local_side(pc_ / "src"), local_side(pc_), {"one.txt"}, "out");
  ASSERT_TRUE(prepared.has_value()) << prepared.error();
  const std::string id(prepared->at("jobId").as_string());
  auto declined = run_cmd(id, false);
  ASSERT_TRUE(declined.has_value()) << declined.error();
  // Declining is a successful answer with ok false, not an error.
  EXPECT_EQ(*declined, json::parse(R"({"ok":false})"));
  EXPECT_FALSE(fs::exists(pc_ / "out"));
  EXPECT_EQ(run_cmd(id, true).error(), "that transfer is gone");
  // An id that was never handed out gets the same error as a used one, even when the caller is
  // only declining.
  EXPECT_EQ(run_cmd("xf999", false).error(), "that transfer is gone");
  EXPECT_TRUE(sink_.events().empty());
}

TEST_F(TransferCommandsTest, RunWithoutProgressIdEmitsNothing) {
  put_pc("src/one.txt", "1");
  auto prepared = prepare_cmd(local_side(pc_ / "src"), local_side(pc_), {"one.txt"}, "out");
  ASSERT_TRUE(prepared.has_value()) << prepared.error();
  auto ran = run_cmd(std::string(prepared->at("jobId").as_string()), true);
  ASSERT_TRUE(ran.has_value()) << ran.error();
  EXPECT_TRUE(sink_.events().empty());
}

TEST_F(TransferCommandsTest, EndpointAndLimitRefusalsKeepNoJob) {
  const json::value unsaved{{"kind", "ssh"}, {"serverId", ""}};
  EXPECT_EQ(prepare_cmd(unsaved, local_side(pc_), {"x"}, "").error(), std::string(kNotSavedText));
  put_pc("src/two.bin", std::string(2 * kMiB, 'x'));
  // The limit is looked up when prepare runs, so swapping it after SetUp takes effect; 2 MiB
  // against 1 MiB is refused before any job id is returned.
  deps_.size_limit = [] { return 1 * kMiB; };
  EXPECT_THAT(prepare_cmd(local_side(pc_ / "src"), local_side(pc_), {"two.bin"}, "").error(),
              ::testing::StartsWith("too large: 2 MB is over the 1 MB limit"));
}

TEST(TransferEndpoints, SavedServerRule) {
  struct Case {
    json::value value;
    std::optional<std::string> server;
    bool refused;
  };
  // Only the exact kind "ssh" calls for a server id, and a missing, empty or non-string one is
  // refused. Other values, including "SSH", null and plain text, resolve to no server, even where
  // a serverId is given.
  const std::vector<Case> cases = {
      {json::parse(R"({"kind":"ssh","serverId":"s1","cwd":"/w","name":"n"})"), "s1", false},
      {json::parse(R"({"kind":"ssh","serverId":""})"), std::nullopt, true},
      {json::parse(R"({"kind":"ssh"})"), std::nullopt, true},
      {json::parse(R"({"kind":"ssh","serverId":7})"), std::nullopt, true},
      {json::parse(R"({"kind":"local","serverId":"s1"})"), std::nullopt, false},
      {json::parse(R"({"kind":"SSH","serverId":"s1"})"), std::nullopt, false},
      {json::value(nullptr), std::nullopt, false},
      {json::value("text"), std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(json::serialize(c.value));
    auto e = resolve_transfer_endpoint(c.value);
    // An assertion rather than an expectation, because the lines below read the error or the
    // value, and only the matching one exists.
    ASSERT_EQ(e.has_value(), !c.refused);
    if (c.refused) {
      EXPECT_EQ(e.error(), kNotSavedText);
      continue;
    }
    EXPECT_EQ(e->server_id, c.server);
  }
  EXPECT_EQ(*resolve_transfer_endpoint(json::parse(R"({"kind":"ssh","serverId":"s1","cwd":"/w","name":"n"})")),
            (TransferEndpoint{"s1", "/w", "n"}));
}

TEST(TransferCommands, FirstNamesListEightAndCountTheRest) {
  TransferPlan plan;
  std::vector<FolderEntry> entries;
  for (int i = 0; i < 10; ++i) entries.push_back({true, 1, fmt::format("f{}.txt", i)});
  // Puts a folder entry between f0 and f1, to show that folders are neither listed nor counted.
  entries.insert(entries.begin() + 1, FolderEntry{false, 0, "sub"});
  plan.items.push_back({"/s/one.txt", "one.txt", std::nullopt, 1});
  plan.items.push_back({"/s/d", "d", entries, 10});
  // One single file and ten in "d" make 11; eight are named, so the last line counts the other 3.
  EXPECT_EQ(first_file_names(plan), (std::vector<std::string>{"one.txt", "d/f0.txt", "d/f1.txt", "d/f2.txt",
                                                              "d/f3.txt", "d/f4.txt", "d/f5.txt", "d/f6.txt",
                                                              "\u2026 +3"}));
}

TEST(TransferCommands, SizeLimitFromTheStore) {
  struct Case {
    const char* store;  // null: no store file
    std::uint64_t want;
  };
  // A stored 0 is raised to 1 MB, while a missing or unparsable store gives the default of 100 MB.
  const Case cases[] = {
      {nullptr, 100 * kMiB},
      {"[settings]\ndropUploadMaxMb = 0\n", 1 * kMiB},
      {"[settings]\ndropUploadMaxMb = 7\n", 7 * kMiB},
      {"not toml = = =\n", 100 * kMiB},
  };
  for (const auto& c : cases) {
    // A new home for each case, so that the store written by one row is not read by the next.
    corvella::testing::TempConfigHome home;
    if (c.store) home.write_store(c.store);
    EXPECT_EQ(transfer_size_limit(), c.want) << (c.store ? c.store : "(none)");
  }
}

}  // namespace
}  // namespace corvella::transfer
