// Codex's plan windows, from the rate-limit records its CLI writes into its
// session logs.

#include "common/file_read.hpp"
#include "common/files.hpp"
#include "common/json.hpp"
#include "common/unicode.hpp"
#include "usage/plan_usage.hpp"
#include "usage/timestamp.hpp"

#include <sys/stat.h>

#include <algorithm>

namespace corvella::usage {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kNewestFiles = 5;
constexpr std::uint64_t kTailBytes = 262'144;
// Splits the two slots: a window of 300 or 1440 minutes is a session window, one of 10080 is
// weekly.
constexpr std::uint64_t kWeeklyMinutes = 1441;  // longer than a day

// The last kTailBytes of a file; none when it cannot be read.
std::optional<std::string> read_tail(const fs::path& p) {
  const auto file = common::RegularFile::open(p);
  if (!file) return std::nullopt;
  const std::uint64_t size = file->size();
  // A file of 1,000,000 bytes is read from offset 737,856. The size test matters because the
  // unsigned subtraction would wrap for a shorter file.
  auto bytes = file->read_range(size > kTailBytes ? size - kTailBytes : 0, size);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

struct Slots {
  std::optional<PlanWindow> session, weekly;
};

// Files one limit window under session or weekly by its length, not by whether it was primary or
// secondary. Without a numeric used_percent the window is ignored; without an integer
// window_minutes it counts as session. If two windows have the same kind, the later call replaces
// the earlier.
void take_window(const boost::json::value* v, std::int64_t now_ms, Slots& slots) {
  const auto* o = v ? v->if_object() : nullptr;
  if (!o || o->empty()) return;
  const auto* used = o->if_contains("used_percent");
  if (!used || !used->is_number()) return;

  bool weekly = false;
  if (const auto* m = o->if_contains("window_minutes")) {
    // The parser gives int64 for integers that fit and uint64 only above that range, so both are
    // tested.
    if (const auto* u = m->if_uint64())
      weekly = *u >= kWeeklyMinutes;
    else if (const auto* i = m->if_int64())
      weekly = *i >= static_cast<std::int64_t>(kWeeklyMinutes);
  }
  PlanWindow w;
  // Keeps the percentage within 0 to 100, so 104.2 becomes 100.
  w.used_percent = std::clamp(used->to_number<double>(), 0.0, 100.0);
  if (const auto* r = o->if_contains("resets_at"); r && r->is_int64())
    w.resets_at_ms = usage_ts_from_int(r->get_int64());
  // A window whose reset has passed has rolled over already.
  if (w.resets_at_ms && *w.resets_at_ms < now_ms) return;
  (weekly ? slots.weekly : slots.session) = w;
}

std::optional<AgentPlan> plan_in_line(std::string_view line, std::int64_t now_ms) {
  // A cheap text test that spares most lines the parse. The words may also stand elsewhere in a
  // line, so the path payload, rate_limits is still checked step by step below.
  if (line.find("\"rate_limits\"") == std::string_view::npos) return std::nullopt;
  auto doc = json::parse(line);
  if (!doc || !doc->is_object()) return std::nullopt;
  const auto* payload = doc->get_object().if_contains("payload");
  const auto* p = payload ? payload->if_object() : nullptr;
  const auto* limits_value = p ? p->if_contains("rate_limits") : nullptr;
  const auto* limits = limits_value ? limits_value->if_object() : nullptr;
  if (!limits) return std::nullopt;

  Slots slots;
  take_window(limits->if_contains("primary"), now_ms, slots);
  take_window(limits->if_contains("secondary"), now_ms, slots);
  // A line whose windows have all expired or are unusable gives no plan, which sends codex_plan on
  // to the line before it.
  if (!slots.session && !slots.weekly) return std::nullopt;
  AgentPlan plan{"codex", "", slots.session, slots.weekly};
  if (const auto* t = limits->if_contains("plan_type"); t && t->is_string()) plan.plan = t->get_string();
  return plan;
}

}  // namespace

std::optional<AgentPlan> codex_plan(const fs::path& sessions, std::int64_t now_ms) {
  struct stat root {};
  if (::stat(sessions.c_str(), &root) != 0) return std::nullopt;
  std::vector<fs::path> files;
  common::collect_files_recursive(sessions, files);

  std::vector<std::pair<std::int64_t, fs::path>> dated;
  for (auto& f : files) {
    struct stat st {};
    if (::stat(f.c_str(), &st) != 0) continue;
    // Seconds and nanoseconds are joined into one sortable number, so files written within the
    // same second still sort by age.
    dated.emplace_back(static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec,
                       std::move(f));
  }
  std::stable_sort(dated.begin(), dated.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  if (dated.size() > kNewestFiles) dated.resize(kNewestFiles);

  for (const auto& [mtime, path] : dated) {
    const auto bytes = read_tail(path);
    if (!bytes) continue;
    // The tail may begin inside a character or a line. Decoding replaces the broken bytes, and a
    // cut line that does not parse is passed over.
    const std::string text = common::decode_utf8_lossy(*bytes);
    // Newest first: from the last line back.
    std::string_view rest(text);
    while (!rest.empty()) {
      // For "a\nb\n" the loop yields an empty line, then b, then a; the empty one fails the text
      // test in plan_in_line.
      std::size_t lf = rest.rfind('\n', rest.size() - 1);
      std::string_view line;
      if (lf == std::string_view::npos) {
        line = rest;
        rest = {};
      } else {
        line = rest.substr(lf + 1);
        rest = rest.substr(0, lf);
      }
      if (line.ends_with('\r')) line.remove_suffix(1);
      // The first plan found ends the search, so older lines and files are read only while newer
      // ones give nothing.
      if (auto plan = plan_in_line(line, now_ms)) return plan;
    }
  }
  return std::nullopt;
}

}  // namespace corvella::usage
