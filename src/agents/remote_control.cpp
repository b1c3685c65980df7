/*
 * Switches one boolean in a JSON settings file by editing its text, not by writing the parsed
 * object back out. set_claude_remote_control parses the text to decide what is needed, lets
 * replace_value or insert_key make the edit, then parses the result to check it.
 * set_claude_rc_local adds the file work: read, edit, write a temporary file beside the target,
 * rename it over the target, flush the folder. Until the rename the old file stays untouched, so
 * an earlier failure leaves it as it was.
 */
#include "agents/remote_control.hpp"

#include "agents/file_io.hpp"
#include "common/file_error.hpp"
#include "common/json.hpp"
#include "common/unicode.hpp"
#include "common/write_all.hpp"
#include "platform/home.hpp"

#include <fcntl.h>
#include <re2/re2.h>
#include <sys/stat.h>
#include <unistd.h>
#include <boost/json/value.hpp>

#include <cerrno>
#include <chrono>
#include <cstdio>

namespace corvella::agents {

namespace bj = boost::json;
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kKey = "remoteControlAtStartup";
constexpr std::string_view kNewFile = "{\n  \"remoteControlAtStartup\": true\n}\n";
constexpr std::string_view kFilledObject = "{\n  \"remoteControlAtStartup\": true\n}";
constexpr std::string_view kEntry = "\"remoteControlAtStartup\": true,";

// False for a missing key and for a value that is not a bool, whichever way `on` is, so a quoted
// "true" is rewritten rather than taken as on.
bool says(const bj::object& settings, bool on) {
  const bj::value* v = settings.if_contains(kKey);
  return v && v->is_bool() && v->get_bool() == on;
}

// Tries the matches in turn until one changes the top-level setting, since the pattern also hits
// the same key in a nested object. With {"a": {"remoteControlAtStartup": true},
// "remoteControlAtStartup": true} and `on` false, the first candidate still reads true at the top
// and is dropped; the second is returned. A value the pattern does not cover, such as an array,
// ends in the error.
std::expected<std::string, std::string> replace_value(std::string_view text, bool on) {
  static const RE2 pattern(R"("remoteControlAtStartup"\s*:\s*(true|false|null|"[^"\\]*"|-?\d+(\.\d+)?))");
  re2::StringPiece input(text.data(), text.size());
  re2::StringPiece value;
  std::size_t from = 0;
  while (from <= text.size()) {
    re2::StringPiece whole;
    re2::StringPiece groups[2];
    if (!pattern.Match(input, from, text.size(), RE2::UNANCHORED, groups, 2)) break;
    whole = groups[0];
    value = groups[1];
    const std::size_t value_at = static_cast<std::size_t>(value.data() - text.data());
    std::string candidate(text.substr(0, value_at));
    candidate.append(on ? "true" : "false");
    candidate.append(text.substr(value_at + value.size()));
    if (auto parsed = json::parse(candidate); parsed && parsed->is_object() && says(parsed->get_object(), on))
      return candidate;
    from = static_cast<std::size_t>(whole.data() - text.data()) + whole.size();
  }
  return std::unexpected("could not find the setting in ~/.claude/settings.json — left as it is");
}

// Puts the setting first in the object, always as true: the caller comes here only to switch on a
// missing key. An empty object is handled apart because kEntry ends in a comma, which needs a
// member after it.
std::expected<std::string, std::string> insert_key(std::string_view text, const bj::object& old) {
  const std::size_t brace = text.find('{');
  if (brace == std::string_view::npos) return std::unexpected("no '{' in ~/.claude/settings.json");
  const std::string_view prefix = text.substr(0, brace);
  const std::string_view rest = text.substr(brace + 1);
  std::string out(prefix);
  if (old.empty()) {
    const std::size_t close = rest.find('}');
    if (close == std::string_view::npos) return std::unexpected("no '}' in ~/.claude/settings.json");
    out.append(kFilledObject).append(rest.substr(close + 1));
    return out;
  }
  const std::size_t nl = rest.find('\n');
  // The new line copies the indentation found after the first newline, or takes two spaces if
  // there is none. A one-line {"a":1} becomes { "remoteControlAtStartup": true,"a":1}.
  std::string_view indent = "  ";
  if (nl != std::string_view::npos) {
    const std::string_view after = rest.substr(nl + 1);
    const std::size_t run = after.find_first_not_of(" \t");
    const std::string_view lead = after.substr(0, run == std::string_view::npos ? after.size() : run);
    if (!lead.empty()) indent = lead;
  }
  out.push_back('{');
  if (nl != std::string_view::npos)
    out.append("\n").append(indent);
  else
    out.push_back(' ');
  out.append(kEntry).append(rest);
  return out;
}

// "settings.json.corvella-{pid}-{8 hex digits of the clock's nanoseconds}.tmp"
fs::path temp_path(const fs::path& target) {
  // The remainder is at most 999,999,999, or 3b9ac9ff in hex, so eight digits and the closing zero
  // fill `hex` exactly. The name stays in the target's folder, which keeps the later rename within
  // one file system.
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count() % 1'000'000'000;
  char hex[9];
  std::snprintf(hex, sizeof hex, "%08llx", static_cast<unsigned long long>(nanos));
  return fs::path(target.string() + ".corvella-" + std::to_string(::getpid()) + "-" + hex + ".tmp");
}

// Writes the temporary file with `mode` from its first byte and flushes it.
std::expected<void, std::string> write_temp(const fs::path& tmp, std::string_view text, mode_t mode) {
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return std::unexpected(common::os_error(errno));
  // The umask may have narrowed the mode: the new file gets exactly the old
  // one's. Should that fail, the narrower mode it was created with stays.
  ::fchmod(fd, mode);
  // `done` keeps the first failure, and close runs in every case so that the descriptor is not
  // leaked. The fsync comes before the caller's rename, so the new name should not reach the disk
  // ahead of its contents.
  std::expected<void, std::string> done;
  if (auto written = common::write_all(fd, text); !written)
    done = std::unexpected(common::os_error(written.error()));
  if (done && ::fsync(fd) != 0) done = std::unexpected(common::os_error(errno));
  if (::close(fd) != 0 && done) done = std::unexpected(common::os_error(errno));
  return done;
}

void sync_folder(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  // The new file is in place already; a folder that cannot be flushed only
  // weakens the guarantee after a power loss.
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

std::expected<std::optional<std::string>, std::string> set_claude_remote_control(std::string_view text,
                                                                                 bool on) {
  // Blank text is settled before parsing: it is not valid JSON, but here it stands for a file
  // without settings.
  if (common::trim_white_space(text).empty()) {
    if (!on) return std::nullopt;
    return std::string(kNewFile);
  }
  auto parsed = json::parse(text);
  if (!parsed)
    return std::unexpected("~/.claude/settings.json is not valid JSON (" + parsed.error() +
                           ") — left as it is");
  if (!parsed->is_object())
    return std::unexpected(std::string("~/.claude/settings.json is not a JSON object — left as it is"));
  const bj::object& old = parsed->get_object();
  if (says(old, on)) return std::nullopt;
  if (!old.contains(kKey) && !on) return std::nullopt;

  auto edited = old.contains(kKey) ? replace_value(text, on) : insert_key(text, old);
  if (!edited) return std::unexpected(edited.error());

  // The edit worked on text, so its effect is checked on the parsed form: the old object with just
  // this key set has to equal the new one. Boost.JSON compares objects without regard to member
  // order, so an entry inserted at the front passes.
  auto check = json::parse(*edited);
  if (!check) return std::unexpected("edit broke the file (" + check.error() + ") — not written");
  bj::object expected = old;
  expected[kKey] = on;
  if (!check->is_object() || check->get_object() != expected)
    return std::unexpected(std::string("edit changed more than the one setting — not written"));
  return std::move(*edited);
}

std::expected<std::string, std::string> set_claude_rc_local(const fs::path& home, bool on) {
  const fs::path path = home / ".claude" / "settings.json";
  std::error_code ec;
  fs::path target = path;
  // A rename onto a symbolic link would replace the link itself, so the file it leads to becomes
  // the target. If the path cannot be resolved, for instance because it does not exist yet, the
  // plain path stays.
  if (fs::path resolved = fs::canonical(path, ec); !ec) target = resolved;

  std::string text;
  mode_t mode = 0600;  // a new settings file is the user's alone
  if (auto opened = ReadFile::open(target)) {
    const auto info = opened->info();
    if (!info) return std::unexpected("read " + target.string() + ": " + common::os_error(info.error()));
    auto bytes = opened->read_range(0, info->size);
    if (!bytes) return std::unexpected("read " + target.string() + ": " + common::os_error(bytes.error()));
    struct stat st {};
    if (::stat(target.c_str(), &st) == 0) mode = st.st_mode & 07777;
    if (!common::is_valid_utf8(*bytes))
      return std::unexpected("read " + target.string() + ": stream did not contain valid UTF-8");
    text = std::move(*bytes);
  } else if (opened.error() != ENOENT) {
    return std::unexpected("read " + target.string() + ": " + common::os_error(opened.error()));
  }

  // A file that does not exist arrives here as empty text: switching on yields the new file's
  // text, switching off returns "unchanged" before any folder is created.
  auto edited = set_claude_remote_control(text, on);
  if (!edited) return std::unexpected(edited.error());
  if (!*edited) return std::string("unchanged");

  fs::create_directories(target.parent_path(), ec);
  if (ec) return std::unexpected(common::os_error(ec.value()));
  const fs::path tmp = temp_path(target);
  if (auto written = write_temp(tmp, **edited, mode); !written) {
    ::unlink(tmp.c_str());
    return std::unexpected("write " + tmp.string() + ": " + written.error());
  }
  if (::rename(tmp.c_str(), target.c_str()) != 0) {
    // Saved first, since unlink may overwrite errno.
    const int err = errno;
    ::unlink(tmp.c_str());
    return std::unexpected("replace " + target.string() + ": " + common::os_error(err));
  }
  sync_folder(target.parent_path());
  return std::string("changed");
}

std::expected<std::string, std::string> set_claude_rc_local(bool on) {
  return set_claude_rc_local(platform::home_dir(), on);
}

}  // namespace corvella::agents
