#pragma once
// Where Claude Code, Codex and Gemini CLI keep their conversations under the
// home folder, how one conversation's file is found from the agent's name
// and the conversation id, and the guard that keeps reads inside the stores.
// Nothing here writes to the stores.
//
// Each operation that depends on the home folder has a form that takes it
// (used by tests with a fixture home) and one that asks the platform.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvella::agents {

// ".claude", ".codex" and ".gemini" in the home folder, in that order.
std::vector<std::filesystem::path> agent_store_roots(const std::filesystem::path& home);

// The file of a conversation on this PC, or none (also for "opencode" and
// unknown agents, and for ids that `is_valid_session_id` refuses). Found
// paths are remembered and trusted again only while the file exists.
std::optional<std::filesystem::path> find_conversation_file(const std::filesystem::path& home,
                                                            std::string_view agent, std::string_view id);
std::optional<std::filesystem::path> find_conversation_file(std::string_view agent, std::string_view id);

// Claude Code's project folder name for a working folder: every UTF-16
// unit that is not an ASCII letter or digit becomes '-'.
std::string claude_project_dir_name(std::string_view cwd);

// The path of a folder of ~/.claude/projects whose name belongs to `cwd`:
// the exact project name, or, for names past Claude Code's 200-character
// cut, the first 200 characters, '-' and a hash-like tail.
std::optional<std::filesystem::path> claude_project_dir_match(const std::filesystem::path& entry,
                                                              std::string_view cwd);

// The "chats" folders of the Gemini project folders, in listing order; with
// `cwd`, only those whose ".project_root" names it.
std::vector<std::filesystem::path> gemini_chat_dirs(const std::filesystem::path& home,
                                                    const std::optional<std::string>& cwd);

bool gemini_root_matches(std::string_view root, std::string_view cwd);

// The working folder a Gemini project folder's ".project_root" names,
// trimmed; none when the file cannot be read as UTF-8 text.
std::optional<std::string> read_gemini_project_root(const std::filesystem::path& project);

// The comparison form of a folder text: backslashes as slashes, trailing
// slashes removed. Case is kept: folders that differ only in case are
// different folders here.
std::string path_match_key(std::string_view folder);

// The conversation id a Gemini chat file names in its first line; none for
// a sub-agent's chat or anything unreadable.
std::optional<std::string> read_gemini_session_id(const std::filesystem::path& file);

// The canonical form of `path` when it lies inside one of the store roots;
// else "no home dir", "open {path}: {err}" or "path outside agent session
// stores".
std::expected<std::filesystem::path, std::string> ensure_in_agent_stores(const std::filesystem::path& home,
                                                                         std::string_view path);
std::expected<std::filesystem::path, std::string> ensure_in_agent_stores(std::string_view path);

// The process-wide cache of found conversation files, cleared by tests.
void clear_conversation_path_cache();
std::size_t conversation_path_cache_size();

}  // namespace corvella::agents
