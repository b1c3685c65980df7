/*
 * Stores pasted or picked images where the pane's shell can read them and answers with the
 * resulting path. With a server id the bytes go over SFTP through upload_paste_file; without one
 * they go to the local paste folder, or a picked file is used in place. Disk and clipboard work
 * runs through run_blocking, so the coroutines only wait for it. clear_paste_images empties the
 * same folders, and register_paste_commands ties the four operations to their command names.
 */
#include "ssh/paste_upload.hpp"

#include "commands/registry.hpp"
#include "common/atomic_file.hpp"
#include "common/base64.hpp"
#include "common/blocking.hpp"
#include "common/file_error.hpp"
#include "common/file_read.hpp"
#include "platform/home.hpp"
#include "platform/unique_fd.hpp"
#include "ssh/drop_upload.hpp"
#include "ssh/paste_png.hpp"
#include "ssh/remote_put.hpp"
#include "ssh/sftp_local.hpp"
#include "ssh/sftp_timed.hpp"

#include <fmt/format.h>
#include <boost/json/value.hpp>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace corvella::ssh {

namespace asio = boost::asio;
namespace json = boost::json;
namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;

using PathAnswer = std::expected<std::string, std::string>;

// Turns a path or an error text into the command answer: a path becomes a JSON string, an error
// passes through unchanged.
Answer path_answer(const PathAnswer& path) {
  if (!path) return std::unexpected(path.error());
  return json::value(*path);
}

// The write under a fresh temporary name renamed onto the target: a failed
// write leaves neither a part of the image nor a damaged earlier file.
PathAnswer store_local(const SftpDeps& deps, const std::string& name, std::string_view bytes) {
  if (!deps.pastes_dir) return std::unexpected(std::string("no home dir"));
  auto dir = deps.pastes_dir();
  if (!dir) return std::unexpected(dir.error());
  std::error_code ec;
  fs::create_directories(*dir, ec);
  if (ec) return std::unexpected("create dir: " + common::os_error(ec.value()));
  // Checked before the join, since the name becomes the last part of the target path.
  if (!is_ordinary_name(name)) return std::unexpected(std::string("invalid filename"));
  const fs::path target = *dir / name;
  // The image is made readable for all users (0644), and writable for its owner.
  auto written = common::write_atomic_unique(target, bytes, 0644);
  if (!written) {
    std::string text = written.error();
    // Takes off the leading "write " so that the word isn't doubled: "write X" is answered as
    // "write: X".
    if (text.starts_with("write ")) text.erase(0, 6);
    return std::unexpected("write: " + text);
  }
  return target.string();
}

// The bytes as `name` on the pane's computer: the server's paste folder, or
// this PC's.
asio::awaitable<Answer> store_paste(const SftpDeps& deps, const std::optional<std::string>& server_id,
                                    std::string name, const std::string& bytes) {
  if (server_id) {
    // content reads from bytes, which the caller must keep alive until the upload ends; the
    // callers here do so by awaiting this coroutine.
    MemoryBlocks content(bytes);
    co_return path_answer(
        co_await upload_paste_file(deps, *server_id, std::string(kPasteFolder), std::move(name), content));
  }
  // The lambda holds references into this coroutine and its caller, so they must outlive the job.
  // The outer result tells whether the job ran, the inner one whether the file was stored.
  auto stored = co_await common::run_blocking(
      deps.transfer.blocking, [&deps, &name, &bytes] { return store_local(deps, name, bytes); });
  if (!stored) co_return std::unexpected(stored.error());
  co_return path_answer(*stored);
}

// The clipboard's image as PNG; nothing when it holds no image.
std::optional<std::expected<std::string, std::string>> clipboard_png(const SftpDeps& deps) {
  // The clipboard hook may be unset; that answers the same as a clipboard without an image.
  if (!deps.clipboard_image) return std::nullopt;
  auto image = deps.clipboard_image();
  if (!image) return std::nullopt;
  return clipboard_image_to_png(*image);
}

