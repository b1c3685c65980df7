// Every test of this program runs git with a private home and no system
// configuration.

#include "git/repo_fixture.hpp"

namespace {
const auto* const kPrivateHome =
    ::testing::AddGlobalTestEnvironment(new corvella::git::testing::PrivateGitHome);
}
