/*
 * Keeps two lists of unfinished server work in JSON files, with no copy in memory between calls. A
 * change takes the object's lock, reads the whole file, edits the list and writes the whole file
 * back. What the read found travels on to the write, so that an unreadable file is moved away
 * before a new one takes its place. The lock belongs to the object and not to the file, so the
 * changes to one file must go through one shared object. Plain reads take no lock.
 */
#include "peer/owed.hpp"

#include "common/atomic_file.hpp"
#include "common/file_read.hpp"
#include "common/json.hpp"
#include "common/set_aside.hpp"
#include "common/strict_json.hpp"
#include "common/strict_read.hpp"
#include "common/unicode.hpp"
#include "peer/records.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <expected>
#include <optional>

namespace corvella::peer {

namespace {

// Far beyond any real list of owed removes; a larger file is not ours.
constexpr std::size_t kOwedFileLimit = 16u << 20;

// A record in object form (every key required) or as the array of its
// values in key order; `field` reads value `i` into `record`.
template <typename T, std::size_t N, typename Field>
strict::Read<T> read_record(const strict::Node& n, std::string_view name,
                            const std::array<std::string_view, N>& keys, Field field) {
  // An array has to hold exactly N values, since position alone names them: ["s1", "ab"] gives
  // serverId "s1" and link "ab". In the object form the set of seen keys is checked afterwards,
  // and the first absent one in key order is the error. A failure returns no half-filled record.
  T record;
  auto one = [&](std::size_t i, const strict::Node& v) { return field(record, i, v); };
  if (n.type() == strict::Type::array) {
    if (n.size() != N)
      return std::unexpected(strict::invalid_value(n, std::string(name) + " with " + std::to_string(N) + " elements"));
    for (std::size_t i = 0; i < N; ++i)
      if (auto r = one(i, n.at(i)); !r) return std::unexpected(std::move(r.error()).in_index(i));
    return record;
  }
  auto seen = strict::read_fields(
      n, name, [&](std::string_view key) { return strict::match_key(keys, key); }, one);
  if (!seen) return std::unexpected(std::move(seen.error()));
  for (std::size_t i = 0; i < N; ++i)
    if (!seen->test(i)) return std::unexpected(strict::missing_field(n, keys[i]));
  return record;
}

// The position in this table is the index the reader below gets and the place in the array form,
// so the two must change together. A key added here is required at once: a file written without it
// then reads as broken.
constexpr std::array<std::string_view, 2> kKeys = {"serverId", "link"};

strict::Read<Owed> read_owed(const strict::Node& n) {
  return read_record<Owed>(n, "struct Owed", kKeys, [](Owed& o, std::size_t i, const strict::Node& v) {
    return strict::assign(i == 0 ? o.serverId : o.link, strict::read_string(v));
  });
}

// The cases in read_leave_field follow this order, with `since`, index 5, falling to the default.
// A new key needs a case of its own, or it would be read into `since`.
constexpr std::array<std::string_view, 6> kLeaveKeys = {"link", "addr", "port", "user", "hostFps", "since"};

strict::Read<void> read_leave_field(OwedLeave& o, std::size_t i, const strict::Node& v) {
  switch (i) {
    case 0: return strict::assign(o.link, strict::read_string(v));
    case 1: return strict::assign(o.addr, strict::read_string(v));
    case 2: return strict::assign(o.port, strict::read_u16(v));
    case 3: return strict::assign(o.user, strict::read_string(v));
    case 4: return strict::assign(o.hostFps, strict::read_string_list(v));
    default: return strict::assign(o.since, strict::read_u64(v));
  }
}

strict::Read<OwedLeave> read_owed_leave(const strict::Node& n) {
  return read_record<OwedLeave>(n, "struct OwedLeave", kLeaveKeys, read_leave_field);
}

// A missing file has nothing to lose and may simply be created, while a broken one may still hold
// work and must be set aside before a write.
enum class FileState : std::uint8_t { fine, missing, broken };

template <typename T>
struct ReadList {
  std::vector<T> list;
  FileState state = FileState::fine;
};

// Only ENOENT counts as missing; another read error, bad UTF-8, bad JSON or a list the reader
// rejects gives broken. The list is then empty and never partly filled, so the caller must pass
// the state on to the write.
template <typename T, typename Reader>
ReadList<T> read_list_of(const std::filesystem::path& file, Reader reader) {
  auto bytes = common::read_whole_file(file, kOwedFileLimit);
  if (!bytes) return {{}, bytes.error() == ENOENT ? FileState::missing : FileState::broken};
  if (!common::is_valid_utf8(*bytes)) return {{}, FileState::broken};
  auto doc = strict::parse_json_unique_keys(*bytes);
  if (!doc) return {{}, FileState::broken};
  auto list = strict::read_list<T>(strict::Node::of_json(*doc), reader);
  if (!list) return {{}, FileState::broken};
  return {std::move(*list), FileState::fine};
}

ReadList<Owed> read_cleanups(const std::filesystem::path& file) { return read_list_of<Owed>(file, read_owed); }
ReadList<OwedLeave> read_leaves(const std::filesystem::path& file) {
  return read_list_of<OwedLeave>(file, read_owed_leave);
}

// A file that could not be read is set aside before it is replaced: the
// work it held stays there for a person to see, instead of being lost
// with keys still authorised on their servers.
void write_list_text(const std::filesystem::path& file, FileState was, const std::string& text) {
  // When the broken file cannot be set aside, nothing is written: the new change is dropped, but
  // the old contents stay where they are.
  if (was == FileState::broken && !common::set_aside(file)) return;
  std::error_code ec;
  // The error code is ignored here because a folder that could not be made shows up as a failed
  // write just below.
  std::filesystem::create_directories(file.parent_path(), ec);
  // A failed write leaves the old file; the work is tried again when it is next owed.
  (void)common::write_atomic(file, text, 0600);
}

void write_list(const std::filesystem::path& file, FileState was, const std::vector<Owed>& list) {
  write_list_text(file, was, owed_cleanups_text(list));
}

}  // namespace

// The comma goes only between entries: with two of them, i = 0 gives 1 < 2 and "},", then i = 1
// gives 2 < 2, which is false, and a plain "}". The strict JSON reader above has to be able to
// read this text back.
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
  return read_cleanups(file_).list;
}

