#include "config/store.hpp"

#include "common/atomic_file.hpp"
#include "common/file_error.hpp"
#include "common/file_read.hpp"
#include "common/strict_toml.hpp"
#include "common/unicode.hpp"
#include "platform/home.hpp"
#include "platform/program_path.hpp"

#include <sys/stat.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <set>
#include <system_error>

namespace corvella::config {

namespace {

// Creates `dir` and its missing parents, private to the user. Failures are
// left for the following read or write to report.
void make_private_dirs(const std::filesystem::path& dir) {
  std::filesystem::path partial;
  for (const auto& part : dir) {
    partial /= part;
    if (::mkdir(partial.c_str(), 0700) < 0 && errno != EEXIST) return;
  }
}

// The text of the store last written (or read, when it is in our layout)
// and the record it spells. The next write copies from it every record
// that did not change, so a save that touches one record of thousands
// spells only that one; and a read that finds these very bytes on disk
// answers the record without parsing them again, when reading them is
// known to give that record back.
struct LastWritten {
  std::mutex lock;
  std::optional<ConfigText> text;
  bool reads_back = false;
};

LastWritten& last_written() {
  static LastWritten last;
  return last;
}

}  // namespace

StoreLocation current_store_location() {
  StoreLocation where;
  if (auto program = platform::program_path()) where.program_dir = program->parent_path();
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg && xdg[0] == '/')
    where.config_home = xdg;
  else
    where.config_home = platform::home_dir() / ".config";
  return where;
}

std::filesystem::path store_path(const StoreLocation& where) {
  if (!where.program_dir.empty()) {
    auto portable = where.program_dir / kStoreFileName;
    std::error_code ec;
    if (std::filesystem::exists(portable, ec)) return portable;
  }
  const auto dir = where.config_home / "corvella";
  make_private_dirs(dir);
  return dir / kStoreFileName;
}

std::filesystem::path store_path() {
  return store_path(current_store_location());
}

std::filesystem::path data_dir() {
  auto dir = store_path().parent_path();
  return dir.empty() ? std::filesystem::path(".") : dir;
}

std::expected<Config, std::string> read_store_file() {
  const auto path = store_path();
  // Thousands of servers and workspaces stay far below this.
  constexpr std::size_t kStoreMaxBytes = 64u << 20;
  auto bytes = common::read_whole_file(path, kStoreMaxBytes);
  if (!bytes) {
    // Only a file that is not there is a new store; a folder we may not
    // read or a broken path must not be mistaken for one and overwritten.
    if (bytes.error() == ENOENT) return Config{};
    return std::unexpected(common::file_error("read", path, bytes.error()));
  }
  auto& last = last_written();
  {
    std::lock_guard lock(last.lock);
    if (last.text && last.reads_back && last.text->text == *bytes) return last.text->config;
  }
  if (!common::is_valid_utf8(*bytes))
    return std::unexpected(common::file_error("read", path, "stream did not contain valid UTF-8"));
  auto doc = strict::TomlDocument::parse(*bytes);
  if (!doc) return std::unexpected(common::file_error("parse", path, doc.error()));
  // Refusing the store whole for such a number would leave every other
  // setting unused as well; the key's default is what the page can show
  // and send back, and the next save writes it.
  for (const auto& n : doc->non_finite_numbers()) {
    const auto why = fmt::format(
        "`{}` = {} at line {} is not a finite number; read as absent, so its default applies until the "
        "next save",
        n.key, n.value, n.position.line);
    std::fprintf(stderr, "corvella: %s\n", common::file_error("read", path, why).c_str());
  }
  auto config = read_config_toml(doc->root());
  if (!config) return std::unexpected(common::file_error("parse", path, config.error().text()));
  // A file in our own layout becomes the text the next write copies from
  // and the next read of the same bytes answers from.
  if (auto ours = write_config_text(*config, nullptr); ours && ours->text == *bytes) {
    std::lock_guard lock(last.lock);
    last.text = std::move(*ours);
    last.reads_back = true;
  }
  return std::move(*config);
}

std::expected<void, std::string> write_store_file(Config c) {
  const auto path = store_path();
  auto& last = last_written();
  std::optional<ConfigText> text;
  bool reads_back = true;
  {
    std::lock_guard lock(last.lock);
    const ConfigText* before = last.text ? &*last.text : nullptr;
    auto written = write_config_text(std::move(c), before);
    if (!written) return std::unexpected("serialize: " + written.error());
    text = std::move(*written);
    reads_back = !before || last.reads_back;
  }
  // Reads go on while the file is flushed.
  if (auto w = common::write_atomic(path, text->text, 0600); !w) return w;
  // The copied records read back as they did; only the fresh part is read.
  reads_back = reads_back && fresh_part_reads_back(*text);
  std::lock_guard lock(last.lock);
  last.text = std::move(text);
  last.reads_back = reads_back;
  return {};
}

bool ensure_server_folders(Config& c) {
  std::set<std::string, std::less<>> known;
  for (const auto& f : c.folders) known.insert(f.name);
  bool appended = false;
  for (const auto& s : c.servers) {
    if (!s.folder || common::trim_white_space(*s.folder).empty()) continue;
    if (known.insert(*s.folder).second) {
      c.folders.push_back(Folder{*s.folder});
      appended = true;
    }
  }
  return appended;
}

bool remove_duplicate_snippets(Config& c) {
  std::vector<Snippet> kept;
  kept.reserve(c.snippets.size());
  for (auto& s : c.snippets) {
    bool dup = false;
    for (const auto& k : kept)
      if (same_snippet_content(k, s)) {
        dup = true;
        break;
      }
    if (!dup) kept.push_back(std::move(s));
  }
  const bool removed = kept.size() != c.snippets.size();
  c.snippets = std::move(kept);
  return removed;
}

bool migrate_store(Config& c) {
  if (c.version >= kStoreVersion) return false;
  if (c.version <= 1) c.settings.paste_warn_multiline = true;
  if (c.version <= 2) c.settings.coord_enabled = true;
  c.settings.paste_upload = true;
  c.version = kStoreVersion;
  return true;
}

std::expected<Config, std::string> load_store() {
  std::lock_guard lock(STORE_LOCK);
  // What a save killed before its rename left is never read: gone at the
  // next start.
  common::remove_leftover_temp(store_path());
  auto c = read_store_file();
  if (!c) return c;
  bool changed = ensure_server_folders(*c);
  changed |= remove_duplicate_snippets(*c);
  changed |= migrate_store(*c);
  if (changed)
    if (auto w = write_store_file(*c); !w) return std::unexpected(w.error());
  return c;
}

}  // namespace corvella::config
