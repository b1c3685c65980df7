#include "common/connection_places.hpp"

#include "support/source_files.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace corvella::common {
namespace {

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
  std::vector<std::string> astray;
  corvella::testing::walk_src({".cpp", ".hpp"}, [&](const corvella::testing::SourceFile& f) {
    const std::string& rel = f.rel;
    if (rel.starts_with("common/connection_places.")) return;
    const std::string& text = f.text;
    const bool accepts = text.find("async_accept") != std::string::npos ||
                         text.find("accept_same_user(") != std::string::npos ||
                         text.find("::accept(") != std::string::npos || text.find("::accept4(") != std::string::npos;
    if (!accepts) return;
    const bool counted = text.find("ConnectionPlaces") != std::string::npos;
    if (counted == kUncounted.contains(rel)) astray.push_back(rel);
  });
  EXPECT_TRUE(astray.empty()) << "first: " << (astray.empty() ? "" : astray.front());
}

}  // namespace
}  // namespace corvella::common
