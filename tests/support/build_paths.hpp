#pragma once
// Where this build's checkout and outputs are, for tests that run the
// build's programs or read files of the checkout.
//
// The paths live in one generated unit instead of in compile flags: a flag
// holding the checkout's path would give every test unit a compiler-cache key
// of its own checkout, so a second clone of the same commit (as CI makes)
// would compile every test anew.

#include <filesystem>

namespace corvella::testing {

// The checkout's top folder.
std::filesystem::path source_dir();
// The build folder.
std::filesystem::path binary_dir();
// The build's programs (the build folder's bin/).
std::filesystem::path bin_dir();

}  // namespace corvella::testing
