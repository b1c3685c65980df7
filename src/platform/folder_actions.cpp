#include "platform/folder_actions.hpp"

#include "common/atomic_file.hpp"
#include "common/file_read.hpp"
#include "platform/desktop_entry.hpp"
#include "platform/home.hpp"

#include <fmt/format.h>
#include <glib.h>

#include <array>

namespace corvella::platform {
namespace fs = std::filesystem;

namespace {

struct Item {
  std::string_view name;   // orders the entries where names sort them
  std::string_view label;  // empty: the terminal label
  std::string_view agent;  // empty: a plain terminal
};
constexpr std::array<Item, 5> kItems{{
    {"0terminal", "", ""},
    {"1claude", "Claude Code", "claude"},
    {"2codex", "Codex", "codex"},
    {"3gemini", "Gemini CLI", "gemini"},
    {"4opencode", "OpenCode", "opencode"},
}};

// Every file we write carries this line, so that a later call recognises
// ours among the user's own scripts and actions.
constexpr std::string_view kMarker = "X-Corvella-Folder-Action=1";
constexpr std::string_view kDolphinFile = "corvella-open.desktop";

std::string shell_quote(std::string_view s) {
  gchar* q = g_shell_quote(std::string(s).c_str());
  std::string out(q);
  g_free(q);
  return out;
}

std::string_view item_label(const Item& item, const FolderActionLabels& labels) {
  return item.label.empty() ? std::string_view(labels.terminal) : item.label;
}

// A label as one file name: no slashes, and never "." or "..".
std::string file_name_of(std::string_view label) {
  std::string out(label);
  for (char& c : out)
    if (c == '/') c = '-';
  if (out.empty() || out == "." || out == "..") out = "Corvella";
  return out;
}

bool ours(const fs::path& file) {
  // Ours are small; a big file is someone else's.
  auto text = common::read_whole_file(file, 64 * 1024, common::Links::refuse);
  return text && text->find(kMarker) != std::string::npos;
}

// GNOME Files runs a script with the selected items as arguments and the
// shown folder as its working folder; a right-click on the background
// selects nothing.
std::string nautilus_script(const fs::path& program, const Item& item) {
  std::string agent = item.agent.empty() ? "" : fmt::format(" --agent {}", item.agent);
  return fmt::format(
      "#!/bin/sh\n"
      "# {}\n"
      "dir=${{1:-}}\n"
      "if [ -z \"$dir\" ] || [ ! -d \"$dir\" ]; then dir=$PWD; fi\n"
      "case $dir in /*) ;; *) dir=$PWD/$dir ;; esac\n"
      "exec {} --cwd \"$dir\"{}\n",
      kMarker, shell_quote(program.string()), agent);
}

// Nemo puts each path in, shell-quoted, where %F (the selection) or %P
// (the shown folder) stands, and splits the line as a shell would.
std::string nemo_action(const fs::path& program, const Item& item, const FolderActionLabels& labels,
                        bool background) {
  std::string agent = item.agent.empty() ? "" : fmt::format(" --agent {}", item.agent);
  return fmt::format(
      "[Nemo Action]\n"
      "{}\n"
      "Name={} › {}\n"
      "Exec={} --cwd {}{}\n"
      "Selection={}\n"
      "Extensions={}\n",
      kMarker, escape_value(labels.open), escape_value(item_label(item, labels)),
      escape_value(shell_quote(program.string())), background ? "%P" : "%F", agent, background ? "none" : "s",
      background ? "any;" : "dir;");
}

std::string dolphin_menu(const fs::path& program, const FolderActionLabels& labels) {
  std::string actions, sections;
  for (const Item& item : kItems) {
    std::string id = fmt::format("corvella{}", item.name);
    actions += id + ";";
    std::string agent = item.agent.empty() ? "" : fmt::format(" --agent {}", item.agent);
    sections +=
        fmt::format("\n[Desktop Action {}]\nName={}\nExec={} %f{}\n", id,
                    escape_value(item_label(item, labels)), exec_line({program.string(), "--cwd"}), agent);
  }
  return fmt::format(
      "[Desktop Entry]\n"
      "Type=Service\n"
      "{}\n"
      "MimeType=inode/directory;\n"
      "X-KDE-ServiceTypes=KonqPopupMenu/Plugin\n"
      "X-KDE-Submenu={}\n"
      "Actions={}\n"
      "{}",
      kMarker, escape_value(labels.open), actions, sections);
}

fs::path nemo_file(const FolderActionDirs& dirs, const Item& item, bool background) {
  return dirs.nemo_actions / fmt::format("corvella-{}{}.nemo_action", item.name, background ? "-here" : "");
}

// Our script folders: those whose every file is one of our scripts.
void remove_nautilus(const fs::path& scripts) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(scripts, ec)) {
    std::error_code sub;
    if (!entry.is_directory(sub) || entry.is_symlink(sub)) continue;
    bool all_ours = true, any = false;
    for (const auto& f : fs::directory_iterator(entry.path(), sub)) {
      any = true;
      if (!ours(f.path())) all_ours = false;
    }
    if (!any || !all_ours) continue;
    for (const auto& f : fs::directory_iterator(entry.path(), sub)) fs::remove(f.path(), sub);
    fs::remove(entry.path(), sub);
  }
}

