/*
 * Sums one day of a server's agent logs over SFTP. The scan lists the Claude folders, then walks
 * the Codex sessions; a file whose modification time reaches the cutoff has its tail passed to the
 * text reader of its kind, which adds what it counts to one shared report. The set of seen message
 * keys lives for the whole scan, so a message repeated in a second Claude file counts once. A
 * failed read skips that file, and an expired deadline ends the scan with the sums reached so far.
 */
#include "usage/remote/remote_day.hpp"

#include "common/json.hpp"
#include "common/rfc3339.hpp"
#include "common/unicode.hpp"
#include "ssh/sftp_remote_read.hpp"
#include "usage/json_count.hpp"
#include "usage/prices.hpp"
#include "usage/project_label.hpp"
#include "usage/readers.hpp"

#include <boost/json/value.hpp>

namespace corvella::usage::remote {

namespace asio = boost::asio;
namespace json = boost::json;

namespace {

constexpr std::int64_t kDaySeconds = 86'400;
constexpr std::string_view kClaudeSuffix = ".jsonl";
constexpr std::string_view kDefaultModel = "sonnet";

// Strictly earlier: a message stamped exactly at the cutoff still counts. Nanoseconds decide only
// within the same second.
bool before(const common::Instant& t, const Cutoff& c) {
  return t.seconds < c.seconds || (t.seconds == c.seconds && t.nanos < c.nanos);
}

struct Counted {
  std::uint64_t input = 0, output = 0, cache_write = 0, cache_read = 0;
  double cost = 0;
};

// Each call raises the message count by one, so callers pass a single message or record at a time.
void add_to(UsageTotals& t, const Counted& c) {
  t.input = add_sat(t.input, c.input);
  t.output = add_sat(t.output, c.output);
  t.cache_read = add_sat(t.cache_read, c.cache_read);
  t.cache_write = add_sat(t.cache_write, c.cache_write);
  t.cost_usd += c.cost;
  t.messages = add_sat(t.messages, 1);
}

// One line's message, or nothing when the line is not a counted message.
std::optional<Counted> claude_message(const json::object& line, const Cutoff& cutoff,
                                      std::unordered_set<std::string>& seen) {
  const auto* stamp = line.if_contains("timestamp");
  if (!stamp || !stamp->is_string()) return std::nullopt;
  const auto when = common::parse_rfc3339(std::string_view(stamp->get_string()));
  if (!when || before(*when, cutoff)) return std::nullopt;

  const json::value* message_value = line.if_contains("message");
  // Without a "message" member the line itself is taken as the message; a member that is there but
  // is no object drops the line.
  const json::object* message = message_value ? message_value->if_object() : &line;
  if (!message || !message->contains("usage")) return std::nullopt;

  const auto text_of = [](const json::object& o, std::string_view key) -> std::string_view {
    const auto* v = o.if_contains(key);
    return v && v->is_string() ? std::string_view(v->get_string()) : std::string_view();
  };
  const std::string_view id = text_of(*message, "id");
  const std::string_view request = text_of(line, "requestId");
  // The key joins both ids: "m1" and "r1" give "m1:r1". A line with neither has nothing to be
  // recognised by and is never taken for a repeat. The cutoff was tested first, so messages that
  // are too old take no room in the set.
  if (!id.empty() || !request.empty()) {
    std::string key(id);
    key.push_back(':');
    key.append(request);
    if (!seen.insert(std::move(key)).second) return std::nullopt;
  }
  const auto* named = message->if_contains("model");
  const std::string_view model =
      named && named->is_string() ? std::string_view(named->get_string()) : kDefaultModel;

  Counted c;
  if (const auto* usage = message->at("usage").if_object()) {
    c.input = count_member(*usage, "input_tokens");
    c.output = count_member(*usage, "output_tokens");
    c.cache_write = count_member(*usage, "cache_creation_input_tokens");
    c.cache_read = count_member(*usage, "cache_read_input_tokens");
  }
  // A message with no tokens in any of the four counts must not raise the message count. This also
  // covers a "usage" that is no object, where the counts stay zero.
  if (add_sat(add_sat(c.input, c.output), add_sat(c.cache_write, c.cache_read)) == 0) return std::nullopt;
  const ModelPrice p = model_prices(model);
  // Prices are per million tokens: at an input price of 3, 2,000 input tokens add 2000 * 3 / 1e6 =
  // 0.006.
  c.cost = static_cast<double>(c.input) * p.input / 1e6 + static_cast<double>(c.output) * p.output / 1e6 +
           static_cast<double>(c.cache_write) * p.cache_write / 1e6 +
           static_cast<double>(c.cache_read) * p.cache_read / 1e6;
  return c;
}

}  // namespace

// Clamped because a plain cast would wrap: -1 would become 4,294,967,295 and rule out nearly every
// file. Dropping the nanoseconds only lets in files up to a second too old; the exact test is made
// per message.
std::uint32_t Cutoff::file_seconds() const {
  if (seconds < 0) return 0;
  return seconds > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(seconds);
}

Cutoff day_cutoff(std::int64_t now_ns) {
  // Rounds down, where plain division rounds towards zero, so that nanos stays within 0 to
  // 999,999,999. For now_ns = -1 the quotient 0 is lowered to -1, and nanos becomes -1 +
  // 1,000,000,000 = 999,999,999.
  const std::int64_t seconds = now_ns / 1'000'000'000 - (now_ns % 1'000'000'000 < 0 ? 1 : 0);
  const std::int64_t nanos = now_ns - seconds * 1'000'000'000;
  return Cutoff{seconds - kDaySeconds, static_cast<std::uint32_t>(nanos)};
}

