/*
 * Turns the paths a user named into a list of files and folders to send, using only listings and
 * attributes, never file contents. Each path is resolved, examined for its kind and canonical
 * name, and then either recorded as one file or walked as a folder. Local file system calls run on
 * the blocking pool, while a server is asked through timed SFTP calls; both kinds of walk feed the
 * same `FolderWalk`. One `Counter` runs through all the paths, and the first error or exceeded
 * limit ends the whole collection without a partial result.
 */
#include "transfer/collect.hpp"

#include "common/blocking.hpp"
#include "common/file_error.hpp"
#include "common/unicode.hpp"
#include "platform/unique_fd.hpp"
#include "ssh/sftp_local.hpp"
#include "ssh/sftp_timed.hpp"

#include <fmt/format.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>

namespace corvella::transfer {

namespace asio = boost::asio;

namespace {

// `other` covers links, special files and entries of unknown type. Inside a folder they are
// skipped, but a path named directly that turns out to be one is an error.
enum class Kind : std::uint8_t { file, folder, other };

// One entry of a folder listing, before sorting and the name test.
struct Listed {
  std::string name;
  Kind kind = Kind::other;
  std::uint64_t size = 0;
};

// The two counters that run over the whole collection.
class Counter {
 public:
  Counter(std::uint64_t limit, std::uint64_t max_files) : limit_(limit), max_files_(max_files) {}
  // Counts one file and answers the error text once a limit is passed; reaching a limit exactly is
  // still allowed. The file is added before the test, so after an error the totals include it and
  // the collection must be given up. Folders are not counted.
  std::optional<std::string> add(std::uint64_t size) {
    ++count_;
    bytes_ += size;
    if (count_ > max_files_)
      return fmt::format(
          "too many files: more than {} \u2014 pack them into one archive first (for code across machines, send "
          "one `git bundle`)",
          max_files_);
    // The size is rounded up and the limit down, so the message never shows two equal numbers: one
    // byte over a 100 MB limit reads as 101 MB over 100 MB.
    if (bytes_ > limit_)
      return fmt::format(
          "too large: {} MB is over the {} MB limit (Settings > Terminal > Drop-upload size limit) \u2014 send "
          "less, or raise the limit",
          (bytes_ + kMiB - 1) / kMiB, limit_ / kMiB);
    return std::nullopt;
  }
  std::uint64_t count() const { return count_; }
  std::uint64_t bytes() const { return bytes_; }

 private:
  std::uint64_t limit_;
  std::uint64_t max_files_;
  std::uint64_t count_ = 0;
  std::uint64_t bytes_ = 0;
};

// The walk of one named folder: the stack of folders still to list and the
// entries found, each folder's listing sorted by name and appended whole,
// sub-folders visited depth first in name order.
class FolderWalk {
 public:
  // The empty relative path stands for the named folder itself, so the first `next` yields it. The
  // end of the walk is `nullopt`, not an empty string.
  FolderWalk() { stack_.emplace_back(); }
  std::optional<std::string> next() {
    if (stack_.empty()) return std::nullopt;
    std::string rel = std::move(stack_.back());
    stack_.pop_back();
    return rel;
  }
  // `rel` must be the folder that `next` just returned, since it becomes the prefix of every
  // entry. A returned text means a limit was passed; the walk is then incomplete and its entries
  // are not to be used.
  std::optional<std::string> add(const std::string& rel, std::vector<Listed> listed, Counter& counter) {
    std::sort(listed.begin(), listed.end(), [](const Listed& a, const Listed& b) { return a.name < b.name; });
    std::vector<std::string> folders;
    for (auto& l : listed) {
      // Such entries are left out silently, without failing the walk or counting towards the
      // limits.
      if (l.kind == Kind::other || !ssh::is_ordinary_name(l.name)) continue;
      std::string entry_rel = rel.empty() ? l.name : rel + "/" + l.name;
      if (l.kind == Kind::file) {
        if (auto over = counter.add(l.size)) return over;
        size_ += l.size;
        entries_.push_back({true, l.size, std::move(entry_rel)});
      } else {
        // The folder gets an entry of its own ahead of its contents, so an empty folder is still
        // in the result. The path is copied here because the line below moves it.
        entries_.push_back({false, 0, entry_rel});
        folders.push_back(std::move(entry_rel));
      }
    }
    // Pushed in reverse because the stack hands out the last one first. With folders `a` and `b`,
    // `b` is pushed before `a`, so `a` and everything below it is listed before `b`.
    for (auto it = folders.rbegin(); it != folders.rend(); ++it) stack_.push_back(std::move(*it));
    return std::nullopt;
  }
  // Empties the walk's list, so call it once at the end; `size` stays valid afterwards.
  std::vector<FolderEntry> take_entries() { return std::move(entries_); }
  std::uint64_t size() const { return size_; }

