// The mailbox script, run the way the server runs it: as the host's own
// command line, and as a link key's forced command with the asked-for
// words in SSH_ORIGINAL_COMMAND. Each test has a home folder of its own,
// and a folder of the tools the script may use as its whole PATH, so a run
// without `inotifywait` and one with a fixed clock are the same script.

#include "peer/transport/mbox_script.hpp"

#include "ssh/peers.hpp"
#include "support/build_paths.hpp"
#include "support/complete_lines.hpp"
#include "support/patience.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace corvella::peer {
namespace {

namespace fs = std::filesystem;
using corvella::ssh::testing::Child;
using corvella::ssh::testing::sh;
using corvella::ssh::testing::sh_out;
using corvella::testing::complete_lines;
using corvella::testing::eventually;

std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

void put_text(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

fs::path which(const std::string& tool) {
  const std::string found = sh_out("command -v " + tool);
  return found.substr(0, found.find('\n'));
}

std::string quoted(const std::string& word) {
  return "'" + word + "'";
}

struct Outcome {
  std::string out;
  int status = -1;
  std::string first_line() const { return out.substr(0, out.find('\n')); }
};

class MboxScript : public ::testing::Test {
 protected:
  MboxScript() {
    put_text(home / ".corvella/mbox.sh", std::string(mbox_script()));
    fs::create_directories(tools);
    for (const char* tool :
         {"sh", "date", "du",   "cut",   "head", "wc",       "tr",     "find",  "mkdir", "rmdir",
          "mv", "rm",   "grep", "chmod", "tail", "basename", "printf", "sleep", "cat",   "env"})
      fs::create_symlink(which(tool), tools / tool);
  }

  // Makes the script see `now` as the time (and nothing of the real clock).
  void fix_clock(long now) {
    fs::remove(tools / "date");
    put_text(tools / "date", "#!/bin/sh\necho " + std::to_string(now) + "\n");
    fs::permissions(tools / "date", fs::perms::owner_all);
  }
  void give_inotifywait() { fs::create_symlink(which("inotifywait"), tools / "inotifywait"); }

  // The shell line of one run; its output goes to `out`.
  std::string line(const std::string& mode, const std::string& link, const std::string& words,
                   const fs::path& out) const {
    std::string cmd = "env -i HOME=" + quoted(home.string()) + " PATH=" + quoted(tools.string());
    if (mode != "host") cmd += " SSH_ORIGINAL_COMMAND=" + quoted(words);
    cmd += " sh " + quoted((home / ".corvella/mbox.sh").string()) + " " + quoted(mode) + " " + quoted(link);
    if (mode == "host") cmd += " " + words;
    return cmd + " >" + quoted(out.string()) + " 2>/dev/null";
  }

  Outcome run(const std::string& mode, const std::string& link, const std::string& words,
              const std::string& input = "") {
    const auto in = scratch.path() / "in";
    const auto out = scratch.path() / "out";
    put_text(in, input);
    Outcome o;
    const int rc = std::system((line(mode, link, words, out) + " <" + quoted(in.string())).c_str());
    o.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    o.out = slurp(out);
    return o;
  }
  Outcome host(const std::string& link, const std::string& words, const std::string& input = "") {
    return run("host", link, words, input);
  }

  fs::path box(const std::string& link, const std::string& b) const {
    return home / ".corvella/mailbox" / link / b;
  }
  fs::path keys() const { return home / ".ssh/authorized_keys"; }
  std::vector<std::string> letters(const std::string& link, const std::string& b) const {
    std::vector<std::string> names;
    for (auto& e : fs::directory_iterator(box(link, b))) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  corvella::testing::TempDir dir{"corvella-mbox"};
  corvella::testing::TempDir scratch{"corvella-mbox-io"};
  fs::path home = dir.path() / "home";
  fs::path tools = dir.path() / "tools";
};

constexpr const char* kKey = "AAAAC3NzaC1lZDI1NTE5AAAAIOMqqnkVzrm0SdG6UOoqKLsabgH5C9okWi0dh2l9GKJl";

std::string key_line(const std::string& mode, const std::string& link) {
  return "restrict,command=\"sh ~/.corvella/mbox.sh '" + mode + "' '" + link + "'\" ssh-ed25519 " + kKey +
         " corvella-peer-" + link + "\n";
}

TEST(MboxScriptText, IsTheFileBesideItAndPassesTheShellCheckers) {
  const auto file = corvella::testing::source_dir() / "src/peer/transport/mbox.sh";
  ASSERT_EQ(std::string(mbox_script()), slurp(file));
  corvella::testing::TempDir d{"corvella-mbox-check"};
  const auto copy = d.path() / "mbox.sh";
  put_text(copy, std::string(mbox_script()));
  EXPECT_TRUE(sh("sh -n " + copy.string()));
  EXPECT_TRUE(sh("dash -n " + copy.string()));
  EXPECT_TRUE(sh("shellcheck -s sh " + copy.string() + " >&2"));
}

struct RefusalCase {
  const char* name;
  const char* mode;
  const char* link;
  const char* words;
  const char* answer;
};

class MboxRefusals : public MboxScript, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(MboxRefusals, AnswerOneErrorLineAndStatusOne) {
  ASSERT_EQ(host("L1", "init 4000000000").out, "OK\n");
  const auto& c = GetParam();
  const auto o = run(c.mode, c.link, c.words);
  EXPECT_EQ(o.out, std::string("E ") + c.answer + "\n");
  EXPECT_EQ(o.status, 1);
  // Nothing of the refused run was made.
  EXPECT_FALSE(fs::exists(home / ".corvella/mailbox/a"));
  EXPECT_TRUE(letters("L1", "h").empty());
  EXPECT_TRUE(letters("L1", "g").empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MboxRefusals,
    ::testing::Values(
        RefusalCase{"SlashInLink", "host", "a/b", "init 1", "bad link"},
        RefusalCase{"DotInLink", "guest", "a.b", "version", "bad link"},
        RefusalCase{"EmptyLink", "guest", "", "version", "bad link"},
        RefusalCase{"StarBox", "guest", "L1", "put *", "bad box"},
        RefusalCase{"GuestPutsToItself", "guest", "L1", "put g", "not allowed"},
        RefusalCase{"HostWatchesItsOwnOutbox", "host", "L1", "watch g", "not allowed"},
        RefusalCase{"InviteAcksTheHostsBox", "invite", "L1", "ack h", "not allowed"},
        RefusalCase{"GuestInits", "guest", "L1", "init 5", "not allowed"},
        RefusalCase{"GuestAuthorizes", "guest", "L1", "authorize guest ssh-ed25519 AAAA", "not allowed"},
        RefusalCase{"GuestRemoves", "guest", "L1", "remove", "not allowed"},
        RefusalCase{"HostLeaves", "host", "L1", "leave", "not allowed"},
        RefusalCase{"InviteLeaves", "invite", "L1", "leave", "not allowed"},
        RefusalCase{"UnknownMode", "boss", "L1", "version", "bad mode"},
        RefusalCase{"NoVerb", "guest", "L1", "", "unknown verb"},
        RefusalCase{"UnknownVerb", "guest", "L1", "dance", "unknown verb"},
        RefusalCase{"NoSuchLink", "guest", "L2", "put h", "no such link"},
        RefusalCase{"AuthorizeAsWhom", "host", "L1", "authorize boss ssh-ed25519 AAAA", "bad mode"},
        RefusalCase{"RsaKey", "host", "L1", "authorize guest ssh-rsa AAAA", "bad key type"},
        RefusalCase{"EmptyKey", "host", "L1", "authorize guest ssh-ed25519", "bad key"},
        RefusalCase{"KeyWithQuote", "host", "L1", "authorize guest ssh-ed25519 AA\\\"AA", "bad key"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MboxScript, PutsNumberEachBoxOnItsOwnAndAMissingCounterStartsAgain) {
  ASSERT_EQ(host("L1", "init 4000000000").out, "OK\n");
  EXPECT_EQ(host("L1", "put g", "{\"n\":1}").out, "OK 000000000001\n");
  EXPECT_EQ(host("L1", "put g", "{\"n\":2}").out, "OK 000000000002\n");
  EXPECT_EQ(run("guest", "L1", "put h", "{}").out, "OK 000000000001\n");
  EXPECT_EQ(slurp(box("L1", "g") / "000000000002.l"), "{\"n\":2}");
  fs::remove(home / ".corvella/mailbox/L1/g.seq");
  EXPECT_EQ(host("L1", "put g", "{}").out, "OK 000000000001\n");
  EXPECT_EQ(run("guest", "L1", "version").out, "V 1\n");
}

TEST_F(MboxScript, ALetterOfTheLimitIsKeptAndOneByteMoreIsRefusedWithoutAFile) {
  ASSERT_EQ(host("L1", "init 4000000000").out, "OK\n");
  const std::string full(75'497'472, 'x');
  EXPECT_EQ(host("L1", "put g", full).out, "OK 000000000001\n");
  EXPECT_EQ(fs::file_size(box("L1", "g") / "000000000001.l"), full.size());
  fs::remove(box("L1", "g") / "000000000001.l");
  const auto o = host("L1", "put g", full + "y");
  EXPECT_EQ(o.out, "E letter too large\n");
  EXPECT_EQ(o.status, 1);
  EXPECT_TRUE(letters("L1", "g").empty());
  // The number the refused letter took is not given out again.
  EXPECT_EQ(host("L1", "put g", "{}").out, "OK 000000000003\n");
}

TEST_F(MboxScript, AnInviteKeyPutsOneLetterWithinAnHourAfterItsEnd) {
  fix_clock(1'000'000);
  ASSERT_EQ(host("L1", "init 996400").out, "OK\n");  // ended exactly an hour ago
  EXPECT_EQ(run("invite", "L1", "put h", "{\"k\":\"join\"}").out, "OK 000000000001\n");
  EXPECT_EQ(run("invite", "L1", "put h", "{}").out, "E invite already used\n");
  EXPECT_EQ(run("invite", "L1", "ack g 1").out, "OK\n");
  fix_clock(1'000'001);
  EXPECT_EQ(run("invite", "L1", "ack g 1").out, "E invite expired\n");
  EXPECT_EQ(run("guest", "L1", "ack g 1").out, "OK\n");
}

TEST_F(MboxScript, AuthorizingTheGuestReplacesTheInviteLineAndEndsTheInvite) {
  ASSERT_EQ(host("L1", "init 4000000000").out, "OK\n");
  put_text(keys(), "ssh-ed25519 MINE me@desk");  // the person's own key, no final newline
  ASSERT_EQ(host("L1", std::string("authorize invite ssh-ed25519 ") + kKey).out, "OK\n");
  EXPECT_EQ(slurp(keys()), "ssh-ed25519 MINE me@desk\n" + key_line("invite", "L1"));
  ASSERT_EQ(host("L1", std::string("authorize guest ssh-ed25519 ") + kKey).out, "OK\n");
  EXPECT_EQ(slurp(keys()), "ssh-ed25519 MINE me@desk\n" + key_line("guest", "L1"));
  EXPECT_EQ(fs::status(keys()).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_FALSE(fs::exists(home / ".corvella/mailbox/L1/invite.until"));
  EXPECT_EQ(run("invite", "L1", "watch g").out, "E invite already used\n");
  EXPECT_FALSE(fs::exists(home / ".corvella/auth.lock"));
}

TEST_F(MboxScript, AckDeletesOnlyTheNamedLetters) {
  ASSERT_EQ(host("L1", "init 4000000000").out, "OK\n");
  for (int i = 0; i < 3; ++i) ASSERT_EQ(run("guest", "L1", "put h", "{}").status, 0);
  EXPECT_EQ(host("L1", "ack h 000000000003 x 12a 000000000009").out, "OK\n");
  EXPECT_EQ(letters("L1", "h"), (std::vector<std::string>{"000000000001.l", "000000000002.l"}));
}

TEST_F(MboxScript, RemoveTakesTheKeyLinesThenTheFolderAndKeepsBothWhenTheKeysCannotBeRead) {
  ASSERT_EQ(host("L1", "init 4000000000").out, "OK\n");
  ASSERT_EQ(host("L2", "init 4000000000").out, "OK\n");
  ASSERT_EQ(host("L1", std::string("authorize guest ssh-ed25519 ") + kKey).out, "OK\n");
  ASSERT_EQ(host("L2", std::string("authorize guest ssh-ed25519 ") + kKey).out, "OK\n");
  EXPECT_EQ(run("guest", "L1", "leave").out, "OK\n");
  EXPECT_EQ(slurp(keys()), key_line("guest", "L2"));
  EXPECT_FALSE(fs::exists(home / ".corvella/mailbox/L1"));
  EXPECT_EQ(host("L1", "remove").out, "OK\n");

  // A file the filter cannot read is left as it is, and so is the folder.
  fs::remove(keys());
  fs::create_directories(keys());
  const auto o = host("L2", "remove");
  EXPECT_EQ(o.out, "E cannot read authorized_keys\n");
  EXPECT_TRUE(fs::is_directory(keys()));
  EXPECT_TRUE(fs::exists(home / ".corvella/mailbox/L2"));
  EXPECT_FALSE(fs::exists(home / ".corvella/auth.lock"));
}

// A letter put while the folder goes (its put checked the box just before)
// leaves the folder behind. The remove says OK only once the folder is gone;
// while letters keep landing it fails, so that the host keeps owing it, and
// a later remove takes what is left. Each row lets that many letters land,
// one after each removal of the folder.
TEST_F(MboxScript, RemoveSaysOkOnlyOnceTheFolderIsGone) {
  const fs::path link_dir = home / ".corvella/mailbox/L1";
  const fs::path landed = scratch.path() / "landed";
  const std::string real_rm = which("rm");
  for (int landing = 0; landing <= 6; ++landing) {
    SCOPED_TRACE("letters landing: " + std::to_string(landing));
    fs::remove(landed);
    fs::remove(tools / "rm");
    put_text(tools / "rm", "#!/bin/sh\n" + quoted(real_rm) + " \"$@\"\nstatus=$?\n" +
                               "if [ \"$2\" = " + quoted(link_dir.string()) + " ]; then\n" +
                               "  n=$(" + quoted(which("cat")) + " " + quoted(landed.string()) + " 2>/dev/null)\n" +
                               "  n=${n:-0}\n" +
                               "  if [ \"$n\" -lt " + std::to_string(landing) + " ]; then\n" +
                               "    echo $((n + 1)) >" + quoted(landed.string()) + "\n" +
                               "    mkdir -p " + quoted((link_dir / "g").string()) + "\n" +
                               "    echo '{}' >" + quoted((link_dir / "g/000000000007.l").string()) + "\n" +
                               "  fi\n" +
                               "fi\n" +
                               "exit $status\n");
    fs::permissions(tools / "rm", fs::perms::owner_all);

    ASSERT_EQ(host("L1", "init 4000000000").out, "OK\n");
    ASSERT_EQ(host("L1", std::string("authorize guest ssh-ed25519 ") + kKey).out, "OK\n");
    const auto first = host("L1", "remove");
    EXPECT_EQ(slurp(keys()), "");
    if (landing < 5) {
      EXPECT_EQ(first.out, "OK\n");
      EXPECT_FALSE(fs::exists(link_dir));
    } else {
      EXPECT_EQ(first.out, "E cannot remove the link folder\n");
      EXPECT_NE(first.status, 0);
      EXPECT_TRUE(fs::exists(link_dir));
      // The letters stop: the remove tried again takes the rest.
      EXPECT_EQ(host("L1", "remove").out, "OK\n");
      EXPECT_FALSE(fs::exists(link_dir));
    }
    EXPECT_FALSE(fs::exists(home / ".corvella/auth.lock"));
  }
}

// A put whose link is removed after its box was checked ends with the
// link's refusal: no lock can be made in a folder that is gone, and trying
// for ever kept the server's shell running after its client had left.
TEST_F(MboxScript, APutWhoseLinkGoesMeanwhileIsRefusedAndEnds) {
  ASSERT_EQ(host("L1", "init 4000000000").out, "OK\n");
  const fs::path link_dir = home / ".corvella/mailbox/L1";
  // The size check comes right after the box's: the link goes there.
  fs::remove(tools / "du");
  put_text(tools / "du", "#!/bin/sh\n" + quoted(which("rm")) + " -rf " + quoted(link_dir.string()) + "\n");
  fs::permissions(tools / "du", fs::perms::owner_all);
  const auto in = scratch.path() / "in";
  const auto out = scratch.path() / "out";
  put_text(in, "{}");
  const int rc = std::system(("timeout 60 " + line("host", "L1", "put g", out) + " <" + quoted(in.string())).c_str());
  ASSERT_TRUE(WIFEXITED(rc));
  EXPECT_EQ(WEXITSTATUS(rc), 1) << "124 is the time-out";
  EXPECT_EQ(slurp(out), "E no such link\n");
  EXPECT_FALSE(fs::exists(link_dir));
}

TEST_F(MboxScript, ANewInviteSweepsInvitesNobodyJoinedWithinAnHourOfTheirEnd) {
  for (const char* l : {"OLD", "GRACE", "JOINED"}) {
    ASSERT_EQ(host(l, "init 4000000000").out, "OK\n");
    ASSERT_EQ(host(l, std::string("authorize invite ssh-ed25519 ") + kKey).out, "OK\n");
  }
  ASSERT_EQ(host("JOINED", std::string("authorize guest ssh-ed25519 ") + kKey).out, "OK\n");
  fix_clock(1'000'000);
  put_text(home / ".corvella/mailbox/OLD/invite.until", "996399\n");    // an hour and a second ago
  put_text(home / ".corvella/mailbox/GRACE/invite.until", "996400\n");  // exactly an hour ago
  ASSERT_EQ(host("NEW", "init 1003600").out, "OK\n");
  EXPECT_FALSE(fs::exists(home / ".corvella/mailbox/OLD"));
  EXPECT_TRUE(fs::exists(home / ".corvella/mailbox/GRACE"));
  EXPECT_TRUE(fs::exists(home / ".corvella/mailbox/JOINED"));
  EXPECT_EQ(slurp(keys()), key_line("invite", "GRACE") + key_line("guest", "JOINED"));
}

TEST_F(MboxScript, AWriterKilledHoldingTheCounterLockDoesNotStopTheNextPut) {
  ASSERT_EQ(host("L1", "init 4000000000").out, "OK\n");
  fs::create_directories(home / ".corvella/mailbox/L1/g.lock");
  EXPECT_EQ(host("L1", "put g", "{}").out, "OK 000000000001\n");
  EXPECT_FALSE(fs::exists(home / ".corvella/mailbox/L1/g.lock"));
}

class MboxWatch : public MboxScript, public ::testing::WithParamInterface<bool> {};

TEST_P(MboxWatch, StreamsEachLetterOnceInOrderBeatsWhileIdleAndEndsWhenTheLinkGoes) {
  if (GetParam()) give_inotifywait();
  ASSERT_EQ(host("L1", "init 4000000000").out, "OK\n");
  ASSERT_EQ(run("guest", "L1", "put h", "{\"a\":\n1}").status, 0);
  ASSERT_EQ(run("guest", "L1", "put h", "{\"b\":2}\n").status, 0);
  // Left unacknowledged for over a week: gone when the next watch starts.
  ASSERT_EQ(run("guest", "L1", "put h", "{\"old\":0}").status, 0);
  fs::last_write_time(box("L1", "h") / "000000000003.l",
                      fs::file_time_type::clock::now() - std::chrono::hours(24 * 9));
  const auto out = scratch.path() / "watch";
  Child watch({"/bin/sh", "-c", "exec " + line("host", "L1", "watch h", out)});
  // The watch is still writing: a line it has only begun is not read yet.
  auto lines = [&] { return complete_lines(out); };
  const std::vector<std::string> first = {"V 1", "L 000000000001 {\"a\":1}", "L 000000000002 {\"b\":2}"};
  ASSERT_TRUE(eventually([&] { return lines().size() >= 4; })) << slurp(out);
  auto got = lines();
  EXPECT_EQ(std::vector<std::string>(got.begin(), got.begin() + 3), first);
  EXPECT_EQ(got[3], "H");
  ASSERT_EQ(run("guest", "L1", "put h", "{\"c\":4}").status, 0);
  ASSERT_TRUE(eventually([&] { return slurp(out).find("{\"c\":4}") != std::string::npos; }));
  fs::remove_all(home / ".corvella/mailbox/L1");
  ASSERT_TRUE(eventually([&] { return watch.exited(); }));
  got = lines();
  EXPECT_EQ(got.back(), "E link removed");
  std::vector<std::string> letters_seen;
  for (auto& l : got)
    if (l.starts_with("L ")) letters_seen.push_back(l);
  EXPECT_EQ(letters_seen, (std::vector<std::string>{first[1], first[2], "L 000000000004 {\"c\":4}"}));
}

// A letter put after the watch looked at its box, while its wait for the
// next one is still being set up, ends that wait at once: the wait does not
// run out its time before the letter is sent.
TEST_F(MboxScript, ALetterPutWhileTheWaitIsSetUpEndsTheWait) {
  // The wait is held at its start until the test lets it go, and notes how
  // it ended: 0 for a notice, 2 for its time-out.
  const fs::path waiting = scratch.path() / "waiting", go = scratch.path() / "go", ends = scratch.path() / "ends";
  put_text(tools / "inotifywait", "#!/bin/sh\n: >" + quoted(waiting.string()) + "\nwhile [ ! -e " +
                                      quoted(go.string()) + " ]; do sleep 0.1; done\n" +
                                      quoted(which("inotifywait").string()) + " \"$@\"\nstatus=$?\necho $status >>" +
                                      quoted(ends.string()) + "\nexit $status\n");
  fs::permissions(tools / "inotifywait", fs::perms::owner_all);
  ASSERT_EQ(host("L1", "init 4000000000").out, "OK\n");
  const auto out = scratch.path() / "watch";
  Child watch({"/bin/sh", "-c", "exec " + line("host", "L1", "watch h", out)});
  ASSERT_TRUE(eventually([&] { return fs::exists(waiting); }));
  ASSERT_EQ(run("guest", "L1", "put h", "{\"late\":1}").status, 0);
  put_text(go, "");
  ASSERT_TRUE(eventually([&] { return slurp(out).find("late") != std::string::npos; })) << slurp(out);
  const auto ended = complete_lines(ends);
  EXPECT_EQ(ended.empty() ? std::string() : ended.front(), "0") << slurp(ends);
  fs::remove_all(home / ".corvella/mailbox/L1");
  EXPECT_TRUE(eventually([&] { return watch.exited(); }));
}

// A server whose user has no inotify instance left: inotifywait is there
// but ends at once with an error. Each round of the watch then sleeps as it
// does without inotifywait, rather than starting the next wait straight
// away, and letters still come.
TEST_F(MboxScript, AWaitThatCannotBeSetUpIsFollowedByASleepAndLettersStillCome) {
  const fs::path log = scratch.path() / "tools.log";
  put_text(tools / "inotifywait", "#!/bin/sh\necho wait >>" + quoted(log.string()) +
                                      "\necho 'Couldn'\\''t initialize inotify.' >&2\nexit 1\n");
  fs::remove(tools / "sleep");
  put_text(tools / "sleep", "#!/bin/sh\necho sleep >>" + quoted(log.string()) + "\nexec " +
                                quoted(which("sleep").string()) + " \"$@\"\n");
  for (const char* tool : {"inotifywait", "sleep"}) fs::permissions(tools / tool, fs::perms::owner_all);
  ASSERT_EQ(host("L1", "init 4000000000").out, "OK\n");
  const auto out = scratch.path() / "watch";
  Child watch({"/bin/sh", "-c", "exec " + line("host", "L1", "watch h", out)});
  ASSERT_TRUE(eventually([&] { return complete_lines(log).size() >= 4; })) << slurp(log);
  const auto calls = complete_lines(log);
  for (std::size_t i = 0; i + 1 < calls.size(); ++i)
    ASSERT_FALSE(calls[i] == "wait" && calls[i + 1] == "wait") << "no sleep after a failed wait:\n" << slurp(log);
  ASSERT_EQ(run("guest", "L1", "put h", "{\"n\":1}").status, 0);
  EXPECT_TRUE(eventually([&] { return slurp(out).find("{\"n\":1}") != std::string::npos; })) << slurp(out);
  fs::remove_all(home / ".corvella/mailbox/L1");
  EXPECT_TRUE(eventually([&] { return watch.exited(); }));
}

INSTANTIATE_TEST_SUITE_P(Tools, MboxWatch, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "WithInotifywait" : "Polling"; });

}  // namespace
}  // namespace corvella::peer
