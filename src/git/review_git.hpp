#pragma once
// The change review's one git command: a short list of git argument lists
// run one after the other in one folder, here or on a saved server. Every
// list is checked against a fixed set of git sub-commands before anything
// runs, so the review can never start a shell line or a destructive git
// command; git always gets the same quiet options.

#include "ssh/exec.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvella::git {

struct ReviewRun {
  std::int32_t code = -1;
  std::string out;
  std::string err;
  bool cut = false;
};

using ReviewCommands = std::vector<std::vector<std::string>>;
// Element i feeds command i; absent elements (and a short list) feed nothing.
using ReviewInputs = std::vector<std::optional<std::string>>;

struct ReviewLimits {
  std::chrono::milliseconds time{std::chrono::seconds(90)};  // the whole call
  std::size_t out_cap = 25'165'824;                          // standard output (per stream on a server)
  std::size_t err_keep = 16'384;                             // bytes here, characters on a server
};

boost::json::value review_runs_json(const std::vector<ReviewRun>& runs);

// The call's `cmds` and `inputs` as sent; an error text for a wrong shape.
std::expected<ReviewCommands, std::string> read_review_commands(const boost::json::value& v);
std::expected<ReviewInputs, std::string> read_review_inputs(const boost::json::value& v);

// The first refusal of the allow-list, or nothing when every command may run.
std::optional<std::string> review_check_command(const ReviewCommands& cmds);

// The folder a local run uses: "~" alone is `home`, "~/…" and "~\…" are
// under it (nothing when `home` is empty); anything else as given.
std::filesystem::path resolve_review_folder(std::string_view cwd, const std::filesystem::path& home);

// The server script (not yet wrapped in "sh -c"): one frame of `marker` and
// the exit code on both streams after each command.
std::string review_remote_script(std::string_view cwd, const ReviewCommands& cmds, const ReviewInputs& inputs,
                                 std::string_view marker);

struct StreamPiece {
  std::string text;
  bool found = false;
  std::int32_t code = -1;
};

std::vector<StreamPiece> split_review_stream(std::string_view text, std::string_view marker, std::size_t n);
std::vector<ReviewRun> split_review_output(std::string_view out, std::string_view err,
                                           std::string_view marker, std::size_t n, bool cut,
                                           std::size_t err_keep = 16'384);

// Both roads check the whole list first and run nothing when one command
// is refused.
// This PC: the commands in `cwd` ("~" and "~/…" under the home folder).
// Fails with a refusal or "git did not finish in time".
std::expected<std::vector<ReviewRun>, std::string> review_git_local(std::string_view cwd,
                                                                    const ReviewCommands& cmds,
                                                                    const ReviewInputs& inputs,
                                                                    const ReviewLimits& limits = {});

// A saved server: the script through one exec channel of its connection.
boost::asio::awaitable<std::expected<std::vector<ReviewRun>, std::string>> review_git_remote(
    const ssh::ServerReach& reach, std::string server_id, std::string cwd, ReviewCommands cmds,
    ReviewInputs inputs, ReviewLimits limits = {});

}  // namespace corvella::git
