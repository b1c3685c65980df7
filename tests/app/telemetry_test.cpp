// Usage statistics over time: modes, the sender's rounds with an injected
// calendar, the pass at exit, and deliveries to a local HTTPS stub.

#include "app/telemetry.hpp"
#include "app/telemetry_file.hpp"
#include "support/http_stub.hpp"
#include "support/patience.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace corvella::app::telemetry {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::HttpStub;

// One recorded post. It owns copies, because the path and body handed to the post callback are a
// view and a reference that need not outlive the call.
struct Sent {
  std::string path;
  std::string body;
  std::chrono::milliseconds timeout;
};

// A service that answers statuses from a script (200 when it runs out) and
// keeps what it was sent; a calendar the test turns.
class Fixture {
 public:
  ~Fixture() { t_.reset(); }  // its threads end before the folder goes

  // An empty post selects the scripted service below; a supplied one replaces it whole, so
  // answer(), sent() and on_post then have no effect. A second call replaces the instance, so a
  // reference returned by an earlier call must not be used afterwards.
  Telemetry& make(Post post = {}) {
    TelemetryDeps deps{.data_dir = tmp_.path(),
                       .post = post ? post
                                    : [this](std::string_view path, const std::string& body,
                                             std::chrono::milliseconds timeout) -> long {
                         long status = 200;
                         std::function<void()> hook;
                         {
                           // Posts can come from a thread of the telemetry object (a forget does)
                           // while the test reads sent(), so the list and the script share one
                           // mutex.
                           std::lock_guard lock(mu_);
                           sent_.push_back({std::string(path), body, timeout});
                           // Copied under the lock so that the call further down works on its own
                           // copy once the lock is released.
                           hook = on_post;
                           // One status is used up per post, whatever its path: after answer({200,
                           // 503}) the first post gets 200, the second 503 and later ones 200
                           // again.
                           if (!statuses_.empty()) {
                             status = statuses_.front();
                             statuses_.erase(statuses_.begin());
                           }
                         }
                         // Outside the lock: a hook may turn the calendar.
                         if (hook) hook();
                         return status;
                       },
                       .today =
                           [this] {
                             // Takes the same non-recursive mutex as set_today(), which is why a
                             // hook that turns the calendar would deadlock if it ran inside the
                             // locked block above.
                             std::lock_guard lock(mu_);
                             return today_;
                           }};
    t_ = std::make_unique<Telemetry>(std::move(deps));
    return *t_;
  }
  void set_today(std::string d) {
    std::lock_guard lock(mu_);
    today_ = std::move(d);
  }
  // Replaces what is left of the script rather than adding to it.
  void answer(std::vector<long> statuses) {
    std::lock_guard lock(mu_);
    statuses_ = std::move(statuses);
  }
  // Returns a copy, so a caller can index it while another thread is still adding posts.
  std::vector<Sent> sent() const {
    std::lock_guard lock(mu_);
    return sent_;
  }
  // Goes to disk and not into an object, so it has to happen before the instance under test is
  // started; the tests seed before they construct.
  void seed(const TelemetryStore& s) const { save_telemetry(tmp_.path(), s); }
  // Its parent path is the data folder, which is how tests that build their own Telemetry reach
  // the folder of the fixture.
  fs::path file() const { return tmp_.path() / "telemetry.json"; }
  // Valid only after make(); before that there is no object to refer to.
  Telemetry& t() { return *t_; }

  // Runs on the posting thread, after the post is recorded and its status chosen, but before that
  // status is returned. It therefore acts while the delivery is still in flight.
  std::function<void()> on_post;

 private:
  testing::TempDir tmp_{"telemetry"};
  mutable std::mutex mu_;
  // Expected dates count on this default: a seeded 2025-03-09 is a finished day, 2025-03-10 is the
  // one still being counted.
  std::string today_ = "2025-03-10";
  std::vector<long> statuses_;
  std::vector<Sent> sent_;
  // Declared last, since the callbacks given to it use the mutex, calendar and lists above.
  std::unique_ptr<Telemetry> t_;
};