void read_claude_usage_line(std::string_view text, const Cutoff& cutoff,
                            std::unordered_set<std::string>& seen, std::span<const std::string> folders,
                            UsageTotals& total, std::span<UsageTotals> per_project) {
  while (!text.empty()) {
    const auto lf = text.find('\n');
    // With no newline left, substr takes the whole rest, so an unterminated last line is read too.
    std::string_view line = text.substr(0, lf);
    text = lf == std::string_view::npos ? std::string_view() : text.substr(lf + 1);
    if (!line.empty() && line.back() == '\r' && lf != std::string_view::npos) line.remove_suffix(1);
    line = common::trim_white_space(line);
    if (line.empty()) continue;
    // A line that does not parse, such as one still being written, is passed over and the loop
    // goes on.
    auto parsed = corvella::json::parse(line);
    if (!parsed || !parsed->is_object()) continue;
    const json::object& obj = parsed->get_object();
    const auto counted = claude_message(obj, cutoff, seen);
    if (!counted) continue;
    // Added before the folder is looked up: a message without a cwd, or outside the given
    // projects, still belongs in the overall total.
    add_to(total, *counted);
    const auto* cwd = obj.if_contains("cwd");
    if (!cwd || !cwd->is_string() || cwd->get_string().empty()) continue;
    const std::string_view where(cwd->get_string());
    // Order decides between nested folders: with /a listed before /a/b, a message from /a/b goes
    // to /a alone. Stopping at the first match keeps it out of a second project.
    for (std::size_t i = 0; i < folders.size() && i < per_project.size(); ++i) {
      if (path_is_under(where, folders[i])) {
        add_to(per_project[i], *counted);
        break;
      }
    }
  }
}

void read_codex_usage_text(std::string text, const Cutoff& cutoff, UsageTotals& total) {
  // Ends the last line, so that the reader gets it terminated even when the log lacks a final
  // newline.
  if (text.empty() || text.back() != '\n') text.push_back('\n');
  LogReaderState state;
  std::vector<UsageRecord> records;
  read_codex_usage(text, state, records);
  // Records carry milliseconds, so the cutoff is cut down to them: 10 s and 5,999,999 ns give
  // 10,005, and a record at 10,005 counts.
  const std::int64_t from = cutoff.millis();
  for (const auto& r : records) {
    if (r.ts_ms < from) continue;
    // The record brings its own cost; no price is looked up here.
    add_to(total, Counted{r.input, r.output, r.cache_write, r.cache_read, r.cost_usd});
    total.found = true;
  }
}

asio::awaitable<UsageReport> scan_remote_usage(const RemoteScan& scan, std::vector<std::string> projects,
                                               std::int64_t now_ns) {
  const std::string home = co_await resolve_remote_home(scan);
  const std::vector<std::string> folders = expand_remote_projects(home, projects);
  const std::string claude_root = home + "/.claude/projects";

  UsageReport report;
  // One slot per folder: by_project[i] answers projects[i], because expanding keeps every entry in
  // its place.
  report.by_project.assign(folders.size(), UsageTotals{});
  auto listing = co_await scan.sftp->read_dir(claude_root, scan.deadline);
  // Without this listing the Codex logs are not read either.
  if (!listing) co_return report;
  // Set before any log is read, so a server with no use that day answers zeros with found true.
  report.total.found = true;
  for (auto& t : report.by_project) t.found = true;

  const Cutoff cutoff = day_cutoff(now_ns);
  const std::uint32_t cutoff_seconds = cutoff.file_seconds();
  std::unordered_set<std::string> seen;

  for (const auto& folder : *listing) {
    if (scan.expired()) co_return report;
    if (folder.name == "." || folder.name == ".." || !is_folder(folder.attrs)) continue;
    const std::string dir = ssh::join_remote(claude_root, folder.name);
    auto files = co_await scan.sftp->read_dir(dir, scan.deadline);
    if (!files) continue;
    for (const auto& f : *files) {
      if (f.name.size() < kClaudeSuffix.size() || !f.name.ends_with(kClaudeSuffix)) continue;
      // Filters on the listing's time before anything is asked about the file itself. A missing
      // time counts as 0, older than any positive cutoff.
      if (f.attrs.mtime.value_or(0) < cutoff_seconds) continue;
      const std::string path = ssh::join_remote(dir, f.name);
      auto facts = co_await readable_remote_file(scan, path, f.attrs.permissions, f.attrs.size.value_or(0),
                                              f.attrs.mtime.value_or(0));
      if (!facts) continue;
      // The size comes from facts, not the listing, since a link's listed size is not that of its
      // target.
      auto text = co_await read_remote_tail(scan, path, facts->size, kDayTailCap);
      if (text) read_claude_usage_line(*text, cutoff, seen, folders, report.total, report.by_project);
    }
  }

  std::vector<ssh::RemoteWalkEntry> codex;
  // The loop below works on whatever entries the walk gathered, with the same time filter and file
  // check as above.
  co_await ssh::sftp_walk_remote(scan.sftp, home + "/.codex/sessions", codex, scan.deadline);
  for (const auto& e : codex) {
    if (scan.expired()) co_return report;
    if (e.mtime < cutoff_seconds) continue;
    auto facts = co_await readable_remote_file(scan, e.path, e.permissions, e.size, e.mtime);
    if (!facts) continue;
    auto text = co_await read_remote_tail(scan, e.path, facts->size, kDayTailCap);
    if (text) read_codex_usage_text(std::move(*text), cutoff, report.total);
  }
  co_return report;
}

}  // namespace corvella::usage::remote
