// Planning against real sides: what is collected and in which order, the
// limits at their edges, links, and the refusals, all before a byte moves.

#include "transfer_fixture.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

namespace corvella::transfer {
namespace {

using namespace testing;
using ::testing::HasSubstr;

// Checks what prepare plans from a sending side, a receiving side, a list of paths and a
// destination text, without running a transfer. Each test lays out files below pc_ or srv_, calls
// prepare, and then reads either the plan's items, totals and destination or the exact refusal
// text. The helper here flattens one item's entries into relative names and marks folders with a
// trailing slash, so one vector comparison covers order and kind together. It dereferences the
// item's entries, so it suits only items that hold them.
std::vector<std::string> rels(const CollectedItem& item) {
  std::vector<std::string> out;
  for (const auto& e : *item.entries) out.push_back(e.rel + (e.is_file ? "" : "/"));
  return out;
}

TEST_F(TransferTest, EntriesComeListingByListingInNameOrder) {
  for (const bool on_server : {false, true}) {
    SCOPED_TRACE(on_server ? "server" : "this PC");
    const auto put = [&](const std::string& rel, const std::string& content) {
      return on_server ? put_srv(rel, content) : put_pc(rel, content);
    };
    put("top/b.txt", "bb");
    put("top/a.txt", "a");
    put("top/c/x.txt", "xxx");
    put("top/.hidden", "h");
    fs::create_directories((on_server ? srv_ : pc_) / "top/d");
    // The folder d was made directly by this process, so the tree is handed to the account
    // kTestUser names.
    if (on_server) sh(fmt::format("chown -R {} {}", kTestUser, srv_.string()));
    const fs::path base = on_server ? srv_ : pc_;
    auto plan = prepare(on_server ? server("a", base.string()) : pc(base.string()), pc(), {"top"}, "out");
    ASSERT_TRUE(plan.has_value()) << plan.error();
    ASSERT_EQ(plan->items.size(), 1u);
    EXPECT_EQ(plan->items[0].name, "top");
    // Folders sort among the files of their own listing, and what they hold follows only when that
    // listing is complete: c/x.txt comes after d/, not straight after c/. The empty folder d is
    // still an entry.
    EXPECT_EQ(rels(plan->items[0]), (std::vector<std::string>{".hidden", "a.txt", "b.txt", "c/", "d/", "c/x.txt"}));
    // Folders are left out of the count, and the sizes add up as 1 + 1 + 2 + 3 = 7 for .hidden,
    // a.txt, b.txt and c/x.txt.
    EXPECT_EQ(plan->count, 4u);
    EXPECT_EQ(plan->bytes, 7u);
    EXPECT_EQ(plan->items[0].size, 7u);
    EXPECT_EQ(plan->dest, pc_home_.string() + "/out");  // relative to the receiving pane's home
    EXPECT_EQ(plan->same_host, !on_server);  // this PC to this PC
  }
}

TEST_F(TransferTest, FileCountLimitAtItsEdge) {
  fs::create_directories(pc_ / "many");
  // The files f0000 to f4999 are empty, so only their number can decide the outcome.
  for (int i = 0; i < 5000; ++i) write_text(pc_ / "many" / fmt::format("f{:04}", i), "");
  auto fits = prepare(pc(pc_.string()), pc(), {"many"}, "out");
  ASSERT_TRUE(fits.has_value()) << fits.error();
  EXPECT_EQ(fits->count, 5000u);
  // The 5001st file fails the count even though it also passes the byte limit.
  write_text(pc_ / "many/f5000", "xy");
  // The last argument sets a byte limit of 1, which the two bytes of f5000 exceed. Both limits are
  // broken here, so the expected text pins which one is reported.
  auto over = prepare(pc(pc_.string()), pc(), {"many"}, "out", 1);
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error(),
            "too many files: more than 5000 \u2014 pack them into one archive first (for code across machines, send "
            "one `git bundle`)");
  EXPECT_FALSE(fs::exists(pc_home_ / "out"));
}

TEST_F(TransferTest, ByteLimitAtItsEdge) {
  const std::uint64_t limit = 100 * 1048576ull;
  const fs::path big = pc_ / "sparse.bin";
  write_text(big, "");
  fs::resize_file(big, limit);  // sparse: the plan reads sizes only
  auto fits = prepare(pc(pc_.string()), server("a"), {"sparse.bin"}, "in", limit);
  ASSERT_TRUE(fits.has_value()) << fits.error();
  EXPECT_EQ(fits->bytes, limit);
  // The limit itself is allowed; one byte more is refused. The size in the message is rounded up,
  // so 104857601 bytes read as 101 MB rather than as 100 MB over a 100 MB limit.
  fs::resize_file(big, limit + 1);
  auto over = prepare(pc(pc_.string()), server("a"), {"sparse.bin"}, "in", limit);
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error(),
            "too large: 101 MB is over the 100 MB limit (Settings > Terminal > Drop-upload size limit) \u2014 send "
            "less, or raise the limit");
}