DayRecord day(std::string d, std::uint32_t runs = 1) {
  return DayRecord{.day = std::move(d), .runs = runs};
}

// Boils the posts down to their days in sending order, joined by blanks. The searched text is 7
// characters long, so the 10 after it are the date: 2025-03-06 from "day":"2025-03-06". A body
// without a day, such as a forget, shows up as its path instead.
std::string days_sent(const std::vector<Sent>& sent) {
  std::string out;
  for (const auto& s : sent) {
    const auto at = s.body.find("\"day\":\"");
    out += (out.empty() ? "" : " ") + (at == std::string::npos ? s.path : s.body.substr(at + 7, 10));
  }
  return out;
}

// "on" keeps finished days, while "ask" and an empty setting keep the id but only the current day.
// "off" drops both and moves the id to the pending forget.
TEST(Telemetry, StartPerModeKeepsWhatTheModeAllows) {
  // The current day is seeded with 2 runs and start() counts one more, hence the 3 expected in the
  // rows that keep it.
  const TelemetryStore stored{
      .install_id = "id-1", .days = {day("2025-03-08"), day("2025-03-10", 2)}, .last_try_day = "2025-03-09"};
  const struct {
    const char* setting;
    std::vector<std::string> days;
    std::uint32_t today_runs;
    std::optional<std::string> id, forget;
  } cases[] = {
      {"on", {"2025-03-08", "2025-03-10"}, 3, "id-1", std::nullopt},
      {"ask", {"2025-03-10"}, 3, "id-1", std::nullopt},
      {"", {"2025-03-10"}, 3, "id-1", std::nullopt},
      {"off", {}, 0, std::nullopt, "id-1"},
  };
  for (const auto& c : cases) {
    Fixture f;
    f.seed(stored);
    // "off" sends a forget on its own thread; refused, it leaves the state
    // (and so the file) as start left it whenever it lands.
    f.answer({503});
    f.make().start(c.setting, "2.40.3", "linux debian 12", false);
    const auto s = f.t().snapshot();
    std::vector<std::string> days;
    for (const auto& r : s.days) days.push_back(r.day);
    EXPECT_EQ(days, c.days) << c.setting;
    // The "off" row has no day left, so its 0 runs is not compared.
    if (!s.days.empty()) {
      EXPECT_EQ(s.days.back().runs, c.today_runs) << c.setting;
    }
    EXPECT_EQ(s.install_id, c.id) << c.setting;
    EXPECT_EQ(load_telemetry(f.file().parent_path()), s) << c.setting << ": the file follows the state";
    if (c.forget) {
      ASSERT_TRUE(testing::eventually([&] { return !f.sent().empty(); })) << c.setting;
      EXPECT_EQ(f.sent()[0].path, kForgetPath);
      EXPECT_EQ(f.sent()[0].body, R"({"installId":"id-1"})");
    }
  }
}

// Names are matched exactly: of the five calls, "Split", "splt" and the empty name are dropped,
// which leaves a count of 2.
TEST(Telemetry, CountingTakesOnlyTheEighteenNamesAndNothingWhenOff) {
  Fixture f;
  auto& t = f.make();
  t.start("ask", "1", "linux", false);
  t.set_mode("ask", std::nullopt);
  for (auto name : {"split", "Split", "splt", "", "split"}) t.count_feature(name);
  auto s = t.snapshot();
  ASSERT_EQ(s.days.size(), 1u);
  EXPECT_EQ(s.days[0].features, (std::map<std::string, std::uint32_t>{{"split", 2}}));

  t.set_mode("off", std::nullopt);
  t.count_feature("split");
  // The file can be gone only if no id is waiting to be forgotten either, so this also relies on
  // the undecided mode not having made one.
  EXPECT_TRUE(t.snapshot().days.empty());
  EXPECT_FALSE(fs::exists(f.file())) << "an empty state leaves no file";
}