// An entry already in the list causes no write. After a broken read the list starts empty, so the
// new file holds this entry alone and the earlier ones are in the file set aside.
void OwedCleanups::add(const std::string& server_id, const std::string& link) {
  if (server_id.empty()) return;
  std::lock_guard lock(mu_);
  auto [list, state] = read_cleanups(file_);
  const Owed entry{server_id, link};
  if (std::find(list.begin(), list.end(), entry) != list.end()) return;
  list.push_back(entry);
  write_list(file_, state, list);
}

// Without a match the file is not touched. That covers a broken file too: it reads as empty,
// nothing is dropped, and it stays in place.
void OwedCleanups::remove(const std::string& server_id, const std::string& link) {
  std::lock_guard lock(mu_);
  auto [list, state] = read_cleanups(file_);
  const auto dropped = std::erase(list, Owed{server_id, link});
  if (dropped > 0) write_list(file_, state, list);
}

std::string owed_leaves_text(const std::vector<OwedLeave>& list) {
  if (list.empty()) return "[]";
  std::string out = "[\n";
  for (std::size_t i = 0; i < list.size(); ++i) {
    const OwedLeave& o = list[i];
    out += "  {\n    \"link\": ";
    json::write_string(out, o.link);
    out += ",\n    \"addr\": ";
    json::write_string(out, o.addr);
    out += ",\n    \"port\": " + std::to_string(o.port) + ",\n    \"user\": ";
    json::write_string(out, o.user);
    out += ",\n";
    write_host_fps_field(out, o.hostFps, 4);
    out += ",\n    \"since\": " + std::to_string(o.since);
    out += i + 1 < list.size() ? "\n  },\n" : "\n  }\n";
  }
  out += ']';
  return out;
}

std::vector<OwedLeave> OwedLeaves::read() const { return read_leaves(file_).list; }

// The old entry goes before the new one is added, so a link has one entry at most here, and a link
// recorded again moves to the end of the list with its new start.
void OwedLeaves::record(OwedLeave leave) {
  std::lock_guard lock(mu_);
  auto [list, state] = read_leaves(file_);
  std::erase_if(list, [&](const OwedLeave& o) { return o.link == leave.link; });
  list.push_back(std::move(leave));
  write_list_text(file_, state, owed_leaves_text(list));
}

void OwedLeaves::settle(const std::vector<std::string>& done, const std::vector<OwedLeave>& tried) {
  if (done.empty()) return;
  std::lock_guard lock(mu_);
  auto [list, state] = read_leaves(file_);
  // Only the entries the pass worked on: one recorded anew meanwhile has
  // another start and stays.
  const auto size = list.size();
  // Both tests are needed: the link must be finished, and the entry must equal one of `tried` in
  // every field. If "ab" was tried with since 100 and recorded again with since 200 during the
  // pass, the new entry differs and is kept for the next pass.
  std::erase_if(list, [&](const OwedLeave& o) {
    if (std::find(done.begin(), done.end(), o.link) == done.end()) return false;
    return std::find(tried.begin(), tried.end(), o) != tried.end();
  });
  if (list.size() != size) write_list_text(file_, state, owed_leaves_text(list));
}

}  // namespace corvella::peer