 private:
  std::vector<std::string> stack_;
  std::vector<FolderEntry> entries_;
  std::uint64_t size_ = 0;
};

// What a named path of this PC is, read without following a final link.
struct LocalExamined {
  Kind kind = Kind::other;
  std::uint64_t size = 0;
  std::optional<std::string> real;  // the canonical form, when it can be had
};

// Uses `lstat`, so a final link is reported as `other` rather than as its target.
std::expected<LocalExamined, std::string> examine_local(const std::string& full) {
  struct stat st{};
  if (::lstat(full.c_str(), &st) != 0) return std::unexpected(fmt::format("{}: {}", full, common::os_error(errno)));
  LocalExamined out;
  // Only regular files count as files: reading a pipe or a device would
  // wait for data that may never come.
  if (S_ISDIR(st.st_mode)) out.kind = Kind::folder;
  else if (S_ISREG(st.st_mode)) out.kind = Kind::file, out.size = static_cast<std::uint64_t>(st.st_size);
  // `realpath` allocates the buffer, which is freed after the copy. A failure is no error here:
  // `real` stays empty and the caller refuses the path later.
  if (char* real = ::realpath(full.c_str(), nullptr)) {
    out.real = real;
    std::free(real);
  }
  return out;
}

// One folder of this PC listed; links and special files are skipped.
std::expected<std::vector<Listed>, std::string> list_local(const std::string& folder) {
  // O_DIRECTORY makes the open fail when the path is not a folder.
  platform::UniqueFd dir_fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir_fd.get() < 0) return std::unexpected(fmt::format("{}: {}", folder, common::os_error(errno)));
  DIR* dir = ::fdopendir(dir_fd.get());
  if (!dir) return std::unexpected(fmt::format("{}: {}", folder, common::os_error(errno)));
  (void)dir_fd.release();  // the stream owns it now
  std::vector<Listed> out;
  for (;;) {
    // `readdir` answers null both at the end and on failure, and only `errno` tells them apart. It
    // is cleared on each round because a failed `fstatat` on a skipped entry would otherwise look
    // like a read error.
    errno = 0;
    const dirent* e = ::readdir(dir);
    if (!e) break;
    const std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st{};
    // An entry whose type cannot be read is skipped.
    if (::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    Listed l{common::decode_utf8_lossy(name)};
    if (S_ISDIR(st.st_mode)) l.kind = Kind::folder;
    else if (S_ISREG(st.st_mode)) l.kind = Kind::file, l.size = static_cast<std::uint64_t>(st.st_size);
    out.push_back(std::move(l));
  }
  // Saved before `closedir`, which may change `errno`.
  const int err = errno;
  ::closedir(dir);
  if (err != 0) return std::unexpected(fmt::format("{}: {}", folder, common::os_error(err)));
  return out;
}

// Brings a server's listing into the form `list_local` gives, so `FolderWalk::add` can sort and
// filter both alike. An entry without permissions is dropped because its type cannot be told, and
// a file without a size counts as 0 bytes.
std::vector<Listed> remote_listing(std::vector<ssh::sftp::NameEntry> names) {
  std::vector<Listed> out;
  out.reserve(names.size());
  for (auto& n : names) {
    if (n.name == "." || n.name == ".." || !n.attrs.permissions) continue;
    const std::uint32_t type = *n.attrs.permissions & ssh::sftp::kTypeMask;
    Listed l{std::move(n.name)};
    if (type == ssh::sftp::kTypeDir) l.kind = Kind::folder;
    else if (type == 0100000) l.kind = Kind::file, l.size = n.attrs.size.value_or(0);
    out.push_back(std::move(l));
  }
  return out;
}

std::string cannot_send(std::string_view typed) {
  return fmt::format("{}: cannot send that path as a named file or folder", typed);
}

// What both sides report about a named path. `name` comes from the canonical path, not from the
// typed text, so `/srv/data/.` is sent as `data`; it stays empty when no canonical form could be
// had.
struct Examined {
  Kind kind = Kind::other;
  std::uint64_t size = 0;
  std::optional<std::string> name;
};

asio::awaitable<std::expected<Examined, std::string>> examine(const TransferContext& ctx,
                                                              const ResolvedEndpoint& side, const std::string& full) {
  if (side.is_local()) {
    auto look = [&full] { return examine_local(full); };
    auto job = co_await common::run_blocking(ctx.blocking, std::move(look));
    // Two layers can fail: the outer one is the background job itself, the inner one the error
    // text from `examine_local`.
    if (!job) co_return std::unexpected(fmt::format("{}: background task failed", full));
    if (!*job) co_return std::unexpected(job->error());
    Examined out{(*job)->kind, (*job)->size, std::nullopt};
    if ((*job)->real) out.name = endpoint_base_name(common::decode_utf8_lossy(*(*job)->real));
    co_return out;
  }
  auto attrs = co_await ssh::sftp_stat_timed(full, side.sftp, full, ctx.limits.sftp_op);
  if (!attrs) co_return std::unexpected(attrs.error());
  Examined out;
  // Without permissions the kind stays `other`, and the caller refuses the path.
  if (attrs->permissions) {
    if (*attrs->permissions & 0040000) out.kind = Kind::folder;
    else if (*attrs->permissions & 0100000) out.kind = Kind::file, out.size = attrs->size.value_or(0);
  }
  // Unlike a failed stat, a failure here is not passed on; it only leaves `name` empty.
  auto real = co_await ssh::sftp_home_timed(full, side.sftp, full, ctx.limits.sftp_op);
  if (real) out.name = endpoint_base_name(*real);
  co_return out;
}

// The whole walk of a folder of this PC, as one blocking job.
std::expected<std::vector<FolderEntry>, std::string> walk_local(const ResolvedEndpoint& side,
                                                                const std::string& full, FolderWalk& walk,
                                                                Counter& counter) {
  // A folder that cannot be listed, at any depth, ends the walk with its error.
  while (auto rel = walk.next()) {
    auto listed = list_local(join_endpoint_path(side, full, *rel));
    if (!listed) return std::unexpected(listed.error());
    if (auto over = walk.add(*rel, std::move(*listed), counter)) return std::unexpected(*over);
  }
  return walk.take_entries();
}

// A local walk is handed to the pool as a whole, while a remote one awaits one listing after
// another. Each remote listing has its own `sftp_op` limit, so that limit does not bound the walk
// as a whole.
asio::awaitable<std::expected<std::vector<FolderEntry>, std::string>> walk_folder(const TransferContext& ctx,
                                                                                  const ResolvedEndpoint& side,
                                                                                  const std::string& full,
                                                                                  FolderWalk& walk, Counter& counter) {
  if (side.is_local()) {
    auto job = co_await common::run_blocking(
        ctx.blocking, [&side, &full, &walk, &counter] { return walk_local(side, full, walk, counter); });
    if (!job) co_return std::unexpected(std::string("background task failed"));
    co_return std::move(*job);
  }
  while (auto rel = walk.next()) {
    const std::string folder = join_endpoint_path(side, full, *rel);
    auto names = co_await ssh::sftp_read_dir_timed(folder, side.sftp, folder, ctx.limits.sftp_op);
    if (!names) co_return std::unexpected(names.error());
    if (auto over = walk.add(*rel, remote_listing(std::move(*names)), counter)) co_return std::unexpected(*over);
  }
  co_return walk.take_entries();
}

}  // namespace

// Answers one item for each path, in the order given. Repeated paths are not merged: they give
// separate items and count twice. With no paths the result is empty.
asio::awaitable<std::expected<Collected, std::string>> collect_transfer_files(const TransferContext& ctx,
                                                                              const ResolvedEndpoint& side,
                                                                              std::string cwd,
                                                                              std::vector<std::string> paths,
                                                                              std::uint64_t limit) {
  // Created outside the loop so that the limits apply to all paths together: with a 10 MB limit,
  // two files of 6 MB each fail at the second.
  Counter counter(limit, ctx.limits.max_files);
  Collected out;
  for (const auto& typed : paths) {
    const std::string full = resolve_endpoint_path(side, typed, cwd);
    auto examined = co_await examine(ctx, side, full);
    if (!examined) co_return std::unexpected(examined.error());
    // Tested before the kind, so a path that has neither a name nor a usable kind gets this text.
    if (!examined->name) co_return std::unexpected(cannot_send(typed));
    if (examined->kind == Kind::other) co_return std::unexpected(fmt::format("{}: not a file or folder", typed));
    if (examined->kind == Kind::file) {
      if (auto over = counter.add(examined->size)) co_return std::unexpected(*over);
      // `nullopt` in place of the entries marks a single file; a folder has a list here, even if
      // an empty one.
      out.items.push_back({full, std::move(*examined->name), std::nullopt, examined->size});
      continue;
    }
    // A fresh walk for each folder keeps its entries and size to this item, while `counter`
    // carries on from the earlier paths.
    FolderWalk walk;
    auto entries = co_await walk_folder(ctx, side, full, walk, counter);
    if (!entries) co_return std::unexpected(entries.error());
    out.items.push_back({full, std::move(*examined->name), std::move(*entries), walk.size()});
  }
  // Files only, including those found inside folders; folder entries add nothing to either total.
  out.count = counter.count();
  out.bytes = counter.bytes();
  co_return out;
}

}  // namespace corvella::transfer
