/*
 * Turns the chief's configuration into JSON and file text and back, and keeps it with the
 * instructions in one folder below a home. Reading is lenient: chief_get answers any failure with
 * the defaults. Writing is strict: chief_set and chief_prepare first make the folder, then replace
 * a file atomically, and return the first failure as text. Nothing here takes a lock, so callers
 * must serialize calls that touch the same files.
 */
#include "coord/chief_files.hpp"

#include "agents/store_paths.hpp"
#include "common/atomic_file.hpp"
#include "common/file_read.hpp"
#include "common/json.hpp"
#include "common/strict_json.hpp"
#include "common/unicode.hpp"

#include <system_error>

namespace corvella::coord {

namespace bj = boost::json;
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kNoHome = "no home folder";
constexpr std::size_t kConfigLimit = 1 << 20;

// An absent key succeeds and leaves `out` alone, so the struct's default survives: `{}` still
// gives `tmux` true. A JSON null is present and has the wrong type, so it is refused.
template <typename T>
bool read_key(const bj::object& o, std::string_view key, T& out) {
  const bj::value* v = o.if_contains(key);
  if (!v) return true;
  if constexpr (std::is_same_v<T, bool>) {
    if (!v->is_bool()) return false;
    out = v->get_bool();
  } else {
    if (!v->is_string()) return false;
    out = std::string(v->get_string());
  }
  return true;
}

std::expected<fs::path, std::string> made_dir(const std::optional<fs::path>& home) {
  if (!home || home->empty()) return std::unexpected(std::string(kNoHome));
  const fs::path dir = chief_dir(*home);
  std::error_code ec;
  // An existing folder is no error, so repeated calls succeed; `ec` decides, because the return
  // value is also false when nothing had to be created.
  fs::create_directories(dir, ec);
  if (ec) return std::unexpected(dir.string() + ": " + ec.message());
  return dir;
}

// A missing or unreadable folder counts as having no entry. Only names are looked at, so an empty
// file matches too.
bool has_jsonl_entry(const fs::path& dir) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return false;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return false;
    const std::string name = it->path().filename().string();
    const auto dot = name.rfind('.');
    // The last dot decides: "a.b.jsonl" matches, while ".jsonl" is a bare hidden name and does
    // not.
    if (dot != std::string::npos && dot != 0 && name.substr(dot + 1) == "jsonl") return true;
  }
  return false;
}

}  // namespace

fs::path chief_dir(const fs::path& home) {
  return home / ".corvella" / "chief";
}

std::expected<ChiefConfig, std::string> chief_config_from_json(const bj::value& v) {
  const bj::object* o = v.if_object();
  if (!o) return std::unexpected(std::string("a chief configuration is an object"));
  ChiefConfig c;
  if (!read_key(*o, "on", c.on) || !read_key(*o, "place", c.place) || !read_key(*o, "serverId", c.serverId) ||
      !read_key(*o, "tmux", c.tmux) || !read_key(*o, "trust", c.trust))
    return std::unexpected(std::string("a chief configuration key has the wrong type"));
  return c;
}

bj::object chief_config_json(const ChiefConfig& c) {
  return bj::object{
      {"on", c.on}, {"place", c.place}, {"serverId", c.serverId}, {"tmux", c.tmux}, {"trust", c.trust}};
}

// The layout is spelled out by hand to fix key order and spacing. A new ChiefConfig field must be
// added here, in chief_config_json and in chief_config_from_json, or it is lost on the way to or
// from disk.
std::string chief_config_text(const ChiefConfig& c) {
  const auto flag = [](bool b) { return b ? "true" : "false"; };
  std::string out = "{\n  \"on\": ";
  out += flag(c.on);
  out += ",\n  \"place\": ";
  json::write_string(out, c.place);
  out += ",\n  \"serverId\": ";
  json::write_string(out, c.serverId);
  out += ",\n  \"tmux\": ";
  out += flag(c.tmux);
  out += ",\n  \"trust\": ";
  out += flag(c.trust);
  out += "\n}";
  return out;
}

ChiefConfig chief_get(const std::optional<fs::path>& home) {
  if (!home || home->empty()) return {};
  const auto text = common::read_whole_file(chief_dir(*home) / "config.json", kConfigLimit);
  if (!text) return {};
  const auto parsed = strict::parse_json_unique_keys(*text);
  if (!parsed) return {};
  return chief_config_from_json(*parsed).value_or(ChiefConfig{});
}

std::expected<void, std::string> chief_set(const std::optional<fs::path>& home, const ChiefConfig& config) {
  auto dir = made_dir(home);
  if (!dir) return std::unexpected(dir.error());
  return common::write_atomic(*dir / "config.json", chief_config_text(config), 0644);
}

std::expected<ChiefFolder, std::string> chief_prepare(const std::optional<fs::path>& home,
                                                      const std::string& guide) {
  auto dir = made_dir(home);
  if (!dir) return std::unexpected(dir.error());
  // Replaced whole, like every file the program owns, so a crash never
  // leaves the chief half its instructions.
  if (auto written = common::write_atomic(*dir / "CLAUDE.md", guide, 0644); !written)
    return std::unexpected(written.error());
  ChiefFolder out;
  out.folder = common::decode_utf8_lossy(dir->string());
  // `*home` is sound here because made_dir has already refused an absent or empty home. The
  // project name is derived from the same decoded text the caller receives.
  out.resume = has_jsonl_entry(*home / ".claude" / "projects" / agents::claude_project_dir_name(out.folder));
  return out;
}

}  // namespace corvella::coord
