/*
 * Binds page calls to the functions that act on windows and the desktop. Commands that open a
 * window read their arguments, pack the GTK work into a std::function and hand it to on_gtk, which
 * resumes them on their own executor with the outcome; the folder-entry commands are registered to
 * run on a worker instead. Errors travel as text and become the unexpected side of the Result.
 * Handlers that need the shell hold it by reference, so it must outlive them.
 */
#include "shell/program/window_commands.hpp"

#include "app/window_geometry.hpp"
#include "common/strict_read.hpp"
#include "common/unicode.hpp"
#include "config/store.hpp"
#include "platform/folder_actions.hpp"
#include "platform/program_path.hpp"
#include "shell/desktop_bridges.hpp"
#include "shell/secondary_windows.hpp"

#include <array>

namespace corvella::shell {
namespace {

namespace asio = boost::asio;
using commands::Call;
using commands::Result;

// The title of a server's SFTP window, from the store as it is on disk.
SftpTitle sftp_window_title(std::string_view server_id) {
  // Read again on each call, so the title follows the saved name and host. A read error travels
  // inside the title, because open_sftp needs it only for a new window.
  auto store = config::read_store_file();
  if (!store) return {{}, store.error()};
  for (const auto& server : store->servers)
    if (server.id == server_id) return {app::sftp_title(server.name, server.host), std::nullopt};
  // An id the store does not hold is no error: the window gets the title made without name and
  // host.
  return {app::sftp_title(std::nullopt, std::nullopt), std::nullopt};
}

// The job copies the geometry and the flag but holds `kind` by reference, so `kind` must outlive
// the job; the callers below pass constants from app.
asio::awaitable<Result> open_popout_command(Shell& shell, const app::PopoutKind& kind, const Call& c) {
  auto geom = app::read_assistant_geom(&c.args.value("geom"));
  if (!geom) co_return std::unexpected(c.args.invalid("geom", geom.error()));
  const bool on_top = c.args.flag("onTop");
  // Named steps, no temporaries around the suspension: g++ 12 mishandles
  // a lambda temporary in the arguments of a co_await.
  auto ex = co_await asio::this_coro::executor;
  std::function<std::expected<bool, std::string>()> job = [&shell, &kind, saved = *geom, on_top] {
    return open_popout(shell, kind, saved, on_top);
  };
  auto opened = co_await on_gtk(ex, std::move(job));
  if (!opened) co_return std::unexpected(opened.error());
  co_return boost::json::value(*opened);
}

// The order matters: a key's index here is also its slot in `texts` and its bit in `seen`.
constexpr std::array<std::string_view, 2> kLabelKeys{"open", "terminal"};

// MenuLabels {open, terminal}: both texts required.
std::expected<platform::FolderActionLabels, std::string> read_menu_labels(const boost::json::value& v) {
  std::array<std::string, 2> texts;
  const strict::Node node = strict::Node::of_json(v);
  auto seen = strict::read_fields(
      node, "struct MenuLabels", [](std::string_view k) { return strict::match_key(kLabelKeys, k); },
      [&](std::size_t i, const strict::Node& n) { return strict::assign(texts[i], strict::read_string(n)); });
  if (!seen) return std::unexpected(seen.error().text());
  // A missing key is an error, while a blank text is not: {"open": "  ", "terminal": "Shell"}
  // gives "Open in Corvella" and "Shell".
  for (std::size_t i = 0; i < kLabelKeys.size(); ++i)
    if (!seen->test(i)) return std::unexpected(strict::missing_field(node, kLabelKeys[i]).text());
  auto or_default = [](std::string_view text, std::string_view fallback) {
    std::string_view t = common::trim_white_space(text);
    return std::string(t.empty() ? fallback : t);
  };
  return platform::FolderActionLabels{or_default(texts[0], "Open in Corvella"),
                                      or_default(texts[1], "Terminal")};
}

Result set_context_menu(const Call& c) {
  // Read before the flag, so a call that turns the entries off needs valid labels too.
  auto labels = read_menu_labels(c.args.value("labels"));
  if (!labels) return std::unexpected(c.args.invalid("labels", labels.error()));
  const auto dirs = platform::folder_action_dirs();
  if (!c.args.flag("enabled")) {
    platform::remove_folder_actions(dirs);
    return nullptr;
  }
  // Looked up only for installing, so the entries can be removed even when the path cannot be
  // found.
  auto program = platform::program_path();
  if (!program) return std::unexpected("current_exe: " + program.error());
  return commands::null_or(platform::install_folder_actions(dirs, *program, *labels));
}

}  // namespace

void register_window_commands(commands::Registry& registry, Shell& shell) {
  registry.add_async("open_sftp_window", [&shell](const Call& c) -> asio::awaitable<Result> {
    // An owned copy, since the job runs later on the GTK thread and must not depend on the call's
    // text.
    std::string id(c.args.text("serverId"));
    auto title = sftp_window_title(id);
    auto ex = co_await asio::this_coro::executor;
    std::function<std::expected<void, std::string>()> job = [&shell, id, title] {
      return open_sftp(shell, id, title);
    };
    auto opened = co_await on_gtk(ex, std::move(job));
    co_return commands::null_or(opened);
  });
  registry.add_async("open_assistant_window", [&shell](const Call& c) {
    return open_popout_command(shell, app::kAssistantWindow, c);
  });
  registry.add_async("open_review_window",
                     [&shell](const Call& c) { return open_popout_command(shell, app::kReviewWindow, c); });
  // The entries are files in the user's data folder: written on a worker.
  registry.add("set_context_menu", set_context_menu, commands::Run::worker);
  registry.add(
      "context_menu_installed",
      [](const Call&) -> Result {
        // Asks about the same folders that set_context_menu writes to and clears.
        return platform::folder_actions_installed(platform::folder_action_dirs());
      },
      commands::Run::worker);
  registry.add("set_taskbar_badge", [&shell](const Call& c) -> Result {
    set_taskbar_badge(shell, static_cast<std::uint32_t>(c.args.u64("count")));
    return nullptr;
  });
  registry.add("set_global_hotkey", [&shell](const Call& c) -> Result {
    return commands::null_or(set_global_hotkey(shell, c.args.opt_text("accel")));
  });
  registry.add("os_shutting_down", [](const Call&) -> Result { return os_shutting_down(); });
}

}  // namespace corvella::shell
