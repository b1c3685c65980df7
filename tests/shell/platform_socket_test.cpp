/*
 * Checks the rules for the private runtime folder and for claiming a Unix socket path inside it.
 * Most tests work in a fresh temporary folder, so permissions and socket files can be changed
 * freely. The claim tests take one path through its possible states: free, already served, left
 * behind by a closed owner, taken by a plain file, and too long for a socket address.
 */
#include "platform/runtime_dir.hpp"
#include "platform/unix_socket.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace corvella::platform {
namespace {

namespace fs = std::filesystem;

struct TempDir {
  fs::path path;
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "corvella-test-XXXXXX").string();
    // mkdtemp writes the chosen name over the X's, so it needs the mutable buffer of tmpl.
    path = ::mkdtemp(tmpl.data());
  }
  ~TempDir() { fs::remove_all(path); }
};

TEST(RuntimeDir, PrivateFolderRules) {
  TempDir t;
  EXPECT_TRUE(check_private_dir(t.path, false));  // mkdtemp makes it 0700
  ::chmod(t.path.c_str(), 0750);
  // Mode 0750 lets the group read and enter the folder, which is already too open.
  auto open = check_private_dir(t.path, false);
  ASSERT_FALSE(open);
  EXPECT_NE(open.error().find("open to other users"), std::string::npos);
  ::chmod(t.path.c_str(), 0700);

  fs::path made = t.path / "made";
  EXPECT_TRUE(check_private_dir(made, true));
  struct stat st {};
  ASSERT_EQ(::stat(made.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  fs::create_symlink(made, t.path / "link");
  EXPECT_FALSE(check_private_dir(t.path / "link", false));  // a link is not the folder
  EXPECT_FALSE(check_private_dir(t.path / "missing", false));
}

TEST(RuntimeDir, FollowsXdgRuntimeDir) {
  TempDir t;
  const char* old = std::getenv("XDG_RUNTIME_DIR");
  // Copied, because a later setenv may invalidate the pointer from getenv. The old value is put
  // back before the first assertion, since a failed ASSERT leaves the test at once.
  std::string saved = old ? old : "";
  ::setenv("XDG_RUNTIME_DIR", t.path.c_str(), 1);
  auto p = socket_path("x.sock");
  if (old)
    ::setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
  else
    ::unsetenv("XDG_RUNTIME_DIR");
  ASSERT_TRUE(p);
  EXPECT_EQ(*p, t.path / "x.sock");
}

TEST(ClaimSocket, FirstServesSecondReachesIt) {
  TempDir t;
  auto path = t.path / "s.sock";
  auto first = claim_socket(path);
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(std::holds_alternative<Serving>(*first));
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  auto second = claim_socket(path);
  ASSERT_TRUE(second) << second.error();
  ASSERT_TRUE(std::holds_alternative<Occupied>(*second));
  // The connection accepted here was made by the second claim on this same thread, so it was
  // already waiting in the listener's queue.
  auto accepted = accept_same_user(std::get<Serving>(*first).listener.get());
  ASSERT_TRUE(accepted);
  EXPECT_TRUE(*accepted);
  EXPECT_EQ(*peer_uid(accepted->get()), ::getuid());
}

TEST(ClaimSocket, StaleSocketIsReplacedAfterARefusedConnect) {
  TempDir t;
  auto path = t.path / "s.sock";
  {
    // A socket file whose owner has gone: bound, never listening, closed.
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM, 0));
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    ::strcpy(addr.sun_path, path.c_str());
    // bind creates the socket file and closing the descriptor does not remove it, which leaves a
    // file that refuses connections.
    ASSERT_EQ(::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  }
  ASSERT_TRUE(fs::exists(path));
  auto claim = claim_socket(path);
  ASSERT_TRUE(claim) << claim.error();
  EXPECT_TRUE(std::holds_alternative<Serving>(*claim));
}

TEST(ClaimSocket, APlainFileInThePrivateFolderIsReplaced) {
  TempDir t;
  auto path = t.path / "s.sock";
  {
    std::FILE* f = std::fopen(path.c_str(), "w");
    std::fclose(f);
  }
  // connect() to a plain file is refused with ECONNREFUSED on Linux, so the
  // claim removes it like a stale socket and serves.
  auto claim = claim_socket(path);
  ASSERT_TRUE(claim) << claim.error();
  EXPECT_TRUE(std::holds_alternative<Serving>(*claim));
}

TEST(ClaimSocket, TooLongPathIsAnError) {
  // "/tmp/" and 200 characters make 205, while sun_path holds 108 bytes on Linux.
  auto claim = claim_socket(fs::path("/tmp") / std::string(200, 'x'));
  ASSERT_FALSE(claim);
  EXPECT_NE(claim.error().find("too long"), std::string::npos);
}

}  // namespace
}  // namespace corvella::platform