// Returns the number of files removed. A missing folder setting is reported through dir, so the
// caller must look at dir before it trusts a count of 0.
std::uint32_t clear_local(const SftpDeps& deps, std::expected<fs::path, std::string>& dir) {
  dir = deps.pastes_dir ? deps.pastes_dir() : std::unexpected(std::string("no home dir"));
  if (!dir) return 0;
  std::uint32_t removed = 0;
  DIR* listing = ::opendir(dir->c_str());
  if (!listing) return 0;  // never pasted into: nothing to clear
  while (const dirent* entry = ::readdir(listing)) {
    const fs::path full = *dir / entry->d_name;
    // stat follows links, so a link is judged by its target, while unlink below removes the link
    // itself.
    struct stat st {};
    // Links to files count as files (the link goes); links to folders stay.
    if (::stat(full.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    // A file that can't be removed is left out of the count and the loop goes on.
    if (::unlink(full.c_str()) == 0) ++removed;
  }
  ::closedir(listing);
  return removed;
}

// An open file with the size measured on that same descriptor. It owns the descriptor, so it must
// live as long as anything reads from it.
struct PickedFile {
  platform::UniqueFd fd;
  std::uint64_t size = 0;
};

// Only a regular file has a size that bounds what is read: a device or a
// pipe would stream past the limit (and a pipe's open would wait).
std::expected<PickedFile, std::string> open_picked(const std::string& path) {
  // O_NONBLOCK lets the open of a pipe return at once, so that the type check below can refuse it.
  platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return std::unexpected("read file: " + common::os_error(errno));
  struct stat st {};
  // Asks the descriptor, not the path: the file checked here is then the one that is read, even if
  // the path is replaced meanwhile.
  if (::fstat(fd.get(), &st) != 0) return std::unexpected("read file: " + common::os_error(errno));
  if (S_ISDIR(st.st_mode)) return std::unexpected("read file: " + common::os_error(EISDIR));
  if (!S_ISREG(st.st_mode)) return std::unexpected("read file: " + common::os_error(common::kNotRegularFile));
  return PickedFile{std::move(fd), static_cast<std::uint64_t>(st.st_size)};
}

}  // namespace

std::expected<fs::path, std::string> pastes_dir() {
  const fs::path home = platform::home_dir();
  // An empty home would otherwise give the relative path ".corvella/pastes", which depends on the
  // current folder.
  if (home.empty()) return std::unexpected(std::string("no home dir"));
  return home / ".corvella" / "pastes";
}

// Works in a fixed order: open the session, find the remote home, create subdir below it, check
// the name, write the file. Each failing step ends the upload with its own text, and success
// answers the full remote path. content is read but not owned, so it must stay valid until the
// coroutine finishes.
asio::awaitable<std::expected<std::string, std::string>> upload_paste_file(const SftpDeps& deps,
                                                                           std::string server_id,
                                                                           std::string subdir,
                                                                           std::string filename,
                                                                           BlockReader& content) {
  auto opened = co_await open_server_sftp(deps, std::move(server_id));
  if (!opened) co_return std::unexpected(opened.error());
  // A reference into opened, which therefore has to stay in scope for the steps below.
  const SharedSftp& sftp = opened->sftp;
  std::string home = co_await remote_home_base(deps.transfer, sftp);
  auto folder = co_await make_remote_folders(deps.transfer, sftp, std::move(home), subdir);
  if (!folder) co_return std::unexpected(folder.error());
  if (!is_ordinary_name(filename)) co_return std::unexpected(std::string("invalid filename"));
  std::string target = *folder + "/" + filename;
  auto put = co_await put_remote_file(deps.transfer, sftp, content, target);
  if (!put) {
    // Indexed by the numeric value of the failed step, so the order here must follow that enum:
    // value 0 gives "create remote failed: ", value 1 "write remote failed: ". A new step needs
    // its text at the same place.
    constexpr std::string_view kPrefixes[] = {
        "create remote failed: ", "write remote failed: ", "flush failed: ", "close remote failed: "};
    co_return std::unexpected(std::string(kPrefixes[static_cast<int>(put.error().step)]) + put.error().text);
  }
  co_return target;
}

// Accepts one to five ASCII letters or digits, so no dot or slash gets into the file name. "jpeg"
// is kept; "", "svg+xml" and "a/b" become "png".
std::string paste_extension(std::string_view ext) {
  const bool plain = !ext.empty() && ext.size() <= 5 && std::all_of(ext.begin(), ext.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  });
  return plain ? std::string(ext) : std::string("png");
}

asio::awaitable<Answer> upload_clipboard_image(const SftpDeps& deps, std::optional<std::string> server_id,
                                               std::string stamp) {
  auto png = co_await common::run_blocking(deps.transfer.blocking, [&deps] { return clipboard_png(deps); });
  // A clipboard that cannot be read counts as one without an image.
  if (!png || !*png) co_return json::value(nullptr);
  // png has three layers: the blocking call, an optional image, and the encoding's result. The
  // first two answer null when empty; a failed encoding is a real error.
  if (!**png) co_return std::unexpected((*png)->error());
  co_return co_await store_paste(deps, server_id, fmt::format("paste-{}.png", stamp), ***png);
}

asio::awaitable<Answer> upload_image_bytes(const SftpDeps& deps, std::optional<std::string> server_id,
                                           std::string b64, std::string ext, std::string stamp) {
  // Decoded before a session is opened, so bad input costs no connection.
  auto bytes = base64::decode(b64);
  if (!bytes) co_return std::unexpected("bad base64: " + bytes.error());
  co_return co_await store_paste(deps, server_id, fmt::format("paste-{}.{}", stamp, paste_extension(ext)),
                                 *bytes);
}