TEST(Telemetry, OffThenOnTheSameDayCountsThisRunUnderANewId) {
  Fixture f;
  auto& t = f.make();
  t.start("on", "1", "linux", false);
  t.set_mode("on", "en");
  const auto first = t.snapshot().install_id;
  ASSERT_TRUE(first);
  // 36 characters is the length of a UUID written with its hyphens.
  EXPECT_EQ(first->size(), 36u);
  // "off" sends its forget on a thread of its own; taken, it would clear the
  // pending id whenever it landed, before the snapshot below or after it.
  f.answer({503});
  t.set_mode("off", std::nullopt);
  EXPECT_EQ(t.snapshot().forget_pending, first);
  t.set_mode("on", std::nullopt);
  const auto s = t.snapshot();
  ASSERT_TRUE(s.install_id);
  EXPECT_NE(s.install_id, first);
  ASSERT_EQ(s.days.size(), 1u);
  // 1 and not 2: switching off threw the day away, and switching on again counts the running
  // program once in a new record.
  EXPECT_EQ(s.days[0].runs, 1u);
  // The language given with the first set_mode() survives two calls that pass nullopt, so nullopt
  // means unchanged and not cleared.
  EXPECT_EQ(s.days[0].locale, "en");
}

// start() takes no language, so the day's record begins with an empty one, and set_mode() has to
// fill it in on the existing record as well as on later ones.
TEST(Telemetry, TheLanguageNamedAfterTheStartStampsTheDayAtOnce) {
  Fixture f;
  auto& t = f.make();
  t.start("ask", "1", "linux", false);
  ASSERT_EQ(t.snapshot().days.size(), 1u);
  EXPECT_EQ(t.snapshot().days[0].locale, "");
  t.set_mode("on", "en");
  const auto s = t.snapshot();
  ASSERT_EQ(s.days.size(), 1u);
  EXPECT_EQ(s.days[0].locale, "en") << "a report sent now names the language";
  EXPECT_EQ(load_telemetry(f.file().parent_path()), s);
}

// start() is not called here, so no day is stored; the preview makes up today's record for display
// and must leave the state alone. Its JSON has a blank after each colon, unlike the compact body
// that is posted, so the searched strings differ from those in days_sent().
TEST(Telemetry, PreviewShowsThePlaceholderAndStoresNothing) {
  Fixture f;
  auto& t = f.make();
  t.set_mode("ask", "ja");
  const auto text = t.preview("(placeholder)");
  EXPECT_NE(text.find("\"installId\": \"(placeholder)\""), std::string::npos) << text;
  EXPECT_NE(text.find("\"locale\": \"ja\""), std::string::npos) << text;
  EXPECT_NE(text.find("\"day\": \"2025-03-10\""), std::string::npos) << text;
  EXPECT_TRUE(t.snapshot().days.empty());
}

TEST(Telemetry, TheSenderOffersFinishedDaysOnceADayOldestFirst) {
  Fixture f;
  f.seed({.install_id = "id-1", .days = {day("2025-03-06"), day("2025-03-07"), day("2025-03-08")}});
  auto& t = f.make();
  t.start("on", "1", "linux", false);
  f.answer({200, 503});
  t.tick();
  // 06 gets the 200 and 07 the 503, which ends the round before 08 is tried.
  EXPECT_EQ(days_sent(f.sent()), "2025-03-06 2025-03-07") << "stops at the first day not taken";
  auto s = t.snapshot();
  EXPECT_EQ(s.last_try_day, "2025-03-10");
  // Three seeded days and the one added by start() make four; without 06 there remain 07, 08 and
  // 10.
  ASSERT_EQ(s.days.size(), 3u) << "the delivered day is pruned";
  EXPECT_EQ(s.days[0].day, "2025-03-07");
  EXPECT_FALSE(s.days[0].sent);

  // last_try_day now equals today, and that holds the round back even though two finished days are
  // still due.
  t.tick();
  EXPECT_EQ(f.sent().size(), 2u) << "no second attempt on the same day";

  // Past midnight the next round offers what is still due, yesterday included.
  f.set_today("2025-03-11");
  // The script has run out, so each post gets 200 and all three due days are delivered and pruned.
  // The new day is left with the one minute counted by this single tick.
  t.tick();
  EXPECT_EQ(days_sent(f.sent()), "2025-03-06 2025-03-07 2025-03-07 2025-03-08 2025-03-10");
  s = t.snapshot();
  ASSERT_EQ(s.days.size(), 1u);
  EXPECT_EQ(s.days[0].day, "2025-03-11");
  EXPECT_EQ(s.days[0].uptime_min, 1u);
}