TEST_F(TransferTest, RefusalsBeforeAnythingMoves) {
  put_pc("here/a.txt", "a");
  ::symlink((pc_ / "here/a.txt").c_str(), (pc_ / "here/link").c_str());
  ::symlink((pc_ / "here/missing").c_str(), (pc_ / "here/dangling").c_str());
  ::mkfifo((pc_ / "here/pipe").c_str(), 0600);
  const std::string here = (pc_ / "here").string();
  // The destination comes last and has a default, so only the row that tests a bad destination has
  // to name one.
  struct Case {
    std::vector<std::string> paths;
    TransferEndpoint from;
    std::string want;
    std::string dest = "out";
  };
  // A NUL cuts a name where the file system reads it: "a.txt\0.pub" would
  // read a.txt, and every numbered name of "out\0/x" would be taken.
  const std::string nul(1, '\0');
  const std::vector<Case> cases = {
      {{"a.txt", "  "}, pc(here), std::string(kNothingToTransfer)},
      {{}, pc(here), std::string(kNothingToTransfer)},
      {{"link"}, pc(here), "link: not a file or folder"},
      {{"dangling"}, pc(here), "dangling: cannot send that path as a named file or folder"},
      {{"pipe"}, pc(here), "pipe: not a file or folder"},
      {{"/"}, pc(here), "/: cannot send that path as a named file or folder"},
      {{"/"}, server("a", here), "/: cannot send that path as a named file or folder"},
      {{"a.txt"}, server("nope"), "server not found"},
      {{"a.txt" + nul + ".pub"}, pc(here), std::string(kNulInName) + "\"a.txt\\u0000.pub\""},
      {{"a.txt"}, pc(here), std::string(kNulInName) + "\"out\\u0000/../x\"", "out" + nul + "/../x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    auto plan = prepare(c.from, pc(), c.paths, c.dest);
    ASSERT_FALSE(plan.has_value());
    EXPECT_EQ(plan.error(), c.want);
  }
  auto missing = prepare(pc(here), pc(), {"nothing.txt"}, "out");
  ASSERT_FALSE(missing.has_value());
  EXPECT_THAT(missing.error(), ::testing::StartsWith(here + "/nothing.txt: No such file"));
  // Only the path prefix is compared for the server, which leaves the wording of the reason open.
  auto missing_remote = prepare(server("a", here), pc(), {"nothing.txt"}, "out");
  ASSERT_FALSE(missing_remote.has_value());
  EXPECT_THAT(missing_remote.error(), ::testing::StartsWith(here + "/nothing.txt: "));
  // This covers every refusal above, since each destination starts with "out", and the one holding
  // a NUL would be cut to that same name.
  EXPECT_FALSE(fs::exists(pc_home_ / "out"));
}

TEST_F(TransferTest, LinksInsideFoldersAreSkippedAndAServerLinkToAFolderIsFollowed) {
  put_srv("real/inside.txt", "in");
  put_srv("real/sub/deep.txt", "deep");
  ::symlink((srv_ / "real/inside.txt").c_str(), (srv_ / "real/file-link").c_str());
  ::symlink((srv_ / "real/sub").c_str(), (srv_ / "real/dir-link").c_str());
  ::symlink((srv_ / "real").c_str(), (srv_ / "pointer").c_str());
  // Both passes read the same tree below srv_, first through the server and then as a local
  // folder, so the two listings must agree.
  for (const bool on_server : {true, false}) {
    SCOPED_TRACE(on_server ? "server" : "this PC");
    auto plan = prepare(on_server ? server("a", srv_.string()) : pc(srv_.string()), pc(), {"real"}, "out");
    ASSERT_TRUE(plan.has_value()) << plan.error();
    // Neither link is listed, and deep.txt appears once, under sub/, not again through dir-link.
    EXPECT_EQ(rels(plan->items[0]), (std::vector<std::string>{"inside.txt", "sub/", "sub/deep.txt"}));
  }
  auto followed = prepare(server("a", srv_.string()), pc(), {"pointer"}, "out");
  ASSERT_TRUE(followed.has_value()) << followed.error();
  // The item takes its name from the folder the link leads to, while its path stays the link that
  // was asked for.
  EXPECT_EQ(followed->items[0].name, "real");
  EXPECT_EQ(followed->items[0].path, (srv_ / "pointer").string());
  EXPECT_TRUE(followed->items[0].is_folder());
}

TEST_F(TransferTest, DotAndTildeNameTheirFolders) {
  put_srv("app/f.txt", "f");
  // The item "." is named after the sending pane's folder, and the empty destination falls back to
  // an inbox below the receiving home.
  auto dot = prepare(server("a", (srv_ / "app").string()), pc(), {"."}, "");
  ASSERT_TRUE(dot.has_value()) << dot.error();
  EXPECT_EQ(dot->items[0].name, "app");
  EXPECT_EQ(dot->dest, pc_home_.string() + "/.corvella/inbox/pane");
  put(pc_home_ / "h.txt", "home file");
  // The spaces around the destination are trimmed, and the relative name is joined to the
  // receiving pane's folder, /srv, rather than to a home.
  auto home = prepare(pc(), server("a", "/srv"), {"~"}, " reports ");
  ASSERT_TRUE(home.has_value()) << home.error();
  EXPECT_EQ(home->items[0].name, pc_home_.filename().string());
  EXPECT_EQ(home->dest, "/srv/reports");
}

}  // namespace
}  // namespace corvella::transfer