asio::awaitable<Answer> upload_local_image(const SftpDeps& deps, std::optional<std::string> server_id,
                                           std::string path, std::uint64_t max_mb, std::string stamp) {
  // A local pane reads the picked file where it is.
  if (!server_id) co_return json::value(path);
  auto picked = co_await common::run_blocking(deps.transfer.blocking, [&path] { return open_picked(path); });
  if (!picked) co_return std::unexpected(picked.error());
  if (!*picked) co_return std::unexpected(picked->error());
  // A limit of 0 counts as 1 MB.
  const std::uint64_t limit = std::max<std::uint64_t>(max_mb, 1);
  // The limit itself still passes: with 1 MB, 1048576 bytes are accepted and 1048577 are refused.
  if ((*picked)->size > limit * kMiB)
    co_return std::unexpected(
        fmt::format("file too large ({} MB > {} MB) \u2014 use the SFTP window for big transfers",
                    (*picked)->size / kMiB, limit));
  // Keeps only the last part of the local path; with the stamp in front, "/tmp/a.png" is stored as
  // "<stamp>-a.png".
  std::string name = fs::path(path).filename().string();
  if (name.empty()) name = "image.png";
  // Borrows the descriptor; picked keeps it open and, being declared earlier, is destroyed after
  // content.
  LocalBlocks content(deps.transfer.blocking, (*picked)->fd.get());
  co_return path_answer(co_await upload_paste_file(deps, *server_id, std::string(kPasteFolder),
                                                   fmt::format("{}-{}", stamp, name), content));
}

asio::awaitable<Answer> clear_paste_images(const SftpDeps& deps, std::optional<std::string> server_id) {
  if (!server_id) {
    // Filled in by the job through a reference. The job's own failure is tested first, as dir says
    // nothing useful until clear_local has run.
    std::expected<fs::path, std::string> dir;
    auto removed = co_await common::run_blocking(deps.transfer.blocking,
                                                 [&deps, &dir] { return clear_local(deps, dir); });
    if (!removed) co_return std::unexpected(removed.error());
    if (!dir) co_return std::unexpected(dir.error());
    co_return json::value(*removed);
  }
  auto opened = co_await open_server_sftp(deps, std::move(*server_id));
  if (!opened) co_return std::unexpected(opened.error());
  const SharedSftp& sftp = opened->sftp;
  // The path is only put together here; unlike an upload, clearing doesn't create the folder.
  const std::string folder = co_await remote_home_base(deps.transfer, sftp) + "/" + std::string(kPasteFolder);
  auto entries = co_await sftp_read_dir_timed("read_dir", sftp, folder, deps.transfer.limits.op);
  if (!entries) co_return json::value(0);  // never pasted into: nothing to clear
  std::uint32_t removed = 0;
  for (const auto& entry : *entries) {
    // Folders (a drop's items among them) stay; links go as links.
    if (!is_ordinary_name(entry.name) || entry.attrs.is_dir()) continue;
    // Each removal has its own time limit, and a failed one is skipped without ending the loop.
    if (co_await sftp_remove_timed("remove", sftp, folder + "/" + entry.name, deps.transfer.limits.op))
      ++removed;
  }
  co_return json::value(removed);
}

// The handlers share ownership of deps and pass it on by reference. Captures live in the handler
// object, not in the coroutine, so the registry must keep a handler, and the caller its Call,
// until the coroutine is done. A missing serverId selects the local pane.
void register_paste_commands(commands::Registry& registry, std::shared_ptr<const SftpDeps> deps) {
  using commands::Call;
  using commands::Result;
  registry.add_async("upload_clipboard_image", [deps](const Call& c) -> asio::awaitable<Result> {
    co_return co_await upload_clipboard_image(*deps, c.args.opt_text("serverId"), paste_stamp());
  });
  registry.add_async("upload_image_bytes", [deps](const Call& c) -> asio::awaitable<Result> {
    co_return co_await upload_image_bytes(*deps, c.args.opt_text("serverId"), std::string(c.args.text("b64")),
                                          std::string(c.args.text("ext")), paste_stamp());
  });
  registry.add_async("upload_local_image", [deps](const Call& c) -> asio::awaitable<Result> {
    // The stored limit is read anew for each upload, through run_blocking; if that call fails, 100
    // MB applies.
    auto limit =
        co_await common::run_blocking(deps->transfer.blocking, [] { return stored_drop_limit_mb(); });
    co_return co_await upload_local_image(*deps, c.args.opt_text("serverId"),
                                          std::string(c.args.exact("path")), limit ? *limit : 100,
                                          paste_stamp());
  });
  registry.add_async("clear_paste_images", [deps](const Call& c) -> asio::awaitable<Result> {
    co_return co_await clear_paste_images(*deps, c.args.opt_text("serverId"));
  });
}

}  // namespace corvella::ssh