TEST(Telemetry, ADayCountedOnWhileInFlightStaysDue) {
  Fixture f;
  f.seed({.install_id = "id-1", .days = {day("2025-03-09")}});
  auto& t = f.make();
  t.start("on", "1", "linux", false);
  // A count made just before midnight while its day is being delivered.
  f.on_post = [&] {
    f.set_today("2025-03-09");
    // This calls back into the object from within its own post, so the post has to run without a
    // lock that count_feature() needs. The body on its way lacks this count; marking the day sent
    // on the 200 would lose it.
    t.count_feature("split");
    f.set_today("2025-03-10");
  };
  t.tick();
  ASSERT_EQ(f.sent().size(), 1u);
  const auto s = t.snapshot();
  ASSERT_EQ(s.days.front().day, "2025-03-09");
  EXPECT_FALSE(s.days.front().sent);
}

// The fixture picks a status before it runs the hook, so the report already holds its 200 when
// "off" starts the forget, which then gets the 503. The late 200 must not bring back the days or
// the id that were dropped meanwhile.
TEST(Telemetry, SwitchingOffWhileADeliveryIsInFlightDropsItsOutcome) {
  Fixture f;
  f.seed({.install_id = "id-1", .days = {day("2025-03-09")}});
  auto& t = f.make();
  t.start("on", "1", "linux", false);
  // The report is taken; the forget that "off" sends on its own thread is
  // refused, so the pending id stays whichever thread gets there first.
  f.answer({200, 503});
  // The forget's own post runs this hook too; only the report's acts.
  f.on_post = [&t, once = std::make_shared<std::atomic_flag>()] {
    // The flag sits behind a shared pointer because std::function needs a copyable callable and an
    // atomic flag is not one. The fixture's copies of the hook thus share one flag, and the mode
    // is switched once.
    if (!once->test_and_set()) t.set_mode("off", std::nullopt);
  };
  t.tick();
  const auto s = t.snapshot();
  EXPECT_TRUE(s.days.empty());
  EXPECT_FALSE(s.install_id);
  EXPECT_EQ(s.forget_pending, "id-1");
}

TEST(Telemetry, ExitPassSendsTodayFirstWithinOneBudget) {
  Fixture f;
  f.seed({.install_id = "id-1", .days = {day("2025-03-07"), day("2025-03-08"), day("2025-03-09")}});
  // Each request takes two seconds of a clock the test owns.
  auto clock = std::make_shared<std::chrono::steady_clock::time_point>();
  // Both lists are captured by reference in the post, so they are declared before t and outlive
  // it.
  std::vector<std::chrono::milliseconds> limits;
  std::vector<std::string> bodies;
  // Built by hand because the fixture injects no clock; f lends only its folder and the seeded
  // file.
  TelemetryDeps deps{
      .data_dir = f.file().parent_path(),
      .post = [&](std::string_view, const std::string& body, std::chrono::milliseconds limit) -> long {
        limits.push_back(limit);
        bodies.push_back(body);
        *clock += 2s;
        return 200;
      },
      .today = [] { return std::string("2025-03-10"); },
      .now = [clock] { return *clock; }};
  Telemetry t(std::move(deps));
  t.start("on", "1", "linux", false);
  t.exit_pass();
  // The budget is 3 s. The first post starts at 0 s with all 3000 ms, the second at 2 s with the
  // remaining 1000 ms, and at 4 s nothing is left for a third.
  ASSERT_EQ(limits.size(), 2u) << "the third day would start after the budget ran out";
  EXPECT_EQ(limits[0], 3000ms);
  EXPECT_EQ(limits[1], 1000ms);
  EXPECT_NE(bodies[0].find("\"day\":\"2025-03-10\""), std::string::npos);
  // After today comes the newest finished day, not the oldest as in the sender's rounds.
  EXPECT_NE(bodies[1].find("\"day\":\"2025-03-09\""), std::string::npos);
  const auto s = t.snapshot();
  ASSERT_EQ(s.days.size(), 4u) << "the pass does not prune";
  // Records stay in date order, whatever order they were sent in: index 3 is 03-10, index 2 is
  // 03-09, and the untried 03-08 is index 1.
  EXPECT_TRUE(s.days[3].sent);
  EXPECT_TRUE(s.days[2].sent);
  EXPECT_FALSE(s.days[1].sent);
  EXPECT_EQ(load_telemetry(f.file().parent_path()), s);
}

