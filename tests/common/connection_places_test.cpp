#include "common/connection_places.hpp"

#include "support/build_paths.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace corvella::common {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Listeners that hold no count of their connections, and why none is
// wanted: each serves only this user's own programs one at a time, or
// stands for a connection the person opened.
const std::set<std::string> kUncounted = {
    "daemon/server.cpp",         // this user's windows only, behind a private folder
    "shell/single_instance.cpp",  // a second start hands over its arguments and goes
    "ssh/forwards.cpp",           // a forward the person set up, on its SSH connection
    "platform/unix_socket.cpp",   // the accept itself, for the listeners above
    "platform/unix_socket.hpp",
};

// Every listener that counts its connections takes their places by the one
// rule, so that no cap on a shared place refuses a newcomer while the
// places are held by connections that have sent nothing: a listener added
// with a count of its own, or none, fails here until it is one or the other.
TEST(ConnectionPlaces, EveryListenerCountsByTheOneRule) {
  const fs::path src = corvella::testing::source_dir() / "src";
  std::vector<std::string> astray;
  for (const auto& e : fs::recursive_directory_iterator(src)) {
    if (!e.is_regular_file()) continue;
    const auto ext = e.path().extension();
    if (ext != ".cpp" && ext != ".hpp") continue;
    const std::string rel = fs::relative(e.path(), src).generic_string();
    if (rel.starts_with("common/connection_places.")) continue;
    const std::string text = slurp(e.path());
    const bool accepts = text.find("async_accept") != std::string::npos ||
                         text.find("accept_same_user(") != std::string::npos ||
                         text.find("::accept(") != std::string::npos || text.find("::accept4(") != std::string::npos;
    if (!accepts) continue;
    const bool counted = text.find("ConnectionPlaces") != std::string::npos;
    if (counted == kUncounted.contains(rel)) astray.push_back(rel);
  }
  EXPECT_TRUE(astray.empty()) << "first: " << (astray.empty() ? "" : astray.front());
}

}  // namespace
}  // namespace corvella::common
