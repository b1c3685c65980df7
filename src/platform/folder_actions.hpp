#pragma once
// "Open in Corvella" on folders in the file managers: the Linux form of the
// Explorer context-menu entries. No desktop standard adds actions to
// folders (and claiming inode/directory could make the program the default
// folder opener), so three file managers get entries of their own, written
// and removed together: a GNOME Files scripts folder, Nemo actions and a
// Dolphin service menu. Only files the program wrote are ever touched.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace corvella::platform {

struct FolderActionDirs {
  std::filesystem::path nautilus_scripts;  // $XDG_DATA_HOME/nautilus/scripts
  std::filesystem::path nemo_actions;      // $XDG_DATA_HOME/nemo/actions
  std::filesystem::path dolphin_menus;     // $XDG_DATA_HOME/kio/servicemenus
};
FolderActionDirs folder_action_dirs();

struct FolderActionLabels {
  std::string open;      // the submenu: "Open in Corvella"
  std::string terminal;  // its first item: "Terminal"
};

// Writes (replacing the earlier ones, whatever their labels) the entries
// that start `program --cwd DIR` and, per agent, `--agent NAME` after it.
std::expected<void, std::string> install_folder_actions(const FolderActionDirs& dirs,
                                                        const std::filesystem::path& program,
                                                        const FolderActionLabels& labels);

// Removes every entry the program wrote; nothing there is not an error.
void remove_folder_actions(const FolderActionDirs& dirs);

// All three file managers' entries are there.
bool folder_actions_installed(const FolderActionDirs& dirs);

}  // namespace corvella::platform
