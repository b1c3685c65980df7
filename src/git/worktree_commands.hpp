#pragma once
// Registers worktree_probe, worktree_list, worktree_prep and worktree_create.

#include "git/git.hpp"

namespace corvella::git {

void register_worktree_commands(commands::Registry& registry, std::shared_ptr<const GitDeps> deps);

}  // namespace corvella::git
