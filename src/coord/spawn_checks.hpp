#pragma once
// What a spawn request may hand the window: the window types the agent,
// the branch and the task into a shell, so each must be what it claims to
// be before anyone is asked to approve it.

#include <optional>
#include <string>
#include <string_view>

namespace corvella::coord {

// A name `git branch` accepts (the rules of `git check-ref-format --branch`).
bool is_git_branch_name(std::string_view name);

// The refusal of a task an agent would read as an option.
std::optional<std::string> check_spawn_task(std::string_view task);

// The refusal of an unknown agent, a bad branch or an option-like task.
std::optional<std::string> check_spawn_request(std::string_view agent, std::string_view branch,
                                               std::string_view task);

}  // namespace corvella::coord
