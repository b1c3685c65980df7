// The main of every C++ test program. Each program runs with a home of its
// own, so that nothing a test starts (a login shell reading its start-up
// files, a tool writing its settings) reads or writes the real home. A
// shell reading the real ~/.bashrc also runs whatever the user put there,
// which can start, stop or end the processes a test is watching.

#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstdio>
#include <optional>

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // A death test's child runs this program again, inside its parent's
  // home, and ends without returning here to remove one of its own.
  std::optional<corvella::testing::TempDir> root;
  if (!std::getenv("CORVELLA_TEST_HOME_ROOT")) {
    root.emplace("corvella-test-home");
    const auto home = root->path() / "home";
    std::error_code ec;
    if (root->path().empty() || !std::filesystem::create_directories(home, ec)) {
      std::fprintf(stderr, "cannot make a private home for the tests under %s\n",
                   std::filesystem::temp_directory_path().c_str());
      return 1;
    }
    ::setenv("CORVELLA_TEST_HOME_ROOT", root->path().c_str(), 1);
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home / ".local/share").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (home / ".local/state").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (home / ".cache").c_str(), 1);
    // PuTTY's tools find their folder through the password database, not
    // HOME, unless told.
    ::setenv("PUTTYDIR", (home / ".putty").c_str(), 1);
  }
  return RUN_ALL_TESTS();
}