TEST(Telemetry, NothingIsSentUndecidedOrOff) {
  for (const char* setting : {"ask", "off"}) {
    Fixture f;
    // The seeded id gives "off" something to forget, so a post can be legitimate and the check
    // below looks at paths instead of expecting an empty list.
    f.seed({.install_id = "id-1", .days = {day("2025-03-08")}, .forget_pending = std::nullopt});
    auto& t = f.make();
    t.start(setting, "1", "linux", false);
    t.count_feature("split");
    t.tick();
    // Starting under "ask" drops the seeded day, so only once the calendar turns is there a
    // finished day that a round could wrongly offer.
    f.set_today("2025-03-11");
    t.tick();
    t.exit_pass();
    for (const auto& s : f.sent()) EXPECT_EQ(s.path, kForgetPath) << setting << ": only a forget may go out";
  }
}

// The pass must not write an empty state for a program that ended before telemetry was started.
TEST(Telemetry, NeverStartedLeavesNoFileAtExit) {
  Fixture f;
  f.make().exit_pass();
  EXPECT_FALSE(fs::exists(f.file()));
}

// Against a real HTTPS service standing in for ours.
class TelemetryHttps : public ::testing::Test {
 protected:
  // A fatal failure in SetUp() makes GoogleTest skip the test body, so no test runs against a stub
  // that is not there.
  void SetUp() override { ASSERT_TRUE(stub_.ready()) << "the HTTPS stub did not start"; }
  // Passes the stub's CA file along so that its certificate can be verified.
  Post post() const { return service_post({"https://" + stub_.host(), stub_.ca_file()}); }
  HttpStub stub_{HttpStub::Kind::tls};
};

TEST_F(TelemetryHttps, DeliveriesCarryTheReportAsJson) {
  Fixture f;
  // A past day carries the version and system it was counted under.
  f.seed({.install_id = "id-1",
          .days = {DayRecord{.day = "2025-03-08",
                             .runs = 2,
                             .features = {{"fork", 1}},
                             .version = "2.40.2",
                             .os = "linux debian 11",
                             .locale = "ko"},
                   DayRecord{.day = "2025-03-09", .runs = 1}}});
  auto& t = f.make(post());
  t.start("on", "2.40.3", "linux debian 12", false);
  t.tick();
  const auto got = stub_.requests();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].method, "POST");
  EXPECT_EQ(got[0].path, "/api/telemetry");
  EXPECT_EQ(got[0].header("Content-Type"), "application/json");
  // Compared as a whole string, so the order of the keys and the absence of blanks are fixed here
  // too.
  EXPECT_EQ(
      got[0].body,
      R"({"installId":"id-1","version":"2.40.2","os":"linux debian 11","locale":"ko","day":"2025-03-08",)"
      R"("runs":2,"uptimeMin":0,"features":{"fork":1}})");
  EXPECT_NE(got[1].body.find("\"day\":\"2025-03-09\""), std::string::npos);
  // The day that remains is the current one, added by start().
  EXPECT_EQ(t.snapshot().days.size(), 1u) << "both days delivered and pruned";
}

