#pragma once
// The worktree commands: what a folder's worktree is (probe), which linked
// worktrees a repository has (list), what a new worktree should receive
// (prep) and the making of one on this PC (create). Probe, list and prep
// build one text on either road and read it with one parser.

#include <boost/json/value.hpp>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvella::git {

struct WorktreeProbeResult {
  bool is_worktree = false;
  std::string repo;
  std::string branch;
  std::uint32_t modified = 0;
  std::uint32_t untracked = 0;
  bool merged = false;
  std::vector<std::string> status;
  std::vector<std::string> diff;
  bool truncated = false;
};

struct WorktreeListEntry {
  std::string path;
  std::string branch;
  bool merged = false;
  std::uint32_t dirty = 0;
  bool missing = false;
  bool locked = false;
  bool fresh = false;
};

struct WorktreeListResult {
  bool ok = false;
  std::string repo;
  std::string base;
  std::vector<WorktreeListEntry> worktrees;
};

struct IncludeEntry {
  std::string path;
  std::uint64_t kb = 0;
  bool too_big = false;
};

struct WorktreePrepResult {
  bool ok = false;
  std::string top;
  bool has_include_file = false;
  std::vector<IncludeEntry> includes;
  bool truncated = false;
  std::vector<std::string> setup;
  std::string setup_error;
};

struct WorktreeCreateResult {
  std::uint32_t copied = 0;
  std::vector<std::string> failed;
};

boost::json::value to_json(const WorktreeProbeResult& r);
boost::json::value to_json(const WorktreeListResult& r);
boost::json::value to_json(const WorktreePrepResult& r);
boost::json::value to_json(const WorktreeCreateResult& r);

// Probe. The text's first two lines are git's own folder and the common
// folder as absolute physical paths, so that a subfolder of the main
// worktree (where git prints one absolute and one relative) is not taken
// for a linked worktree.
std::expected<std::string, std::string> worktree_probe_text_local(const std::filesystem::path& path);
std::string worktree_probe_script(std::string_view path);
WorktreeProbeResult parse_worktree_probe(std::string_view text);

// List.
std::expected<std::string, std::string> worktree_list_text_local(const std::filesystem::path& path);
std::string worktree_list_script(std::string_view path);
WorktreeListResult parse_worktree_list(std::string_view text);

// Prep.
std::expected<WorktreePrepResult, std::string> worktree_prep_local(const std::filesystem::path& path);
std::string worktree_prep_script(std::string_view path);
WorktreePrepResult parse_worktree_prep(std::string_view text);
// Fills `setup` and `setup_error` from the text of .corvella/worktree.json.
void read_worktree_setup(std::string_view text, WorktreePrepResult& into);

// Create, on this PC only; blocks.
std::expected<WorktreeCreateResult, std::string> worktree_create_local(const std::filesystem::path& repo,
                                                                       const std::string& branch,
                                                                       const std::filesystem::path& wt,
                                                                       const std::filesystem::path& top,
                                                                       const std::vector<std::string>& copy);

// Reads an unsigned decimal (one leading "+" allowed); none when it is not
// one or does not fit.
template <typename T>
std::optional<T> parse_unsigned(std::string_view s);

}  // namespace corvella::git
