// The ssh_config reader against fixtures in memory, against `ssh -G` on the
// same files, and the import into the store while other saves race it.

#include "config/server_commands.hpp"
#include "config/store.hpp"
#include "platform/home.hpp"
#include "ssh/ssh_config_import.hpp"

#include "ssh/peers.hpp"
#include "support/temp_home.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <thread>

namespace corvella::ssh {
namespace {

namespace fs = std::filesystem;
using testing::sh_out;

// Checks the ssh_config reader and the import built on it. The in-memory tests pass a config text
// and a map of further files through `read_all`, which puts both behind file callbacks, and then
// compare hosts, notes, shared blocks or the refusal text. `read` is the shortcut for configs that
// must be accepted, and it folds the shared blocks into each host's notes. One test writes real
// files and holds the reader against `ssh -G`. The `SshConfigImport` tests work under a temporary
// home, where listing, importing and racing saves meet in one store file.
const fs::path kHome = "/home/u";
// Its folder is also the base for relative Include names in the fixtures: `Include x` is expected
// to find /home/u/.ssh/x, even when the Include stands in a file under conf.d/.
const fs::path kMain = "/home/u/.ssh/config";

// A file system of fixture texts keyed by path.
SshConfigFiles memory_files(const std::map<fs::path, std::string>& files) {
  // Both callbacks hold the map by reference, so the map must outlive the returned object and
  // every read made through it.
  SshConfigFiles out;
  out.read_text = [&files](const fs::path& p) -> std::optional<std::string> {
    // Keys are compared in normal form, so the fixture paths must be written without "." or ".."
    // parts. A path that is not in the map gives nullopt, which stands for a file that cannot be
    // read.
    auto it = files.find(p.lexically_normal());
    if (it == files.end()) return std::nullopt;
    return it->second;
  };
  // Gives only the files directly in the folder, not those deeper down. As the map is walked
  // backwards, a reader that relied on the listing order would fail the tests that expect name
  // order.
  out.list_files = [&files](const fs::path& folder) {
    std::vector<fs::path> found;
    for (auto it = files.rbegin(); it != files.rend(); ++it)  // listed out of order on purpose
      if (it->first.parent_path() == folder.lexically_normal()) found.push_back(it->first);
    return found;
  };
  return out;
}

// The main text is stored in the map as well as passed in, so an Include that leads back to the
// config finds a file and is refused as a loop, not noted as unreadable. The local map lives until
// the read is done, which the callbacks of `memory_files` need.
SshConfigRead read_all(const std::string& main, const std::map<fs::path, std::string>& more = {}) {
  std::map<fs::path, std::string> files = more;
  files[kMain] = main;
  return read_ssh_config(kMain, main, kHome, memory_files(files));
}

// Each host with the blocks it names told after its own notes, as the page tells them.
std::vector<SshConfigHost> told_hosts(SshConfigRead all) {
  // A host holds indexes into the shared block list, so they are resolved here while both parts
  // are at hand; `at` throws on an index outside the list. Blocks that were only counted become
  // one last note of kind "more" with the number as its detail, so a test that compares notes sees
  // them too.
  for (auto& h : all.hosts) {
    for (const auto at : h.blocks) h.notes.push_back(all.blocks.at(at));
    if (h.more_blocks != 0) h.notes.push_back({"more", std::to_string(h.more_blocks), "", 0});
  }
  return std::move(all.hosts);
}

// Only for configs that must be accepted. A refusal fails the test but does not stop it; tests
// that expect a refusal call `read_all` and look at the text themselves.
std::vector<SshConfigHost> read(const std::string& main, const std::map<fs::path, std::string>& more = {}) {
  auto all = read_all(main, more);
  EXPECT_EQ(all.refusal, "");
  return told_hosts(std::move(all));
}

// The answer's bytes stay within a sum over hosts and blocks: a host's own
// fields and the blocks it names, and each block's own text once.
void expect_linear_answer(const SshConfigRead& got) {
  std::size_t bound = 64;
  for (const auto& h : got.hosts) bound += 200 + h.alias.size() + h.host.size() + h.user.size();
  for (const auto& b : got.blocks) bound += 100 + b.kind.size() + b.detail.size() + b.file.size();
  const std::size_t bytes = ssh_config_hosts_json(got).size();
  EXPECT_LE(bytes, bound) << got.hosts.size() << " hosts, " << got.blocks.size() << " blocks";
}

// An absent key or jump prints as "-", which keeps it apart from one that is present but empty.
std::string summary(const SshConfigHost& h) {
  return fmt::format("{} {}@{}:{} key={} jump={}", h.alias, h.user, h.host, h.port, h.key.value_or("-"),
                     h.jump.value_or("-"));
}

// Notes are joined in the order they are held, so comparing this string checks their order as well
// as their number and content.
std::string kinds(const SshConfigHost& h) {
  std::string out;
  for (const auto& n : h.notes) out += (out.empty() ? "" : ",") + n.kind + ":" + n.detail;
  return out;
}

// One config text and the `summary` line of each host it must list, in listing order. An empty
// list means that the text names no host that can be offered.
struct ReadCase {
  const char* name;
  const char* text;
  std::vector<std::string> hosts;
};

class ReadTable : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadTable, Hosts) {
  std::vector<std::string> got;
  for (const auto& h : read(GetParam().text)) got.push_back(summary(h));
  EXPECT_EQ(got, GetParam().hosts);
}

// Each case fixes one parsing rule. Port shows the finest lines: "+2222" is read as 2222, while
// hex, 70000 (above 65535), a negative number and a missing value all fall back to 22 and leave
// the host listed. The case name becomes part of the test's name, so it must be unique and made of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadTable,
    ::testing::Values(
        ReadCase{"FirstPlainName", "Host web1 web2\n HostName h\n", {"web1 @h:22 key=- jump=-"}},
        ReadCase{"PatternsGiveNoHost", "Host *\n User x\nHost !bad\n User y\n", {}},
        ReadCase{"FirstBlockWins", "Host a\n User one\nHost a\n User two\n", {"a one@a:22 key=- jump=-"}},
        ReadCase{"FirstValueWins",
                 "Host a\n HostName first\n HostName second\n User a\n User b\n",
                 {"a a@first:22 key=- jump=-"}},
        ReadCase{"CommentWordEndsValue", "Host a\n Port 2222 # office\n", {"a @a:2222 key=- jump=-"}},
        ReadCase{"HashInsideWordStays", "Host a\n User dev#1\n", {"a dev#1@a:22 key=- jump=-"}},
        ReadCase{"EqualsAndCase",
                 "HOST a\n  port=2200\n hostNAME = x.example\n",
                 {"a @x.example:2200 key=- jump=-"}},
        ReadCase{"Quotes",
                 "Host \"a\"\n User \"dev\"\n IdentityFile \"~/.ssh/my key\"\n",
                 {"a dev@a:22 key=/home/u/.ssh/my key jump=-"}},
        ReadCase{
            "BadPortsRead22",
            "Host a\n Port 0x16\nHost b\n Port 70000\nHost c\n Port -1\nHost d\n Port\n",
            {"a @a:22 key=- jump=-", "b @b:22 key=- jump=-", "c @c:22 key=- jump=-", "d @d:22 key=- jump=-"}},
        ReadCase{"PlusPort", "Host a\n Port +2222\n", {"a @a:2222 key=- jump=-"}},
        ReadCase{"FirstIdentityAndTilde",
                 "Host a\n IdentityFile ~/.ssh/id_a\n IdentityFile ~/.ssh/id_b\nHost b\n IdentityFile id_c\n",
                 {"a @a:22 key=/home/u/.ssh/id_a jump=-", "b @b:22 key=id_c jump=-"}},
        ReadCase{"JumpNoneFirstMeansNone",
                 "Host a\n ProxyJump none\n ProxyJump bastion\n",
                 {"a @a:22 key=- jump=-"}},
        ReadCase{"JumpKept", "Host a\n ProxyJump bastion\n ProxyJump NONE\n", {"a @a:22 key=- jump=bastion"}},
        ReadCase{
            "MatchStopsHost", "Host a\n User x\nMatch host a\n User y\n Port 5\n", {"a x@a:22 key=- jump=-"}},
        ReadCase{"CrlfAndNoFinalNewline", "Host a\r\n User x\r\n Port 23", {"a x@a:23 key=- jump=-"}},
        ReadCase{"UnicodeSpaceTrimmed", "\xe3\x80\x80Host a\n", {"a @a:22 key=- jump=-"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SshConfigNotes, EachKindNamesItsLine) {
  // Two hosts come out: web1, with web2 told as a further name of the same block, and other. Notes
  // from a host's own blocks stand first, then the shared blocks that reach it. `Host web*`
  // therefore shows up for web1 and not for other, while the top-level User and the Match block
  // show up for both.
  const auto hosts = read(
      "User top\n"                          // 1: before any Host: reaches every host
      "Host web1 web2\n"                    // 2
      "  ProxyCommand nc %h %p\n"           // 3
      "  LocalForward 8080 localhost:80\n"  // 4
      "Host web*\n"                         // 5
      "  Port 2200\n"                       // 6
      "Host web1\n"                         // 7
      "  User later\n"                      // 8
      "Match exec true\n"                   // 9
      "  User m\n"                          // 10
      "Host other\n"                        // 11
      "  Include missing.conf\n");          // 12
  ASSERT_EQ(hosts.size(), 2u);
  EXPECT_EQ(kinds(hosts[0]),
            "names:web2,keyword:ProxyCommand,keyword:LocalForward,repeat:web1,wildcard:*,wildcard:Host web*,"
            "match:exec true");
  EXPECT_EQ(hosts[0].notes[2].line, 4u);
  EXPECT_EQ(hosts[0].notes[2].file, kMain.string());
  EXPECT_EQ(kinds(hosts[1]), "include:unreadable: /home/u/.ssh/missing.conf,wildcard:*,match:exec true");
  EXPECT_EQ(hosts[1].user, "");  // the top-level User is noted, not applied
}

TEST(SshConfigNotes, IncludesReadInNameOrder) {
  const std::map<fs::path, std::string> more = {
      {"/home/u/.ssh/conf.d/20-b", "Host b\n"},
      {"/home/u/.ssh/conf.d/10-a", "Port 2022\nHost a\n"},
      {"/home/u/.ssh/conf.d/skip.txt", "Host skipped\n"},
      {"/home/u/.ssh/last", "Host last\n"},
  };
  const auto hosts = read("Host first\nInclude conf.d/*-* last\n User after\nInclude /home/*/x/*\n", more);
  std::vector<std::string> got;
  for (const auto& h : hosts) got.push_back(summary(h) + " | " + kinds(h));
  EXPECT_EQ(got, (std::vector<std::string>{
                     // Lines at the top of an included file belong to the host current at the Include.
                     "first after@first:2022 key=- jump=- | include:wildcard in folder: /home/*/x/*",
                     "a @a:22 key=- jump=- | ",
                     "b @b:22 key=- jump=- | ",
                     "last @last:22 key=- jump=- | ",
                 }));
}

// `levels` files under conf.d/, each including the next; the last names a host.
std::map<fs::path, std::string> include_chain(int levels) {
  std::map<fs::path, std::string> files;
  // The two-digit names match the depth: the main config includes 01, so file n is read n levels
  // below it. With 16 levels the last file is just within the limit, and with 17 it is the one
  // refused.
  for (int i = 1; i <= levels; ++i)
    files[fmt::format("/home/u/.ssh/conf.d/{:02}", i)] =
        i < levels ? fmt::format("Include conf.d/{:02}\n", i + 1) : std::string("Host deep\n");
  return files;
}

// One config with its further files and the outcome expected of it. Exactly one of `refusal` and
// `host` is filled, and an accepted config must list that single host and no other.
struct IncludeCase {
  const char* name;
  std::string main;
  std::map<fs::path, std::string> more;
  std::string refusal;  // empty: read, and `host` is listed
  std::string host;
};

// A refusal names the file that could not be entered and the line of the Include that asked for
// it. In the fan-out case conf.d/1 is opened first and its own wildcard finds conf.d/1 first, so
// the read stops there without trying the other paths.
TEST(SshConfigIncludes, LoopsDepthAndFanOutRefuseTheConfig) {
  std::map<fs::path, std::string> fan_out;
  for (int i = 1; i <= 8; ++i)
    fan_out[fmt::format("/home/u/.ssh/conf.d/{}", i)] = "Include conf.d/*\nHost h\n";
  // No loop, but each file includes the next four times: 4^6 reads to ssh.
  std::map<fs::path, std::string> repeats;
  // r1 is read once, r2 four times, and so on up to r7 with 4^6 = 4096 readings. All of them must
  // still give one host r.
  for (int i = 1; i <= 6; ++i)
    repeats[fmt::format("/home/u/.ssh/r{}", i)] = fmt::format("Include r{0} r{0} r{0} r{0}\n", i + 1);
  repeats["/home/u/.ssh/r7"] = "Host r\n";
  // Each host block reads the file anew, as ssh does for a host it matches:
  // the 1745th reading passes the million lines.
  std::string per_host;
  for (int i = 1; i <= 2000; ++i) per_host += fmt::format("Host h{}\n Include big\n", i);
  const IncludeCase cases[] = {
      {"loop",
       "Include loop\n",
       {{"/home/u/.ssh/loop", "Host a\nInclude config\n"}},
       "Include loops: /home/u/.ssh/config includes itself (/home/u/.ssh/loop line 2)",
       ""},
      {"fan-out", "Include conf.d/*\n", fan_out,
       "Include loops: /home/u/.ssh/conf.d/1 includes itself (/home/u/.ssh/conf.d/1 line 1)", ""},
      {"16 deep", "Include conf.d/01\n", include_chain(16), "", "deep"},
      {"17 deep", "Include conf.d/01\n", include_chain(17),
       "Include nested more than 16 deep at /home/u/.ssh/conf.d/17 (/home/u/.ssh/conf.d/16 line 1)", ""},
      {"repeats", "Include r1\n", repeats, "", "r"},
      {"per host",
       per_host,
       {{"/home/u/.ssh/big", std::string(600, '\n')}},
       "Include reads more than 1048576 lines, the last /home/u/.ssh/big (/home/u/.ssh/config line 3490)",
       ""},
      // One file included from two places is no loop.
      {"shared",
       "Include x y\n",
       {{"/home/u/.ssh/x", "Include common\n"},
        {"/home/u/.ssh/y", "Include common\n"},
        {"/home/u/.ssh/common", "Host c\n"}},
       "",
       "c"},
  };
  // A refused config must give no hosts at all, even those seen before the refusal, such as host a
  // in the loop case. A caller can then never take half a config for a whole one.
  for (const auto& c : cases) {
    const auto got = read_all(c.main, c.more);
    EXPECT_EQ(got.refusal, c.refusal) << c.name;
    if (c.refusal.empty()) {
      ASSERT_EQ(got.hosts.size(), 1u) << c.name;
      EXPECT_EQ(got.hosts[0].alias, c.host) << c.name;
    } else {
      EXPECT_TRUE(got.hosts.empty()) << c.name;
    }
  }
}

// `levels` levels of two files under tree/, each a Match block with one
// value that includes both files of the next level: ssh reads 2^levels
// files at the bottom, though there are only 2 * levels of them.
std::map<fs::path, std::string> match_tree(int levels) {
  std::map<fs::path, std::string> files;
  // The last level has no Include, which ends the tree. The value inside each Match block makes
  // the block worth a note, so every file gives exactly one shared block.
  for (int i = 1; i <= levels; ++i)
    for (const char* side : {"a", "b"})
      files[fmt::format("/home/u/.ssh/tree/{:02}{}", i, side)] =
          "Match all\n User u\n" +
          (i < levels ? fmt::format("Include tree/{0:02}a tree/{0:02}b\n", i + 1) : std::string());
  return files;
}

TEST(SshConfigIncludes, RepeatedIncludesNoteEachBlockOnce) {
  // Address parts must stay below 256, so the number is split over two of them: host 499 gets
  // 10.0.1.243.
  std::string main;
  for (int i = 0; i < 500; ++i) main += fmt::format("Host h{}\n HostName 10.0.{}.{}\n", i, i / 256, i % 256);
  main += "Include tree/01a tree/01b\n";
  // 9 levels: 1022 reads to ssh; 10 levels: 2046, still accepted by ssh.
  for (const int levels : {9, 10}) {
    // Nine levels hold 18 files, read 2 + 4 + ... + 512 = 1022 times. The block list must come out
    // with 18 entries, not 1022, or the answer would double with every level.
    const auto got = read_all(main, match_tree(levels));
    ASSERT_EQ(got.refusal, "") << levels;
    ASSERT_EQ(got.hosts.size(), 500u) << levels;
    ASSERT_EQ(got.blocks.size(), std::size_t(2 * levels)) << levels;  // one per file, however often it is read
    for (const auto& h : got.hosts) {
      ASSERT_TRUE(h.notes.empty()) << h.alias;
      // Each host names as many blocks as the cap allows and counts the rest. The two numbers
      // together must give the whole list, so a block that reaches the host is neither lost nor
      // counted twice.
      ASSERT_EQ(h.blocks.size(), kHostNamedBlocks) << h.alias;
      EXPECT_EQ(h.blocks.size() + h.more_blocks, got.blocks.size()) << h.alias;
    }
    expect_linear_answer(got);
  }
}

// Blocks that reach every host, one per included file: each is written
// once, and each host names the first of them and counts the rest, so the
// answer grows with hosts plus blocks.
TEST(SshConfigIncludes, BlocksForEveryHostAreWrittenOnceWhateverTheirNumber) {
  // This block in the main file comes before the Include, so it takes index 0 and shifts the
  // included files by one: block k comes from file k - 1.
  std::string main = "Host *\n ServerAliveInterval 5\n";
  for (int i = 0; i < 500; ++i) main += fmt::format("Host h{}\n HostName 10.0.{}.{}\n", i, i / 256, i % 256);
  main += "Include conf.d/*\n";
  for (const std::size_t count : {std::size_t{1}, std::size_t{1000}, std::size_t{10000}}) {
    SCOPED_TRACE(count);
    std::map<fs::path, std::string> more;
    // Five digits keep name order equal to number order up to 10000 files. Even files hold a `Host
    // *` block and odd ones a Match block, so block 1, from file 00000, is a wildcard and block 2
    // is a match.
    for (std::size_t i = 0; i < count; ++i)
      more[fmt::format("/home/u/.ssh/conf.d/{:05}.conf", i)] = i % 2 ? "Match all\n User u\n" : "Host *\n Port 7\n";
    const auto got = read_all(main, more);
    ASSERT_EQ(got.refusal, "");
    ASSERT_EQ(got.hosts.size(), 500u);
    ASSERT_EQ(got.blocks.size(), count + 1);
    EXPECT_EQ(got.blocks[0].detail, "Host *");
    EXPECT_EQ(got.blocks[0].file, kMain.string());
    for (std::size_t k = 1; k <= count; ++k) {
      EXPECT_EQ(got.blocks[k].kind, k % 2 ? "wildcard" : "match") << k;
      EXPECT_EQ(got.blocks[k].file, fmt::format("/home/u/.ssh/conf.d/{:05}.conf", k - 1)) << k;
    }
    // With few blocks all of them are named and the count of the rest is 0. Past the cap the named
    // ones must be the lowest indexes, 0, 1, 2 and so on, because hosts name blocks in the order
    // they were read.
    const std::size_t named = std::min(count + 1, kHostNamedBlocks);
    for (const auto& h : got.hosts) {
      std::vector<std::uint32_t> first(named);
      for (std::size_t k = 0; k < named; ++k) first[k] = static_cast<std::uint32_t>(k);
      ASSERT_EQ(h.blocks, first) << h.alias;
      ASSERT_EQ(h.more_blocks, count + 1 - named) << h.alias;
    }
    expect_linear_answer(got);
  }
}

// Blocks that reach all hosts but k of them, written as negated patterns
// (`Host * !x0`) or as a pattern that leaves a host out (`Host x*`): each
// host names and counts exactly the blocks that reach it, and the answer
// stays within the sum over hosts and blocks whatever k and the number of
// blocks are.
TEST(SshConfigIncludes, BlocksForAllHostsButSomeStayLinear) {
  // A Host line and the hosts it must not reach, kept as a predicate so that the expected result
  // does not come from the pattern matching under test.
  struct Shape {
    const char* host_line;
    std::function<bool(int)> left_out;  // by the number of host x<n>; -1 is `other`
  };
  // The second and last shapes mean the same: a negated pattern excludes its host wherever it
  // stands on the line. `!x?` takes one character after the x and so leaves out x0 to x9, while
  // the five patterns that end in an even digit leave out half of the 500. `Host x*` leaves out
  // only `other`.
  const std::vector<Shape> shapes = {
      {"Host x*", [](int n) { return n < 0; }},                                  // k = 1
      {"Host * !x0", [](int n) { return n == 0; }},                              // k = 1
      {"Host * !x?", [](int n) { return n >= 0 && n < 10; }},                    // k = 10
      {"Host * !x*0 !x*2 !x*4 !x*6 !x*8", [](int n) { return n >= 0 && n % 2 == 0; }},  // k = 250
      {"Host !x0 *", [](int n) { return n == 0; }},                              // the negation first
  };
  std::string main;
  for (int i = 0; i < 500; ++i) main += fmt::format("Host x{}\n HostName 10.0.{}.{}\n", i, i / 256, i % 256);
  main += "Host other\n HostName 10.9.9.9\nInclude conf.d/*\n";
  for (const auto& shape : shapes) {
    for (const std::size_t count : {std::size_t{1}, std::size_t{1000}}) {
      SCOPED_TRACE(fmt::format("{} x {}", shape.host_line, count));
      std::map<fs::path, std::string> more;
      for (std::size_t i = 0; i < count; ++i)
        more[fmt::format("/home/u/.ssh/conf.d/{:04}.conf", i)] =
            fmt::format("{}\n ServerAliveInterval {}\n", shape.host_line, i + 1);
      const auto got = read_all(main, more);
      ASSERT_EQ(got.refusal, "");
      ASSERT_EQ(got.hosts.size(), 501u);
      ASSERT_EQ(got.blocks.size(), count);
      for (std::size_t h = 0; h < got.hosts.size(); ++h) {
        const auto& host = got.hosts[h];
        // Hosts are listed in the order of the text, so position h is host x<h> and position 500
        // is `other`.
        const int n = h < 500 ? static_cast<int>(h) : -1;
        // All included files carry the same Host line, so a host is reached by every block or by
        // none.
        const std::size_t reach = shape.left_out(n) ? 0 : count;
        ASSERT_EQ(host.blocks.size() + host.more_blocks, reach) << host.alias;
        ASSERT_EQ(host.blocks.size(), std::min(reach, kHostNamedBlocks)) << host.alias;
        for (std::size_t k = 0; k < host.blocks.size(); ++k) ASSERT_EQ(host.blocks[k], k) << host.alias;
      }
      expect_linear_answer(got);
    }
  }
}

TEST(SshConfigIncludes, FileReadTwiceAddsNoNotes) {
  const std::map<fs::path, std::string> more = {
      {"/home/u/.ssh/x", "Include common\n"},
      {"/home/u/.ssh/y", "Include common\n"},
      {"/home/u/.ssh/common",
       "Match all\n Port 1\nHost c\n ProxyCommand p\n Include gone\nHost *\n User z\n"},
  };
  // x is included twice and y once, so common is read three times. Its second and third readings
  // must not add a `repeat` note for c, nor tell ProxyCommand or the missing file again: a block
  // counts by where it stands in its file, not by how often it is read.
  const auto hosts = read("Include x y x\n", more);
  ASSERT_EQ(hosts.size(), 1u);
  EXPECT_EQ(kinds(hosts[0]),
            "keyword:ProxyCommand,include:unreadable: /home/u/.ssh/gone,match:all,wildcard:Host *");
}

// What `ssh -G` makes of one host of a fixture file: hostname, user, port,
// the first identityfile and proxyjump.
std::map<std::string, std::string> ssh_g(const fs::path& file, const std::string& alias) {
  std::map<std::string, std::string> out;
  // Error output is dropped, so a config that ssh rejects gives an empty map, which the caller has
  // to check before it looks for a key.
  std::istringstream lines(sh_out(fmt::format("ssh -G -F '{}' '{}' 2>/dev/null", file.string(), alias)));
  for (std::string line; std::getline(lines, line);) {
    // The split is at the first space only, so a value with spaces stays whole. Of several lines
    // with the same key the first is kept, which matters for identityfile, printed once for each
    // file.
    const auto sp = line.find(' ');
    if (sp == std::string::npos) continue;
    const std::string key = line.substr(0, sp);
    if ((key == "hostname" || key == "user" || key == "port" || key == "identityfile" ||
         key == "proxyjump") &&
        !out.contains(key))
      out[key] = line.substr(sp + 1);
  }
  return out;
}

// Every alias compared here sets User and IdentityFile. Without them `ssh -G` prints its own
// defaults, the login name and the standard key files, while the reader leaves user and key empty,
// so the two would differ without either being wrong.
TEST(SshConfigAgainstOpenSsh, SameValuesAsSshG) {
  if (sh_out("command -v ssh").empty()) GTEST_SKIP() << "no ssh client";
  const fs::path dir = testing::make_temp_dir("sshcfg");
  // Only for expanding "~/" as ssh does; nothing is read there.
  const fs::path home = platform::home_dir();
  testing::write_text(dir / "extra",
                      "Host inc\n HostName inc.example\n User u3\n Port 2203\n IdentityFile /k/inc\n");
  // ssh reads an Include inside a Host block only for that host, so it stands first.
  testing::write_text(dir / "config",
                      "Include " + (dir / "extra").string() +
                          "\n"
                          "Host a a-alias\n"
                          "  HostName a.example\n  HostName ignored.example\n"
                          "  User \"ua\"\n  User ignored\n"
                          "  Port 2222 # office\n"
                          "  IdentityFile ~/.ssh/id_a\n  IdentityFile ~/.ssh/id_b\n"
                          "  ProxyJump jumper\n"
                          "Host b\n"
                          "  hostname=b.example\n  USER = ub\n  port +2200\n  IdentityFile /k/b\n"
                          "Host a\n  User second-block\n");
  for (const std::string alias : {"a", "b", "inc"}) {
    const auto want = ssh_g(dir / "config", alias);
    ASSERT_FALSE(want.empty()) << alias;
    const auto text = testing::read_text(dir / "config");
    const auto hosts = read_ssh_config(dir / "config", text, home, real_config_files()).hosts;
    auto it =
        std::find_if(hosts.begin(), hosts.end(), [&](const SshConfigHost& h) { return h.alias == alias; });
    ASSERT_NE(it, hosts.end()) << alias;
    EXPECT_EQ(it->host, want.at("hostname")) << alias;
    EXPECT_EQ(it->user, want.at("user")) << alias;
    EXPECT_EQ(std::to_string(it->port), want.at("port")) << alias;
    // ssh may print the path with "~/" still in it, while the reader has already put the home
    // folder in, so the same expansion is made here before the two are compared.
    std::string key = want.at("identityfile");
    if (key.starts_with("~/")) key = (home / key.substr(2)).string();
    EXPECT_EQ(it->key.value_or(""), key) << alias;
    // ssh prints no proxyjump line for a host without one, so a missing key there must match an
    // absent jump here.
    EXPECT_EQ(it->jump.value_or(""), want.contains("proxyjump") ? want.at("proxyjump") : "") << alias;
  }
  // The overload with an error code does not throw, so a failed clean-up cannot fail the test.
  std::error_code ec;
  fs::remove_all(dir, ec);
}

// Gives each test a home folder and a store of its own. The .ssh folder exists from the start but
// the config does not, so a test that skips `write_config` sees the missing-file case.
// `env_.login` is the user an imported server gets when its host names none.
class SshConfigImport : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.home = home_.root() / "home";
    env_.login = "me";
    env_.files = real_config_files();
    fs::create_directories(env_.home / ".ssh");
  }
  void write_config(const std::string& text) { testing::write_text(env_.home / ".ssh" / "config", text); }
  // An unreadable store fails the test and gives an empty list, so the caller can go on without
  // touching a missing value.
  std::vector<config::Server> saved() {
    auto c = config::read_store_file();
    EXPECT_TRUE(c.has_value());
    return c ? c->servers : std::vector<config::Server>{};
  }

  corvella::testing::TempConfigHome home_;
  SshConfigEnv env_;
};

// No config is an ordinary state and not an error: the listing succeeds with no hosts. The import
// must not create the store file when it has nothing to add.
TEST_F(SshConfigImport, MissingFileListsNothing) {
  auto listed = list_ssh_config(env_);
  ASSERT_TRUE(listed.has_value());
  EXPECT_TRUE(listed->hosts.empty());
  EXPECT_EQ(import_ssh_config(env_, std::nullopt), 0u);
  EXPECT_FALSE(fs::exists(home_.store()));
}

TEST_F(SshConfigImport, IncludeFanOutIsRefusedNamingTheFile) {
  // Each file includes all eight: followed blindly, that is 8! include paths.
  const fs::path folder = env_.home / ".ssh" / "conf.d";
  fs::create_directories(folder);
  for (int i = 1; i <= 8; ++i) testing::write_text(folder / std::to_string(i), "Include conf.d/*\nHost h\n");
  write_config("Include conf.d/*\n");
  auto listed = list_ssh_config(env_);
  // Unlike a missing file, a refused config is an error of the whole listing. The reader's refusal
  // text is passed on behind "read config: ", so the user still learns which file and line to look
  // at.
  ASSERT_FALSE(listed.has_value());
  const std::string first = (folder / "1").string();
  EXPECT_EQ(listed.error(),
            "read config: Include loops: " + first + " includes itself (" + first + " line 1)");
}

TEST_F(SshConfigImport, AddsHostsWithJumpIdsAndMarksSaved) {
  write_config(
      "Host bastion\n HostName 10.0.0.1\n User ops\n"
      "Host app\n HostName 10.0.0.2\n ProxyJump bastion\n IdentityFile ~/.ssh/id_app\n"
      "Host lost\n ProxyJump nowhere\n"
      "Host early\n ProxyJump later\nHost later\n");
  auto listing = list_ssh_config(env_);
  ASSERT_TRUE(listing.has_value());
  const auto& listed = listing->hosts;
  ASSERT_EQ(listed.size(), 5u);
  EXPECT_TRUE(listed[1].notes.empty());  // its jump is listed before it
  ASSERT_EQ(listed[2].notes.size(), 1u);
  EXPECT_EQ(listed[2].notes[0].kind, "jump");
  EXPECT_EQ(listed[2].notes[0].line, 9u);
  EXPECT_EQ(listed[3].notes.size(), 1u);  // listed after it: not found by the import either

  // An empty selection imports nothing, while nullopt means every host. Mixing the two up would
  // fill the store when the user had picked no host.
  EXPECT_EQ(import_ssh_config(env_, std::vector<std::string>{}), 0u);
  ASSERT_EQ(import_ssh_config(env_, std::nullopt), 5u);
  const auto servers = saved();
  ASSERT_EQ(servers.size(), 5u);
  EXPECT_EQ(servers[0].user, "ops");
  // The auth method follows from the config: a host with an IdentityFile is saved with "key" and
  // the expanded path, one without it with "agent".
  EXPECT_EQ(servers[0].auth, "agent");
  EXPECT_EQ(servers[1].user, "me");
  EXPECT_EQ(servers[1].auth, "key");
  EXPECT_EQ(servers[1].key_ref, (env_.home / ".ssh/id_app").string());
  // The alias in ProxyJump is replaced by the id of the saved server. Where the alias cannot be
  // resolved the server is still imported, but without a jump.
  EXPECT_EQ(servers[1].jump, servers[0].id);
  EXPECT_EQ(servers[2].jump, std::nullopt);
  EXPECT_EQ(servers[3].jump, std::nullopt);
  EXPECT_EQ(servers[1].folder, "SSH config");
  auto config = config::read_store_file();
  EXPECT_TRUE(std::any_of(config->folders.begin(), config->folders.end(),
                          [](const config::Folder& f) { return f.name == "SSH config"; }));

  // Hosts already in the store are marked as saved and passed over by a second import, so
  // importing again adds no duplicates.
  auto again = list_ssh_config(env_);
  ASSERT_TRUE(again.has_value());
  EXPECT_TRUE(std::all_of(again->hosts.begin(), again->hosts.end(), [](const SshConfigHost& h) { return h.saved; }));
  EXPECT_EQ(import_ssh_config(env_, std::nullopt), 0u);
}

TEST_F(SshConfigImport, RacingSavesLoseNothing) {
  std::string text;
  for (int i = 0; i < 40; ++i) text += fmt::format("Host h{}\n HostName 10.1.0.{}\n", i, i);
  write_config(text);
  // Both sides write the same store, the thread with 40 single saves and the import with ten
  // batches of four. If either wrote back a state it had read before the other's save, entries
  // would vanish and the total would fall below 80.
  std::thread saver([] {
    for (int i = 0; i < 40; ++i) {
      config::Server s;
      s.name = fmt::format("typed{}", i);
      s.host = "example.org";
      ASSERT_TRUE(config::save_server(s).has_value());
    }
  });
  std::size_t imported = 0;
  for (int i = 0; i < 40; i += 4) {
    auto n = import_ssh_config(
        env_, std::vector<std::string>{fmt::format("h{}", i), fmt::format("h{}", i + 1),
                                       fmt::format("h{}", i + 2), fmt::format("h{}", i + 3)});
    ASSERT_TRUE(n.has_value()) << n.error();
    imported += *n;
  }
  // The thread must be done before the store is counted, or saves still on their way would be
  // missing from the total.
  saver.join();
  EXPECT_EQ(imported, 40u);
  EXPECT_EQ(saved().size(), 80u);
}

// The whole text is compared, so key order, the escaped quote and null for an absent key or jump
// are all fixed. Block indexes must come out as the host holds them, here 1 before 0, since each
// one points into the shared list at the end.
TEST_F(SshConfigImport, JsonKeepsTheKeyOrder) {
  SshConfigHost h;
  h.alias = "a\"b";
  h.host = "x";
  h.notes.push_back({"keyword", "ProxyCommand", "/f", 3});
  h.blocks = {1, 0};
  h.more_blocks = 7;
  SshConfigRead listing{{h}, {{"match", "all", "/g", 1}, {"wildcard", "Host *", "/g", 4}}, {}};
  EXPECT_EQ(ssh_config_hosts_json(listing),
            "{\"hosts\":[{\"alias\":\"a\\\"b\",\"host\":\"x\",\"user\":\"\",\"port\":22,\"key\":null,"
            "\"jump\":null,\"saved\":false,\"notes\":[{\"kind\":\"keyword\",\"detail\":\"ProxyCommand\","
            "\"file\":\"/f\",\"line\":3}],\"blocks\":[1,0],\"moreBlocks\":7}],"
            "\"blocks\":[{\"kind\":\"match\",\"detail\":\"all\",\"file\":\"/g\",\"line\":1},"
            "{\"kind\":\"wildcard\",\"detail\":\"Host *\",\"file\":\"/g\",\"line\":4}]}");
}

}  // namespace
}  // namespace corvella::ssh