std::expected<void, std::string> write_entry(const fs::path& file, std::string_view text) {
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  if (ec) return std::unexpected(fmt::format("create {}: {}", file.parent_path().string(), ec.message()));
  // Dolphin offers a service menu only when its file is executable.
  return common::write_atomic(file, text, 0755);
}

}  // namespace

FolderActionDirs folder_action_dirs() {
  const fs::path data = data_home();
  return {data / "nautilus" / "scripts", data / "nemo" / "actions", data / "kio" / "servicemenus"};
}

std::expected<void, std::string> install_folder_actions(const FolderActionDirs& dirs, const fs::path& program,
                                                        const FolderActionLabels& labels) {
  remove_folder_actions(dirs);
  const fs::path folder = dirs.nautilus_scripts / file_name_of(labels.open);
  for (const Item& item : kItems) {
    if (auto r = write_entry(folder / file_name_of(item_label(item, labels)), nautilus_script(program, item));
        !r)
      return r;
    for (bool background : {false, true})
      if (auto r =
              write_entry(nemo_file(dirs, item, background), nemo_action(program, item, labels, background));
          !r)
        return r;
  }
  return write_entry(dirs.dolphin_menus / kDolphinFile, dolphin_menu(program, labels));
}

void remove_folder_actions(const FolderActionDirs& dirs) {
  // Only our own files go; a failure leaves a file the next call retries.
  std::error_code ec;
  remove_nautilus(dirs.nautilus_scripts);
  for (const Item& item : kItems)
    for (bool background : {false, true})
      if (ours(nemo_file(dirs, item, background))) fs::remove(nemo_file(dirs, item, background), ec);
  if (ours(dirs.dolphin_menus / kDolphinFile)) fs::remove(dirs.dolphin_menus / kDolphinFile, ec);
}

bool folder_actions_installed(const FolderActionDirs& dirs) {
  if (!ours(dirs.dolphin_menus / kDolphinFile)) return false;
  for (const Item& item : kItems)
    for (bool background : {false, true})
      if (!ours(nemo_file(dirs, item, background))) return false;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dirs.nautilus_scripts, ec)) {
    std::error_code sub;
    if (!entry.is_directory(sub)) continue;
    int found = 0;
    for (const auto& f : fs::directory_iterator(entry.path(), sub))
      if (ours(f.path())) ++found;
    if (found == static_cast<int>(kItems.size())) return true;
  }
  return false;
}

}  // namespace corvella::platform
