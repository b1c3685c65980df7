#include "peer/owed.hpp"

#include "common/atomic_file.hpp"
#include "common/file_read.hpp"
#include "common/json.hpp"
#include "common/strict_json.hpp"
#include "common/strict_read.hpp"
#include "common/unicode.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <expected>
#include <optional>

namespace corvella::peer {

namespace {

// Far beyond any real list of owed removes; a larger file is not ours.
constexpr std::size_t kOwedFileLimit = 16u << 20;

constexpr std::array<std::string_view, 2> kKeys = {"serverId", "link"};

strict::Read<Owed> read_owed(const strict::Node& n) {
  Owed o;
  auto field = [&](std::size_t i, const strict::Node& v) {
    return strict::assign(i == 0 ? o.serverId : o.link, strict::read_string(v));
  };
  if (n.type() == strict::Type::array) {
    if (n.size() != kKeys.size())
      return std::unexpected(strict::invalid_value(n, "struct Owed with 2 elements"));
    for (std::size_t i = 0; i < kKeys.size(); ++i)
      if (auto r = field(i, n.at(i)); !r) return std::unexpected(std::move(r.error()).in_index(i));
    return o;
  }
  auto seen = strict::read_fields(
      n, "struct Owed", [](std::string_view key) { return strict::match_key(kKeys, key); }, field);
  if (!seen) return std::unexpected(std::move(seen.error()));
  for (std::size_t i = 0; i < kKeys.size(); ++i)
    if (!seen->test(i)) return std::unexpected(strict::missing_field(n, kKeys[i]));
  return o;
}

enum class FileState : std::uint8_t { fine, missing, broken };

struct ReadList {
  std::vector<Owed> list;
  FileState state = FileState::fine;
};

ReadList read_list_of(const std::filesystem::path& file) {
  auto bytes = common::read_whole_file(file, kOwedFileLimit);
  if (!bytes) return {{}, bytes.error() == ENOENT ? FileState::missing : FileState::broken};
  if (!common::is_valid_utf8(*bytes)) return {{}, FileState::broken};
  auto doc = strict::parse_json_unique_keys(*bytes);
  if (!doc) return {{}, FileState::broken};
  auto list = strict::read_list<Owed>(strict::Node::of_json(*doc), read_owed);
  if (!list) return {{}, FileState::broken};
  return {std::move(*list), FileState::fine};
}

// A file that could not be read is set aside before it is replaced: the
// removes it held stay there for a person to see, instead of being lost
// with keys still authorised on their servers.
void write_list(const std::filesystem::path& file, FileState was, const std::vector<Owed>& list) {
  std::error_code ec;
  if (was == FileState::broken) {
    std::filesystem::rename(file, file.string() + ".bad", ec);
    if (ec) return;
  }
  std::filesystem::create_directories(file.parent_path(), ec);
  // A failed write leaves the old file; the remove is tried again when it is next owed.
  (void)common::write_atomic(file, owed_cleanups_text(list), 0600);
}

}  // namespace

std::string owed_cleanups_text(const std::vector<Owed>& list) {
  if (list.empty()) return "[]";
  std::string out = "[\n";
  for (std::size_t i = 0; i < list.size(); ++i) {
    out += "  {\n    \"serverId\": ";
    json::write_string(out, list[i].serverId);
    out += ",\n    \"link\": ";
    json::write_string(out, list[i].link);
    out += i + 1 < list.size() ? "\n  },\n" : "\n  }\n";
  }
  out += ']';
  return out;
}

std::vector<Owed> OwedCleanups::read() const {
  return read_list_of(file_).list;
}

void OwedCleanups::add(const std::string& server_id, const std::string& link) {
  if (server_id.empty()) return;
  std::lock_guard lock(mu_);
  auto [list, state] = read_list_of(file_);
  const Owed entry{server_id, link};
  if (std::find(list.begin(), list.end(), entry) != list.end()) return;
  list.push_back(entry);
  write_list(file_, state, list);
}

void OwedCleanups::remove(const std::string& server_id, const std::string& link) {
  std::lock_guard lock(mu_);
  auto [list, state] = read_list_of(file_);
  const auto dropped = std::erase(list, Owed{server_id, link});
  if (dropped > 0) write_list(file_, state, list);
}

}  // namespace corvella::peer
