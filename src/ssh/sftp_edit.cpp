/*
 * Carries one edit of a remote file from download to repeated upload. sftp_edit_open fetches the
 * file into a fresh folder, notes its time and starts the editor, then spawns watch_edited_file
 * and answers while that coroutine runs on. The watcher compares the copy's time with the last one
 * it acted on and sends a change once the time holds still. Blocking file calls go to the worker
 * pool, so they don't hold up the coroutines' executor. Upload results go out as events, because
 * the command has answered by then.
 */
#include "ssh/sftp_edit.hpp"

#include "common/blocking.hpp"
#include "common/file_error.hpp"
#include "common/json.hpp"
#include "common/uuid.hpp"
#include "platform/runtime_dir.hpp"
#include "platform/shell_open.hpp"

#include <fmt/format.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/json/object.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

namespace corvella::ssh {

namespace asio = boost::asio;
namespace json = boost::json;
namespace fs = std::filesystem;

namespace {

// A failed or aborted wait lands in ec and is dropped, so the pause ends early instead of throwing
// that error into the watcher's loop.
asio::awaitable<void> pause(std::chrono::milliseconds span) {
  asio::steady_timer timer(co_await asio::this_coro::executor, span);
  boost::system::error_code ec;
  co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
}

asio::awaitable<EditStamp> mod_time(const SftpDeps& deps, const fs::path& path) {
  auto t = co_await common::run_blocking(deps.transfer.blocking, [&path]() -> EditStamp {
    std::error_code ec;
    auto when = fs::last_write_time(path, ec);
    return ec ? EditStamp() : EditStamp(when);
  });
  co_return t ? *t : EditStamp();
}

asio::awaitable<void> remove_folder(const SftpDeps& deps, const fs::path& folder) {
  (void)co_await common::run_blocking(deps.transfer.blocking, [&folder] {
    std::error_code ec;
    fs::remove_all(folder, ec);  // nothing more can be done about a folder that stays
    return 0;
  });
}

void notify(const SftpDeps& deps, std::string_view event, const std::string& remote,
            const std::string& error) {
  if (!deps.transfer.events) return;
  json::object o;
  corvella::json::put_text(o, "name", remote);
  o["error"] = error;
  deps.transfer.events->emit(event, json::value(std::move(o)));
}

// A fresh folder for one copy: the root is checked to be ours and private
// first, so that nobody else can swap the copy the watcher uploads.
std::expected<fs::path, std::string> make_edit_folder(const fs::path& root) {
  if (auto ok = platform::check_private_dir(root, true); !ok) return std::unexpected(ok.error());
  fs::path folder = root / common::new_uuid_v4();
  // mkdir fails on a name that exists, so a folder already there is not taken over, and the mode
  // holds from creation on.
  if (::mkdir(folder.c_str(), 0700) != 0)
    return std::unexpected(fmt::format("mkdir {}: {}", folder.string(), common::os_error(errno)));
  return folder;
}

}  // namespace

EditOptions default_edit_options() {
  EditOptions options;
  std::error_code ec;
  fs::path temp = fs::temp_directory_path(ec);
  if (ec) temp = "/tmp";
  options.root = temp / fmt::format("corvella-edit-{}", ::getuid());
  options.open = [](const fs::path& p) { return platform::open_with_default(p); };
  return options;
}

asio::awaitable<Answer> sftp_edit_open(const SftpDeps& deps, const EditOptions& options, SftpManager& manager,
                                       std::string id, std::string path) {
  auto session = manager.get(id);
  if (!session) co_return std::unexpected(session.error());
  auto folder = co_await common::run_blocking(deps.transfer.blocking,
                                              [&options] { return make_edit_folder(options.root); });
  if (!folder) co_return std::unexpected(folder.error());
  if (!*folder) co_return std::unexpected(folder->error());
  const fs::path local = **folder / display_name(path);
  auto fetched = co_await fetch_remote_file(deps.transfer, (*session)->sftp, path, local.string());
  // Taken before the editor starts: an editor (or a script) that saves at
  // once must not have its save taken for the downloaded state.
  EditStamp stamp;
  if (fetched) stamp = co_await mod_time(deps, local);
  if (fetched) {
    auto opened = co_await common::run_blocking(deps.transfer.blocking,
                                                [&options, &local] { return options.open(local); });
    // The outer layer is the worker call, the inner one the opener's answer; both are folded into
    // fetched so that one branch below cleans up.
    if (!opened)
      fetched = std::unexpected(opened.error());
    else if (!*opened)
      fetched = std::unexpected(opened->error());
  }
  if (!fetched) {
    co_await remove_folder(deps, **folder);
    co_return std::unexpected(fetched.error());
  }
  // deps goes in by reference and must outlive the watcher; the options and paths are copied into
  // its frame.
  asio::co_spawn(co_await asio::this_coro::executor,
                 watch_edited_file(deps, options, **folder, local, path, std::weak_ptr(*session), stamp),
                 asio::detached);
  co_return json::value(local.string());
}

asio::awaitable<void> watch_edited_file(const SftpDeps& deps, EditOptions options, fs::path folder,
                                        fs::path local, std::string remote,
                                        std::weak_ptr<SftpBrowserSession> weak, EditStamp fetched) {
  EditStamp last = fetched;
  int misses = 0;
  for (;;) {
    co_await pause(options.poll);
    // The strong pointer lasts for one round, so the session can end during the poll pause and the
    // next look notices it.
    auto session = weak.lock();
    if (!session) break;
    const EditStamp m1 = co_await mod_time(deps, local);
    if (!m1) {
      // With the defaults, a copy gone for good is missed at about 2, 4 and 6 seconds, and the
      // third miss ends the loop.
      if (++misses >= options.max_misses) break;
      continue;
    }
    misses = 0;
    // An older time counts as a change too. An empty starting stamp equals no real time, so the
    // first readable look then leads to an upload.
    if (m1 == last) continue;
    co_await pause(options.settle);
    // Still being written: the next check sees the change again.
    if (co_await mod_time(deps, local) != m1) continue;
    // Set before the upload, so a failed send is reported once and not repeated until the time
    // changes again.
    last = m1;
    auto sent = co_await replace_remote_file(deps.transfer, session->sftp, local.string(), remote);
    if (sent)
      notify(deps, "sftp-edit-uploaded", remote, "");
    else
      notify(deps, "sftp-edit-error", remote, sent.error());
  }
  co_await remove_folder(deps, folder);
}

}  // namespace corvella::ssh
