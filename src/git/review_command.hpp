#pragma once
// Registers review_git.

#include "git/git.hpp"

namespace corvella::git {

void register_review_command(commands::Registry& registry, std::shared_ptr<const GitDeps> deps);

}  // namespace corvella::git
