#pragma once
// Where a helper tab that another PC asks for works on this PC: a folder
// remembered for that PC and lead, else a saved local folder of the same
// project (by name, folder name or git remote), else a new folder in the
// home folder named after the project.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvella::peer {

// One spelling of a git remote for every form of it: no scheme or user,
// lower case, "host/owner/repo" without ".git" or trailing "/".
std::string normalize_remote_url(std::string_view url);

// The last part of a path by "/" or "\", trailing separators ignored.
std::string last_path_component(std::string_view path);

// A folder name from a tab or project name: no characters a folder name
// cannot hold, no blanks or dots at its ends, at most 60 characters;
// "helper" when nothing is left.
std::string safe_folder_name(std::string_view name);

// `peer-folders.json`: each key's remembered folder. A missing or damaged
// file reads as empty.
std::map<std::string, std::string> read_peer_folders(const std::filesystem::path& file);
// Replaced whole; failures are ignored (the folder is found again next time).
void write_peer_folders(const std::filesystem::path& file, const std::map<std::string, std::string>& folders);
// The file's text: one member a line, "{}" when empty.
std::string peer_folders_text(const std::map<std::string, std::string>& folders);

struct FolderCandidate {
  std::string name;
  std::string path;
  std::string remote;  // normalized, "" when none
};

// The first candidate named like the lead, else whose folder is named like
// the project, else named like the project, else with the same remote.
std::optional<std::string> find_project_folder(const std::vector<FolderCandidate>& candidates,
                                               std::string_view lead, std::string_view project,
                                               std::string_view remote);

}  // namespace corvella::peer
