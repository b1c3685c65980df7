#include "app/telemetry.hpp"

#include "app/telemetry_file.hpp"
#include "common/http_client.hpp"
#include "common/json.hpp"
#include "common/uuid.hpp"
#include "usage/day_key.hpp"

#include <boost/json/object.hpp>

#include <algorithm>

namespace corvella::app::telemetry {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

bool is_success(long status) {
  return status >= 200 && status < 300;
}

}  // namespace

TelemetryService built_in_service() {
  return {CORVELLA_TELEMETRY_URL, ""};
}

Post service_post(TelemetryService service) {
  return [service = std::move(service)](std::string_view path, const std::string& body,
                                        milliseconds timeout) -> long {
    if (service.base_url.empty()) return 0;
    http::Request req;
    req.method = "POST";
    req.url = service.base_url + std::string(path);
    req.headers = {"Content-Type: application/json"};
    req.body = body;
    req.ca_file = service.ca_file;
    req.timeout_ms = static_cast<long>(std::max<milliseconds::rep>(timeout.count(), 1));
    // The answer's body is never read.
    req.keep_body = false;
    auto answer = http::perform(req);
    return answer ? answer->status : 0;
  };
}

std::string local_day_key() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return usage::usage_day(std::chrono::duration_cast<milliseconds>(now).count());
}

Telemetry::~Telemetry() {
  sender_ = {};  // stop and join before the state goes
  std::lock_guard lock(threads_mu_);
  forgets_.clear();
}

Stamp Telemetry::stamp() const {
  return {version_, os_, locale_};
}

void Telemetry::save() const {
  save_telemetry(d_.data_dir, store_);
}

void Telemetry::start(std::string_view usage_stats, std::string version, std::string os, bool sender) {
  std::optional<std::string> forget;
  {
    std::lock_guard lock(mu_);
    used_ = true;
    version_ = std::move(version);
    os_ = std::move(os);
    mode_ = mode_from_text(usage_stats);
    store_ = load_telemetry(d_.data_dir);
    const auto today = d_.today();
    if (mode_ == Mode::off) {
      // An id still pending from an earlier "off" is the one to forget; a
      // later install id was never reported under another choice.
      if (!store_.forget_pending) store_.forget_pending = store_.install_id;
      store_.install_id.reset();
      store_.last_try_day.reset();
      store_.days.clear();
    } else {
      if (mode_ == Mode::unset) keep_only_day(store_, today);
      day_record_for(store_, today, stamp()).runs += 1;
    }
    save();
    forget = store_.forget_pending;
  }
  if (forget) start_forget(*forget);
  if (!sender) return;
  sender_ = std::jthread([this](std::stop_token stop) {
    std::mutex m;
    std::unique_lock hold(m);
    while (!stop.stop_requested()) {
      // Sleeps a whole tick unless the program ends first; a run shorter
      // than a minute adds no uptime.
      wake_.wait_for(hold, stop, d_.limits.tick, [] { return false; });
      if (stop.stop_requested()) break;
      tick();
    }
  });
}

void Telemetry::count_feature(std::string_view name) {
  std::lock_guard lock(mu_);
  used_ = true;
  if (mode_ == Mode::off || !is_feature(name)) return;
  auto& count = day_record_for(store_, d_.today(), stamp()).features[std::string(name)];
  if (count < UINT32_MAX) ++count;
}

void Telemetry::set_mode(std::string_view mode, const std::optional<std::string>& locale) {
  std::optional<std::string> forget;
  {
    std::lock_guard lock(mu_);
    used_ = true;
    const Mode next = mode_from_text(mode);
    if (locale) locale_ = first_chars(*locale, kMaxLocaleChars);
    const Mode old = std::exchange(mode_, next);
    const auto today = d_.today();
    if (next == Mode::unset) keep_only_day(store_, today);
    if (next == Mode::off) {
      forget = store_.install_id ? store_.install_id : store_.forget_pending;
      store_.forget_pending = forget;
      store_.install_id.reset();
      store_.last_try_day.reset();
      store_.days.clear();
    }
    // The day this run counted was stamped before the page knew its
    // language: a report sent before the next touch of the day (a quit
    // within the minute) would say no locale.
    if (next != Mode::off && !locale_.empty()) {
      auto it = std::find_if(store_.days.begin(), store_.days.end(),
                             [&](const DayRecord& r) { return r.day == today; });
      if (it != store_.days.end()) it->locale = locale_;
    }
    if (next == Mode::on) {
      if (!store_.install_id) store_.install_id = common::new_uuid_v4();
      // Coming back from "off": this run had not been counted.
      if (old == Mode::off) {
        auto& record = day_record_for(store_, today, stamp());
        if (record.runs == 0) record.runs = 1;
      }
    }
    save();
  }
  if (forget) start_forget(*forget);
}

