/*
 * Stores each pane's saved terminal text and a one-line position record as two files per id, and
 * reads them back. Both kinds of write go through a uniquely named temporary file that replaces
 * the target by rename, so a reader sees either the old version or the new one. Look-ups by
 * session or owner parse the position record and answer only when it matches what the caller asked
 * for. No state is held in memory beyond the folder path, so the files themselves are the only
 * record.
 */
#include "panes/scrollback.hpp"

#include "common/file_error.hpp"
#include "common/file_read.hpp"
#include "common/unicode.hpp"
#include "common/uuid.hpp"
#include "platform/unique_fd.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>

namespace corvella::panes {

namespace fs = std::filesystem;

namespace {

// Neither '/' nor '.' is accepted, so an id cannot lead to another folder or blur where the
// extension starts.
bool valid_id(std::string_view id) {
  if (id.empty() || id.size() > 64) return false;
  for (char c : id)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_'))
      return false;
  return true;
}

std::expected<void, std::string> write_fd_all(int fd, std::string_view bytes) {
  // write may take only part of the bytes, so the loop drops what was taken and goes on with the
  // rest; a call interrupted by a signal is simply repeated.
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(common::os_error(errno));
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::expected<void, std::string> make_dir(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return std::unexpected(common::os_error(ec.value()));
  return {};
}

// Written beside the target, flushed to disk, then renamed over it, so the
// target is always one whole version.
std::expected<void, std::string> replace_file(const fs::path& target, const fs::path& tmp, std::string_view bytes) {
  platform::UniqueFd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!fd) return std::unexpected(common::os_error(errno));
  if (auto w = write_fd_all(fd.get(), bytes); !w) return w;
  // Must come before the rename: otherwise a crash could leave the target's name on a file whose
  // contents never reached the disk.
  if (::fsync(fd.get()) < 0) return std::unexpected(common::os_error(errno));
  fd.reset();
  if (::rename(tmp.c_str(), target.c_str()) < 0) {
    // Saved first because unlink may overwrite errno.
    const int err = errno;
    ::unlink(tmp.c_str());
    return std::unexpected(common::os_error(err));
  }
  // Syncing the folder makes the new name itself last through a power loss.
  platform::UniqueFd dir(::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir) ::fsync(dir.get());  // the rename is done; a folder that cannot be synced changes nothing
  return {};
}

}  // namespace

std::optional<ScrollbackPos> parse_scrollback_pos(std::string_view text) {
  if (!common::is_valid_utf8(text)) return std::nullopt;
  text = common::trim_white_space(text);
  std::vector<std::string_view> fields;
  // Splits on single spaces into at most three fields: "abc 120 main" gives session abc, position
  // 120 and owner main. Two spaces in a row make an empty field, so "abc  120" is refused for its
  // empty number.
  for (std::size_t pos = 0;;) {
    const auto sp = text.find(' ', pos);
    fields.push_back(text.substr(pos, sp == std::string_view::npos ? std::string_view::npos : sp - pos));
    if (sp == std::string_view::npos || fields.size() == 3) break;
    pos = sp + 1;
  }
  if (fields.size() < 2) return std::nullopt;
  std::string_view num = fields[1];
  // from_chars accepts no leading plus, so one is removed here.
  if (!num.empty() && num.front() == '+') num.remove_prefix(1);
  if (num.empty()) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(num.data(), num.data() + num.size(), value);
  // The whole field must be digits that fit 64 bits; "12x" stops early and is refused, as is a
  // number that overflows.
  if (ec != std::errc{} || end != num.data() + num.size()) return std::nullopt;
  ScrollbackPos out{std::string(fields[0]), value, std::nullopt};
  if (fields.size() == 3) out.owner = std::string(fields[2]);
  return out;
}

std::expected<fs::path, std::string> Scrollback::path(std::string_view id, std::string_view ext) const {
  if (!valid_id(id)) return std::unexpected(std::string("bad scrollback id"));
  return dir_ / (std::string(id) + "." + std::string(ext));
}

std::expected<void, std::string> Scrollback::save(std::string_view id, std::string_view bytes,
                                                  const std::optional<std::string>& session,
                                                  std::optional<std::uint64_t> pos,
                                                  const std::optional<std::string>& owner) const {
  if (auto bin = write_bin(id, bytes); !bin) return bin;
  // The position belongs to the text just saved; a failure here leaves the
  // previous one, as if the save had carried no position.
  if (session && pos) (void)write_pos(id, *session, *pos, owner);
  return {};
}

std::expected<void, std::string> Scrollback::write_bin(std::string_view id, std::string_view bytes) const {
  auto target = path(id, "bin");
  if (!target) return std::unexpected(target.error());
  // Checked before the folder or any file is touched, so a refused save leaves the earlier text in
  // place. Exactly kScrollbackMax bytes still pass.
  if (bytes.size() > kScrollbackMax) return std::unexpected(std::string("scrollback too large"));
  if (auto d = make_dir(dir_); !d) return d;
  // In the same folder as the target, since rename cannot cross file systems; the fresh UUID keeps
  // two saves of one id from writing to the same temporary file.
  const fs::path tmp = dir_ / (std::string(id) + ".tmp-" + common::new_uuid_v4());
  return replace_file(*target, tmp, bytes);
}

std::expected<void, std::string> Scrollback::write_pos(std::string_view id, std::string_view session,
                                                       std::uint64_t position,
                                                       const std::optional<std::string>& owner) const {
  auto target = path(id, "pos");
  if (!target) return std::unexpected(target.error());
  if (auto d = make_dir(dir_); !d) return d;
  std::string text = std::string(session) + " " + std::to_string(position);
  // An empty owner is left out, so the record reads back as having none.
  if (owner && !owner->empty()) text += " " + *owner;
  // Through a temporary file too, so a look-up never reads half a line.
  const fs::path tmp = dir_ / (std::string(id) + ".tmp-" + common::new_uuid_v4());
  return replace_file(*target, tmp, text);
}

std::optional<std::string> Scrollback::read_pos(std::string_view id) const {
  auto p = path(id, "pos");
  if (!p) return std::nullopt;
  // One line: a session id, a number and an owner.
  constexpr std::size_t kPosMaxBytes = 64u << 10;
  auto text = common::read_whole_file(*p, kPosMaxBytes);
  if (!text || !common::is_valid_utf8(*text)) return std::nullopt;
  return std::move(*text);
}

std::expected<std::optional<std::string>, std::string> Scrollback::load_tail(std::string_view id) const {
  auto p = path(id, "bin");
  if (!p) return std::unexpected(p.error());
  const auto file = common::RegularFile::open(*p);
  if (!file) return std::optional<std::string>{};
  // A 600000-byte file is read from offset 75712; one shorter than kScrollbackTail is read from 0.
  const std::uint64_t size = file->size();
  // Saved files are replaced whole, never appended to, so the size at
  // opening is the end.
  auto bytes = file->read_range(size >= kScrollbackTail ? size - kScrollbackTail : 0, size);
  if (!bytes) return std::unexpected(common::os_error(bytes.error()));
  const std::string& data = *bytes;
  // The cut may fall inside a UTF-8 character, whose later bytes all look like 10xxxxxx. Cutting
  // after the first byte of a three-byte character leaves two of them, and both are skipped.
  std::size_t skip = 0;
  while (skip < 4 && skip < data.size() && (static_cast<unsigned char>(data[skip]) & 0xC0) == 0x80) ++skip;
  return std::optional<std::string>{data.substr(skip)};
}

std::optional<std::uint64_t> Scrollback::position_for_session(std::string_view id, std::string_view session) const {
  auto text = read_pos(id);
  if (!text) return std::nullopt;
  auto pos = parse_scrollback_pos(*text);
  // A position counts the output of one session only, so for another session it would point at
  // unrelated bytes.
  if (!pos || pos->session != session) return std::nullopt;
  return pos->position;
}

std::optional<std::string> Scrollback::session_for_owner(std::string_view id, std::string_view owner) const {
  auto text = read_pos(id);
  if (!text) return std::nullopt;
  auto pos = parse_scrollback_pos(*text);
  // A record without an owner matches nobody, not even an empty owner.
  if (!pos || !pos->owner || *pos->owner != owner) return std::nullopt;
  return pos->session;
}

void Scrollback::remove(std::string_view id) const {
  for (std::string_view ext : {"bin", "pos"})
    if (auto p = path(id, ext)) ::unlink(p->c_str());  // every failure is ignored
}

void Scrollback::gc(const std::vector<std::string>& keep) const {
  std::error_code ec;
  fs::directory_iterator it(dir_, ec);
  // No folder yet means nothing to delete.
  if (ec) return;
  for (const auto& entry : it) {
    // The decoded name serves only the comparison; unlink below uses the entry's own path, so
    // names that are not valid UTF-8 can still be deleted.
    const std::string name = common::decode_utf8_lossy(entry.path().filename().string());
    bool kept = false;
    for (const auto& k : keep)
      if (name == k + ".bin" || name == k + ".pos") {
        kept = true;
        break;
      }
    // Leftover temporary files match no kept name, so they go as well.
    if (!kept) ::unlink(entry.path().c_str());  // a folder stays; failures are ignored
  }
}

}  // namespace corvella::panes