TEST_F(TelemetryHttps, StatusesAndTimeOutsDecideWhatStaysDue) {
  // Only the time-out case has a short limit: an HTTPS exchange with the
  // stub can take longer than half a second on a loaded machine, and a
  // prompt answer cut off by it would read as undelivered.
  const struct {
    // A report counts as delivered on 200 and also on 404, so that one is not offered again; 408,
    // 429, 503 and a time-out leave the day due. The last row answers 200 after 5 s against a
    // limit of 500 ms.
    int status;
    double delay;
    std::chrono::milliseconds limit;
    bool delivered;
  } cases[] = {{200, 0, 60s, true},  {404, 0, 60s, true},  {503, 0, 60s, false},
               {429, 0, 60s, false}, {408, 0, 60s, false}, {200, 5, 500ms, false}};
  for (const auto& c : cases) {
    stub_.respond(c.status, "{}", c.delay);
    Fixture f;
    f.seed({.install_id = "id-1", .days = {day("2025-03-09")}});
    TelemetryDeps deps{.data_dir = f.file().parent_path(),
                       .post = post(),
                       .today = [] { return std::string("2025-03-10"); },
                       .limits = {.send_timeout = c.limit}};
    Telemetry t(std::move(deps));
    t.start("on", "1", "linux", false);
    t.tick();
    const auto s = t.snapshot();
    // The seeded 03-09 stays in front until it is pruned, so finding today in front means that it
    // was delivered.
    EXPECT_EQ(s.days.front().day == "2025-03-10", c.delivered) << c.status << " delay " << c.delay;
  }
}

TEST_F(TelemetryHttps, AForgetIsRetriedUntilTheServiceSaysItIsDone) {
  Fixture f;
  f.seed({.forget_pending = "old-id"});
  // A refusal (even a 404) forgets nothing: the id stays pending.
  stub_.respond(404, "{}");
  {
    auto& t = f.make(post());
    t.start("off", "1", "linux", false);
    ASSERT_TRUE(testing::eventually([&] { return stub_.requests().size() == 1; }));
  }  // the forget thread has ended with the state
  EXPECT_EQ(stub_.last().path, "/api/telemetry/forget");
  EXPECT_EQ(stub_.last().body, R"({"installId":"old-id"})");
  // Unlike a report, a forget is not settled by a 404, and the id is on disk, where the next start
  // finds it.
  EXPECT_EQ(load_telemetry(f.file().parent_path()).forget_pending, "old-id");

  stub_.respond(200, "{}");
  auto& t = f.make(post());
  t.start("off", "1", "linux", false);
  EXPECT_TRUE(testing::eventually([&] { return !t.snapshot().forget_pending; }));
  // Waited for as well, since the file may go a moment after the state has changed.
  EXPECT_TRUE(testing::eventually([&] { return !fs::exists(f.file()); }));
}

TEST(TelemetryService, NoAddressSendsNothing) {
  // 0 is not an HTTP status, so it cannot be mistaken for an answer from the service.
  EXPECT_EQ(service_post({})("/api/telemetry", "{}", 1000ms), 0);
}

TEST(TelemetryService, TheSenderThreadTicksOnItsOwn) {
  Fixture f;
  TelemetryDeps deps{
      .data_dir = f.file().parent_path(),
      .post = [](std::string_view, const std::string&, std::chrono::milliseconds) { return 200L; },
      .limits = {.tick = 10ms}};
  Telemetry t(std::move(deps));
  // The last argument is left out here; the tests that call tick() themselves pass false.
  t.start("ask", "1", "linux");
  EXPECT_TRUE(testing::eventually([&] {
    auto s = t.snapshot();
    // Two minutes prove that the thread ticks repeatedly, and the 10 ms interval keeps the wait
    // short. Uptime is counted even while the mode is undecided.
    return !s.days.empty() && s.days.back().uptime_min >= 2;
  }));
}

}  // namespace
}  // namespace corvella::app::telemetry
