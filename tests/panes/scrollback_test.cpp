/*
 * Checks the store that keeps a pane's scrollback on disk, with the text in id.bin and, in id.pos,
 * the session, position and optional owner that text belongs to. Dir gives a test a store in a
 * temporary folder, along with raw reads and writes that go round the store, to see exactly what a
 * save left or to plant files for it to meet. The position grammar is tested on strings alone. The
 * other tests cover refused ids, the size limit, special files, reading the tail and clearing out
 * unlisted panes.
 */
#include "panes/scrollback.hpp"
#include "support/bounded_run.hpp"
#include "support/temp_dir.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace corvella::panes {
namespace {

namespace fs = std::filesystem;

// sb is built from data, and data from temp, so the order of these members matters.
struct Dir {
  corvella::testing::TempDir temp{"corvella-panes-sb"};
  // Not made yet: the scrollback makes its folders when it first saves.
  fs::path data = temp.path() / "data";
  Scrollback sb{data};
  std::string read(const std::string& name) {
    std::ifstream in(sb.dir() / name, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  void write(const std::string& name, const std::string& text) {
    // A test may plant files before any save has made the folder.
    fs::create_directories(sb.dir());
    std::ofstream(sb.dir() / name, std::ios::binary) << text;
  }
};

TEST(ScrollbackPos, Grammar) {
  struct Case {
    const char* text;
    std::optional<ScrollbackPos> want;
  };
  // Outer blanks are trimmed, then single spaces separate the fields, so a doubled space before
  // the number leaves an empty field and is refused. A plus sign and leading zeros are accepted,
  // the number may reach the largest 64-bit value but not one more, and invalid UTF-8 is refused.
  const Case cases[] = {
      {"s1 12", ScrollbackPos{"s1", 12, std::nullopt}},
      {"  s1 12\n", ScrollbackPos{"s1", 12, std::nullopt}},
      {"s1 +007 local", ScrollbackPos{"s1", 7, "local"}},
      {"s1 5 owner extra field", ScrollbackPos{"s1", 5, "owner"}},
      {"s1 5  ", ScrollbackPos{"s1", 5, std::nullopt}},  // trailing blanks are trimmed first
      {"s1 5  x", ScrollbackPos{"s1", 5, ""}},           // two spaces after the position: an empty owner
      {"s1 18446744073709551615", ScrollbackPos{"s1", UINT64_MAX, std::nullopt}},
      {"s1 18446744073709551616", std::nullopt},
      {"s1  12", std::nullopt},
      {"s1\t12", std::nullopt},
      {"s1 -1", std::nullopt},
      {"s1 +", std::nullopt},
      {"s1 1x", std::nullopt},
      {"s1", std::nullopt},
      {"", std::nullopt},
      {"s\xff 1", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_scrollback_pos(c.text), c.want) << c.text;
}

TEST(Scrollback, Ids) {
  Dir d;
  const std::string ok(64, 'a');
  EXPECT_TRUE(d.sb.path(ok, "bin"));
  // An id becomes part of a file name, so a slash could lead out of the folder and a dot could
  // blur where the extension starts. 64 characters pass and 65 do not.
  for (const std::string& bad : {std::string(), std::string(65, 'a'), std::string("a.b"), std::string("a b"),
                                std::string("a/b"), std::string("\xc3\xa9")}) {
    EXPECT_EQ(d.sb.save(bad, "x", "s", 1, std::nullopt).error(), "bad scrollback id") << bad;
    EXPECT_EQ(d.sb.load_tail(bad).error(), "bad scrollback id");
    EXPECT_FALSE(d.sb.position_for_session(bad, "s"));
    d.sb.remove(bad);
  }
  // A bad id is refused before the disk is touched, so not even the folder has been made.
  EXPECT_FALSE(fs::exists(d.sb.dir()));
}

TEST(Scrollback, SaveLoadAndTheSizeLimit) {
  Dir d;
  // A pane that was never saved is a success with no text, not an error.
  EXPECT_EQ(d.sb.load_tail("pane-1").value(), std::nullopt);
  // Exactly the limit is accepted; the save refused further down is one byte longer.
  ASSERT_TRUE(d.sb.save("pane-1", std::string(kScrollbackMax, 'x'), std::nullopt, std::nullopt, std::nullopt));
  ASSERT_TRUE(d.sb.save("pane-1", "old", "sess", 10, std::string("local")));
  // Refused whole, and the position stays with the text it belongs to.
  EXPECT_EQ(d.sb.save("pane-1", std::string(kScrollbackMax + 1, 'x'), "sess", 99, std::nullopt).error(),
            "scrollback too large");
  EXPECT_EQ(d.read("pane-1.bin"), "old");
  EXPECT_EQ(d.read("pane-1.pos"), "sess 10 local");
  EXPECT_EQ(d.sb.position_for_session("pane-1", "sess"), 10u);
  // A position means something only within its own session, so another session gets none.
  EXPECT_EQ(d.sb.position_for_session("pane-1", "other"), std::nullopt);
  EXPECT_EQ(d.sb.session_for_owner("pane-1", "local"), "sess");
  EXPECT_EQ(d.sb.session_for_owner("pane-1", "Local"), std::nullopt);
  // A save without a position leaves .pos as it is; an empty owner writes two fields.
  ASSERT_TRUE(d.sb.save("pane-1", "new", "sess", std::nullopt, std::nullopt));
  EXPECT_EQ(d.read("pane-1.pos"), "sess 10 local");
  ASSERT_TRUE(d.sb.save("pane-1", "new", "s2", 3, std::string("")));
  EXPECT_EQ(d.read("pane-1.pos"), "s2 3");
  // With no owner stored, asking for the empty owner finds nothing instead of matching.
  EXPECT_EQ(d.sb.session_for_owner("pane-1", ""), std::nullopt);
  // No temporary file is left behind.
  for (const auto& e : fs::directory_iterator(d.sb.dir()))
    EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos);
}

TEST(Scrollback, FifoOrDeviceInPlaceOfASaveCountsAsNone) {
  Dir d;
  fs::create_directories(d.sb.dir());
  // Opening a FIFO to read normally blocks until a writer comes, and /dev/zero has no end. Either
  // could hang a plain read, so the calls run under a time limit.
  ASSERT_EQ(::mkfifo((d.sb.dir() / "p.bin").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((d.sb.dir() / "p.pos").c_str(), 0600), 0);
  // The links make the check depend on what the name leads to: the entry itself is a symlink, its
  // target a device.
  fs::create_symlink("/dev/zero", d.sb.dir() / "q.bin");
  fs::create_symlink("/dev/zero", d.sb.dir() / "q.pos");
  const auto run = corvella::testing::run_bounded([&] {
    std::string out;
    for (const char* id : {"p", "q"}) {
      const auto tail = d.sb.load_tail(id);
      out += !tail ? tail.error() : *tail ? "text" : "none";
      out += d.sb.position_for_session(id, "s") ? " pos|" : " no pos|";
    }
    return out;
  });
  ASSERT_TRUE(run.finished) << run.report;
  EXPECT_EQ(run.report, "none no pos|none no pos|");
}

TEST(Scrollback, LoadReadsTheTailFromACharacterBoundary) {
  Dir d;
  ASSERT_TRUE(d.sb.save("p", "", std::nullopt, std::nullopt, std::nullopt));
  // A saved empty text comes back as an empty string, which differs from no save at all.
  EXPECT_EQ(d.sb.load_tail("p").value(), std::string());
  // The text is 600000 bytes long and its tail starts exactly at the first 80 byte. Skipping stray
  // continuation bytes stops after four, so the fifth stays in the result.
  std::string text(600000 - kScrollbackTail, 'a');
  text += "\x80\x80\x80\x80\x80" + std::string(kScrollbackTail - 5, 'b');
  ASSERT_TRUE(d.sb.save("p", text, std::nullopt, std::nullopt, std::nullopt));
  const auto tail = d.sb.load_tail("p").value();
  ASSERT_TRUE(tail);
  EXPECT_EQ(*tail, "\x80" + std::string(kScrollbackTail - 5, 'b'));  // at most four dropped
}

TEST(Scrollback, GcKeepsOnlyTheListedIds) {
  Dir d;
  // Only a.bin and a.pos survive. The temporary file goes although its id is listed, A.bin goes
  // because ids are case-sensitive, and notes.txt goes as belonging to no listed pane.
  for (const char* name : {"a.bin", "a.pos", "a.tmp-1234", "b.bin", "b.pos", "A.bin", "notes.txt"}) d.write(name, "x");
  fs::create_directories(d.sb.dir() / "sub");
  d.sb.gc({"a"});
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(d.sb.dir())) left.push_back(e.path().filename().string());
  // Directory iteration has no fixed order, so the names are sorted before comparing.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"a.bin", "a.pos", "sub"}));
  // An empty list removes every remaining file but still leaves the subfolder alone.
  d.sb.gc({});
  left.clear();
  for (const auto& e : fs::directory_iterator(d.sb.dir())) left.push_back(e.path().filename().string());
  EXPECT_EQ(left, (std::vector<std::string>{"sub"}));
  Scrollback none(d.data / "missing");
  // Clearing a store whose folder does not exist must neither fail nor create it.
  none.gc({});
  EXPECT_FALSE(fs::exists(d.data / "missing"));
}

}  // namespace
}  // namespace corvella::panes