std::string Telemetry::preview(std::string_view placeholder) {
  std::lock_guard lock(mu_);
  const auto today = d_.today();
  auto it = std::find_if(store_.days.begin(), store_.days.end(),
                         [&](const DayRecord& r) { return r.day == today; });
  const DayRecord record = it != store_.days.end()
                               ? *it
                               : DayRecord{.day = today, .version = version_, .os = os_, .locale = locale_};
  return report_pretty(record, store_.install_id ? std::string_view(*store_.install_id) : placeholder);
}

void Telemetry::tick() {
  const auto today = d_.today();
  std::string id;
  std::vector<DayRecord> due;
  {
    std::lock_guard lock(mu_);
    if (mode_ == Mode::off) return;
    if (mode_ == Mode::unset) keep_only_day(store_, today);
    day_record_for(store_, today, stamp()).uptime_min += 1;
    prune_days(store_, today);
    if (mode_ == Mode::on && store_.last_try_day != today) {
      auto days = unsent_days(store_, today, false);
      if (store_.install_id && !days.empty()) {
        // One attempt a day, even one that fails part-way.
        store_.last_try_day = today;
        id = *store_.install_id;
        due = std::move(days);
      }
    }
    save();
  }
  if (due.empty()) return;
  const auto accepted = deliver(id, due, d_.limits.send_timeout, std::nullopt);
  std::lock_guard lock(mu_);
  // The user may have switched off (or off and on again) meanwhile: then
  // these days are gone or belong to another id.
  if (mode_ != Mode::on || store_.install_id != id) return;
  mark_sent(store_, accepted);
  prune_days(store_, today);
  save();
}

void Telemetry::exit_pass() {
  const auto deadline = d_.now() + d_.limits.exit_budget;
  const auto today = d_.today();
  std::string id;
  std::vector<DayRecord> due;
  {
    std::lock_guard lock(mu_);
    if (!used_) return;
    save();
    if (mode_ != Mode::on || !store_.install_id) return;
    id = *store_.install_id;
    due = unsent_days(store_, today, true);
  }
  // Today first: it is the one no later run will offer as a finished day
  // before tomorrow.
  std::stable_sort(due.begin(), due.end(),
                   [](const DayRecord& a, const DayRecord& b) { return a.day > b.day; });
  const auto accepted = deliver(id, due, d_.limits.exit_budget, deadline);
  std::lock_guard lock(mu_);
  if (mode_ != Mode::on || store_.install_id != id) return;
  mark_sent(store_, accepted);
  save();
}

std::vector<DayRecord> Telemetry::deliver(const std::string& id, const std::vector<DayRecord>& days,
                                          milliseconds timeout,
                                          std::optional<Clock::time_point> deadline) const {
  std::vector<DayRecord> accepted;
  for (const auto& day : days) {
    auto limit = timeout;
    if (deadline) {
      const auto left = std::chrono::ceil<milliseconds>(*deadline - d_.now());
      if (left <= milliseconds::zero()) break;
      limit = std::min(limit, left);
    }
    if (!is_accepted(d_.post(kReportPath, report_json(day, id), limit))) break;
    accepted.push_back(day);
  }
  return accepted;
}

void Telemetry::start_forget(std::string id) {
  std::lock_guard lock(threads_mu_);
  forgets_.emplace_back([this, id = std::move(id)] { send_forget(id); });
}

void Telemetry::send_forget(const std::string& id) {
  const auto body = json::to_string(boost::json::object{{"installId", id}});
  // Only a success forgets: a 401, 403 or 404 says nothing was erased, so
  // the request is tried again at the next start or switch to "off".
  if (!is_success(d_.post(kForgetPath, body, d_.limits.forget_timeout))) return;
  std::lock_guard lock(mu_);
  if (store_.forget_pending != id) return;
  store_.forget_pending.reset();
  save();
}

TelemetryStore Telemetry::snapshot() const {
  std::lock_guard lock(mu_);
  return store_;
}

Mode Telemetry::mode() const {
  std::lock_guard lock(mu_);
  return mode_;
}

}  // namespace corvella::app::telemetry
