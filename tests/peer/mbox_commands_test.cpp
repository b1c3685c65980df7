// The host's mailbox commands against OpenSSH's sshd on a loopback port:
// the script is uploaded into the test account's home, the account's own
// authorized_keys takes the link's forced-command lines, and OpenSSH's ssh
// client plays the invited PC with its one-time key.

#include "peer/transport/mbox_commands.hpp"
#include "peer/transport/mailbox.hpp"
#include "peer/invite.hpp"
#include "peer/invite_command.hpp"
#include "peer/keys.hpp"
#include "peer/transport/lan_server.hpp"
#include "peer/transport/join_exchange.hpp"
#include "peer/transport/peer_client.hpp"

#include "common/json.hpp"
#include "coord/coord_state.hpp"
#include "peer/transport/mbox_script.hpp"
#include "ssh/dial_fixture.hpp"
#include "support/complete_lines.hpp"

#include <gtest/gtest.h>
#include <boost/asio/use_future.hpp>
#include <boost/json/parse.hpp>

#include <algorithm>
#include <mutex>

namespace corvella::peer {
namespace {

namespace fs = std::filesystem;
using namespace corvella::ssh::testing;
using corvella::testing::complete_lines;
using corvella::testing::eventually;

class MboxCommands : public DialTest {
 protected:
  void SetUp() override {
    DialTest::SetUp();
    ASSERT_TRUE(lock.held());
    home = account_home();
    ASSERT_FALSE(home.empty());
    ssh_aside.emplace(home, ".ssh");
    corvella_aside.emplace(home, ".corvella");
    server.emplace(SshdOptions{.authorized_keys_file = ".ssh/authorized_keys"});
    trust(*server);
    servers.reach.dial = options_;
    servers.reach.server_params =
        [this](std::string_view id) -> std::expected<config::ConnectParams, std::string> {
      if (id != "srv") return std::unexpected(std::string("server not found"));
      return params_for(*server);
    };
    servers.owed = std::make_shared<OwedCleanups>(dir_ / "peers-cleanup.json");
  }
  void TearDown() override {
    server.reset();
    corvella_aside.reset();
    ssh_aside.reset();
    DialTest::TearDown();
  }

  std::expected<std::string, std::string> verb(const std::string& link, const std::string& args) {
    return rt_.run(mbox_command(servers, "srv", link, args));
  }
  // A one-time key pair made for the test: its path and its base64 word.
  std::pair<fs::path, std::string> new_key(const std::string& name) {
    const fs::path key = dir_ / name;
    EXPECT_TRUE(sh("ssh-keygen -q -t ed25519 -N '' -C x -f " + key.string()));
    const std::string pub = read_text(key.string() + ".pub");
    const auto a = pub.find(' ') + 1;
    return {key, pub.substr(a, pub.find(' ', a) - a)};
  }
  // The box of link L1 with a guest's key let in: the key's path and word.
  std::pair<fs::path, std::string> box_with_guest() {
    EXPECT_EQ(verb("L1", "init 4000000000"), "OK\n");
    auto key = new_key("guest");
    EXPECT_EQ(verb("L1", "authorize guest ssh-ed25519 " + key.second), "OK\n");
    return key;
  }
  // OpenSSH's client with only the given key, asking for `words`: its
  // output and its exit status (255: the server let it not in).
  std::string ssh_as(const fs::path& key, const std::string& words, const std::string& input = "") {
    const fs::path in = dir_ / "ssh-in";
    write_text(in, input);
    return sh_out("ssh -F /dev/null -i " + key.string() +
                  " -o IdentitiesOnly=yes -o BatchMode=yes -o StrictHostKeyChecking=no"
                  " -o UserKnownHostsFile=/dev/null -o LogLevel=QUIET -p " +
                  std::to_string(server->port()) + " " + kTestUser + "@127.0.0.1 '" + words + "' <" +
                  in.string() + " 2>/dev/null; echo \"status $?\"");
  }
  std::expected<ssh::SharedConnection, std::string> host_login() { return dial(params_for(*server)); }
  // An invite's mailbox on the server, and the code's part a joining PC uses.
  Invite open_invite(const std::string& link) {
    EXPECT_EQ(verb(link, "init 4000000000"), "OK\n");
    auto [invite_key, invite_pub] = new_key("invite-" + link);
    EXPECT_EQ(verb(link, "authorize invite ssh-ed25519 " + invite_pub), "OK\n");
    Invite inv;
    inv.l = link;
    inv.a = "127.0.0.1";
    inv.p = server->port();
    inv.u = kTestUser;
    inv.hk = {"SHA256:another", server->fingerprint()};
    inv.k = read_text(invite_key);
    return inv;
  }

  AccountHomeLock lock;
  fs::path home;
  std::optional<AccountFolderAside> ssh_aside;
  std::optional<AccountFolderAside> corvella_aside;
  std::optional<Sshd> server;
  MailboxServers servers;
};

TEST_F(MboxCommands, AnInviteKeyPutsItsOneLetterAndTheGuestKeyTakesOverTheLink) {
  ASSERT_EQ(verb("L1", "init 4000000000"), "OK\n");
  EXPECT_EQ(read_text(home / ".corvella/mbox.sh"), std::string(mbox_script()));
  auto [invite, invite_pub] = new_key("invite");
  auto [guest, guest_pub] = new_key("guest");
  ASSERT_EQ(verb("L1", "authorize invite ssh-ed25519 " + invite_pub), "OK\n");
  EXPECT_EQ(ssh_as(invite, "put h", "{\"k\":\"join\"}"), "OK 000000000001\nstatus 0\n");
  EXPECT_EQ(ssh_as(invite, "put h", "{}"), "E invite already used\nstatus 1\n");
  // A shell is never reached: the words only pick a verb.
  EXPECT_EQ(ssh_as(invite, "cat /etc/passwd"), "E unknown verb\nstatus 1\n");
  ASSERT_EQ(verb("L1", "authorize guest ssh-ed25519 " + guest_pub), "OK\n");
  EXPECT_EQ(ssh_as(invite, "version"), "status 255\n");
  EXPECT_EQ(ssh_as(guest, "put g", "{}"), "E not allowed\nstatus 1\n");
  EXPECT_EQ(ssh_as(guest, "put h", "{\"n\":1}"), "OK 000000000002\nstatus 0\n");
  EXPECT_EQ(ssh_as(guest, "leave"), "OK\nstatus 0\n");
  EXPECT_EQ(ssh_as(guest, "version"), "status 255\n");
  EXPECT_FALSE(fs::exists(home / ".corvella/mailbox/L1"));
}

TEST_F(MboxCommands, TheScriptsRefusalIsAServerMailboxErrorWithItsReason) {
  EXPECT_EQ(verb("L9", "put g").error(), "peer.err.serverMbox|no such link");
  EXPECT_EQ(verb("L.9", "init 5").error(), "peer.err.serverMbox|bad link");
  EXPECT_EQ(verb("L9", "authorize guest ssh-rsa AAAA").error(), "peer.err.serverMbox|bad key type");
  EXPECT_EQ(rt_.run(mbox_command(servers, "gone", "L9", "init 5")).error(), "server not found");
}

// The host's command lines are read by its login shell on the server: a
// link id or a letter's name made to run a command there stays one word,
// which the script refuses or skips.
TEST_F(MboxCommands, AHostileLinkIdOrNameRunsNothingOnTheServer) {
  const fs::path pwned = home / "pwned";
  fs::remove(pwned);
  const std::string hostile = "x;touch${IFS}$HOME/pwned;";
  EXPECT_EQ(verb(hostile, "init 5").error(), "peer.err.serverMbox|bad link");
  EXPECT_EQ(verb("L1", "init 5;touch${IFS}$HOME/pwned"), "OK\n");

  auto connection = host_login();
  ASSERT_TRUE(connection) << connection.error();
  const std::deque<std::string> names{"000000000001;touch${IFS}$HOME/pwned"};
  const auto run = [&](const std::string& command) {
    auto out = rt_.run(ssh_exec_channel(*connection, command, "", kMboxVerbLimit));
    return out ? *out : "failed: " + out.error();
  };
  const auto verbs = mailbox_verbs(LinkCfg{.linkId = hostile, .role = "host"});
  for (const auto& command : {verbs.watch, verbs.put, mailbox_ack_command(verbs, names, 1)})
    EXPECT_EQ(run(command), "E bad link\n") << command;
  EXPECT_EQ(run(mailbox_ack_command(mailbox_verbs(LinkCfg{.linkId = "L1", .role = "host"}), names, 1)),
            "OK\n");
  EXPECT_FALSE(fs::exists(pwned));
  fs::remove(pwned);
}

TEST_F(MboxCommands, OwedRemovesOfThisServerAreDoneFirstAndForgottenOnceDone) {
  ASSERT_EQ(verb("L2", "init 4000000000"), "OK\n");
  servers.owed->add("srv", "L2");
  servers.owed->add("other", "L3");
  servers.owed->add("srv", "L-4");
  ASSERT_EQ(verb("L5", "init 4000000000"), "OK\n");
  EXPECT_FALSE(fs::exists(home / ".corvella/mailbox/L2"));
  EXPECT_EQ(servers.owed->read(), (std::vector<Owed>{{"other", "L3"}, {"srv", "L-4"}}));
}

TEST_F(MboxCommands, AnExecChannelKeepsAboutSixtyFourKibibytesAndEndsAtItsLimit) {
  auto connection = host_login();
  ASSERT_TRUE(connection) << connection.error();
  auto big =
      rt_.run(ssh_exec_channel(*connection, "head -c 300000 /dev/zero | tr '\\0' x", "", kMboxVerbLimit));
  ASSERT_TRUE(big) << big.error();
  EXPECT_GE(big->size(), 65536u);
  EXPECT_LT(big->size(), 300000u);
  auto echoed = rt_.run(ssh_exec_channel(*connection, "cat", "ab\xff", kMboxVerbLimit));
  EXPECT_EQ(echoed, "ab\xef\xbf\xbd");
  // A command that never ends by itself, yet ends once its channel is gone.
  auto silent =
      rt_.run(ssh_exec_channel(*connection, "while sleep 1; do echo; done", "", std::chrono::seconds(1)));
  EXPECT_EQ(silent.error(), "peer.err.serverMbox|no answer within 1 s");
}

TEST_F(MboxCommands, AnUploadAnsweredWithAnythingButOkFails) {
  auto connection = host_login();
  ASSERT_TRUE(connection) << connection.error();
  // A file where the folder should be makes the upload's mkdir fail.
  write_text(home / ".corvella", "not a folder");
  auto installed = rt_.run(mbox_install(*connection));
  ASSERT_FALSE(installed);
  EXPECT_TRUE(installed.error().starts_with("peer.err.mboxInstall|")) << installed.error();
}

TEST(MboxPutLimit, GrowsAMinuteForEveryWholeEightMebibytes) {
  EXPECT_EQ(mbox_put_limit(0), std::chrono::seconds(120));
  EXPECT_EQ(mbox_put_limit(8'388'607), std::chrono::seconds(120));
  EXPECT_EQ(mbox_put_limit(8'388'608), std::chrono::seconds(180));
  EXPECT_EQ(mbox_put_limit(20'000'000), std::chrono::seconds(240));
  EXPECT_EQ(mbox_put_limit(75'497'472), std::chrono::seconds(660));
}

TEST_F(MboxCommands, APutStoresTheLetterAsSortedJsonAndPassesOnTheScriptsRefusal) {
  ASSERT_EQ(verb("L1", "init 4000000000"), "OK\n");
  auto connection = host_login();
  ASSERT_TRUE(connection) << connection.error();
  const std::string put = mbox_host_command("L1", "put g");
  auto letter = boost::json::parse(R"({"k":"presence","id":"abc","a":"x\ny"})");
  auto done = rt_.run(mbox_put(*connection, put, letter));
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(read_text(home / ".corvella/mailbox/L1/g/000000000001.l"),
            R"({"a":"x\ny","id":"abc","k":"presence"})");
  // The letter's text is one byte over the script's limit once its quotes are counted.
  const boost::json::value big(std::string(75'497'471, 'x'));
  EXPECT_EQ(rt_.run(mbox_put(*connection, put, big)).error(), "peer.err.mbox|letter too large");
  EXPECT_FALSE(fs::exists(home / ".corvella/mailbox/L1/g/000000000002.l"));
  EXPECT_EQ(rt_.run(mbox_put(*connection, mbox_host_command("L1", "put h"), letter)).error(),
            "peer.err.mbox|not allowed");
}

// A host's mailbox run with the guest played by OpenSSH's client: letters
// both ways, acknowledgements, and the end when the link's box goes.
TEST_F(MboxCommands, AHostRunCarriesLettersBothWaysAndEndsWhenTheLinkIsRemoved) {
  auto [guest, guest_pub] = box_with_guest();
  EXPECT_EQ(ssh_as(guest, "put h", R"({"k":"rep","id":"early","rid":"r1","rep":{"ok":true}})"),
            "OK 000000000001\nstatus 0\n");

  auto coord = std::make_shared<coord::CoordState>();
  auto state = std::make_shared<PeerState>(
      PeerDeps{.coord = coord, .io = rt_.executor(), .peers_file = dir_ / "p.json"});
  LinkCfg cfg{.linkId = "L1", .role = "host", .state = "linked", .name = "Guest PC", .serverId = "srv"};
  auto [outbox_tx, outbox_rx] = make_queue<Letter>();
  auto [stop_tx, stop_rx] = make_stop_signal();
  state->links.with([&](auto& t) { t.insert_or_assign("L1", new_link_entry(cfg)); });
  common::AnswerSlot<boost::json::value> answer(rt_.executor());
  state->pendingRequests.with([&](auto& p) { p.emplace("r1", PendingRequest{"L1", answer}); });

  std::deque<Letter> retry{boost::json::parse(R"({"k":"bye-not","id":"queued"})")};
  auto connection = rt_.run(mailbox_host_connect(servers, cfg));
  ASSERT_TRUE(connection) << connection.error();
  auto run =
      boost::asio::co_spawn(rt_.executor(), mailbox_loop(state, cfg, *connection, outbox_rx, retry, stop_rx),
                            boost::asio::use_future);
  // The letter waiting in the box completes the request that waited for it.
  auto got = rt_.run(answer.wait_for(std::chrono::minutes(1), [] { return false; }));
  ASSERT_TRUE(got);
  EXPECT_EQ(json::to_string(*got), R"({"ok":true})");
  EXPECT_TRUE(
      eventually([&] { return state->links.with([](auto& t) { return t.at("L1").status == "online"; }); }));
  const fs::path h = home / ".corvella/mailbox/L1/h";
  EXPECT_TRUE(eventually([&] { return fs::is_empty(h); })) << "the letter was acknowledged";
  ASSERT_TRUE(outbox_tx.send(boost::json::parse(R"({"k":"presence","id":"p1","panes":[]})")));
  const fs::path g = home / ".corvella/mailbox/L1/g";
  EXPECT_TRUE(eventually([&] { return fs::exists(g / "000000000002.l"); }));
  EXPECT_EQ(read_text(g / "000000000001.l"), R"({"id":"queued","k":"bye-not"})");
  EXPECT_EQ(read_text(g / "000000000002.l"), R"({"id":"p1","k":"presence","panes":[]})");
  EXPECT_TRUE(retry.empty());

  ASSERT_EQ(verb("L1", "remove"), "OK\n");
  ASSERT_EQ(run.wait_for(corvella::testing::kPatience), std::future_status::ready);
  auto result = run.get();
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, MailboxEnd::link_gone);
  state->stop_all();
}

TEST_F(MboxCommands, AStoppedRunEndsWithoutErrorAndAFailedPutKeepsItsLetter) {
  ASSERT_EQ(verb("L1", "init 4000000000"), "OK\n");
  auto state = std::make_shared<PeerState>(PeerDeps{.io = rt_.executor(), .peers_file = dir_ / "p.json"});
  LinkCfg cfg{.linkId = "L1", .role = "host", .state = "linked", .serverId = "srv"};
  state->links.with([&](auto& t) { t.insert_or_assign("L1", new_link_entry(cfg)); });
  {
    auto [outbox_tx, outbox_rx] = make_queue<Letter>();
    auto [stop_tx, stop_rx] = make_stop_signal();
    std::deque<Letter> retry;
    auto connection = rt_.run(mailbox_host_connect(servers, cfg));
    ASSERT_TRUE(connection) << connection.error();
    auto run = boost::asio::co_spawn(rt_.executor(),
                                     mailbox_loop(state, cfg, *connection, outbox_rx, retry, stop_rx),
                                     boost::asio::use_future);
    EXPECT_TRUE(
        eventually([&] { return state->links.with([](auto& t) { return t.at("L1").status == "online"; }); }));
    stop_tx.raise();
    ASSERT_EQ(run.wait_for(corvella::testing::kPatience), std::future_status::ready);
    EXPECT_EQ(run.get(), MailboxResult(MailboxEnd::ended));
  }
  {
    // A box that refuses the put: the letter waits in the retry queue.
    write_text(home / ".corvella/mailbox/L1/g.seq", "");
    fs::remove_all(home / ".corvella/mailbox/L1/g");
    auto [outbox_tx, outbox_rx] = make_queue<Letter>();
    auto [stop_tx, stop_rx] = make_stop_signal();
    std::deque<Letter> retry;
    auto connection = rt_.run(mailbox_host_connect(servers, cfg));
    ASSERT_TRUE(connection) << connection.error();
    ASSERT_TRUE(outbox_tx.send(boost::json::parse(R"({"id":"x"})")));
    auto result = rt_.run(mailbox_loop(state, cfg, *connection, outbox_rx, retry, stop_rx));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "peer.err.mbox|no such link");
    ASSERT_EQ(retry.size(), 1u);
    EXPECT_EQ(json::to_string(retry.front()), R"({"id":"x"})");
  }
  state->stop_all();
}

// The run's reading of watch lines, with the uploaded script swapped for
// one that prints chosen lines, then beats like the real one until its
// client is gone (or ends after an "E" line), notes how many names each
// ack it is asked for carries, and notes for each put whether an ack was
// still waiting for its answer then.
class MboxWatchLines : public MboxCommands {
 protected:
  MailboxResult run_with_watch(const std::string& watch_lines,
                               const std::function<bool()>& until_this = nullptr) {
    auto state = std::make_shared<PeerState>(PeerDeps{.io = rt_.executor(), .peers_file = dir_ / "p.json"});
    const LinkCfg cfg{.linkId = "L1", .role = "host", .state = "linked", .serverId = "srv"};
    state->links.with([&](auto& t) { t.insert_or_assign("L1", new_link_entry(cfg)); });
    auto connection = rt_.run(mailbox_host_connect(servers, cfg));
    if (!connection) return std::unexpected("connect: " + connection.error());
    write_text(home / ".corvella/lines", watch_lines);
    write_text(home / ".corvella" / marker(), "");
    write_text(
        home / ".corvella/mbox.sh",
        "case $3 in\n"
        "  watch) cat ~/.corvella/lines; grep -q '^E ' ~/.corvella/lines || " +
            then_ +
            " ;;\n"
            "  ack) " +
            ack_ +
            " ;;\n"
            "  put) cat >/dev/null; if [ -e ~/.corvella/ack-waiting ]; then echo during; else echo after; fi "
            ">>~/.corvella/puts; echo OK ;;\n"
            "esac\n");
    auto [outbox_tx, outbox_rx] = make_queue<Letter>();
    outbox_ = &outbox_tx;
    auto [stop_tx, stop_rx] = make_stop_signal();
    std::deque<Letter> retry;
    auto run = boost::asio::co_spawn(rt_.executor(),
                                     mailbox_loop(state, cfg, *connection, outbox_rx, retry, stop_rx),
                                     boost::asio::use_future);
    if (until_this) {
      EXPECT_TRUE(eventually(until_this));
      stop_tx.raise();
    }
    // Beyond the silence a run allows.
    EXPECT_EQ(run.wait_for(corvella::testing::kPatience + std::chrono::seconds(45)),
              std::future_status::ready);
    auto result = run.get();
    outbox_ = nullptr;
    state->stop_all();
    return result;
  }
  // How many names each ack carried, as the scripted ack noted them; one it
  // is still noting is not read yet.
  std::vector<std::string> acks() const { return complete_lines(home / ".corvella/acks"); }

  // What the scripted watch does after its lines: beat until its client is gone.
  std::string then_ = "while echo H; do sleep 1; done";
  // What the scripted ack does with the names after the script's own words.
  std::string ack_ = "shift 4; echo $# >>~/.corvella/acks; echo OK";
  // The run's outbox while it runs.
  const QueueSender<Letter>* outbox_ = nullptr;
  // A file of this test's alone, made in the scripted folder beside the
  // lines: what the account's own folder holds once it is put back (a
  // folder a killed run left there, with lines of its own) cannot stand in
  // for it.
  std::string marker() const { return "test-" + dir_.filename().string(); }
};

TEST_F(MboxWatchLines, UnreadableLettersAreAcknowledgedAndManyGoInBatchesOfAThousand) {
  std::string lines = "V 1\nL 000000000001 {broken\nL 000000000002\nH\n";
  for (int i = 3; i <= 2500; ++i)
    lines += "L " + std::to_string(i) + " {\"k\":\"x\",\"id\":\"" + std::to_string(i) + "\"}\n";
  auto result = run_with_watch(lines, [&] {
    return acks() == std::vector<std::string>{"1000", "1000", "500"};
  });
  EXPECT_EQ(result, MailboxResult(MailboxEnd::ended))
      << (result ? "" : result.error()) << ::testing::PrintToString(acks());
}

TEST_F(MboxWatchLines, AnErrorLineEndsTheRunAsLinkGoneOrAsAMailboxError) {
  EXPECT_EQ(run_with_watch("V 1\nE no such link\n"), MailboxResult(MailboxEnd::link_gone));
  EXPECT_EQ(run_with_watch("E link removed\n"), MailboxResult(MailboxEnd::link_gone));
  EXPECT_EQ(run_with_watch("V 1\nE invite expired\n"),
            MailboxResult(std::unexpected(std::string("peer.err.mbox|invite expired"))));
}

TEST_F(MboxWatchLines, ALetterGoesOutWhileAnAcknowledgementIsStillUnanswered) {
  // The server holds the ack until the test lets it go. The hold ends at
  // once when the test's own file is gone, as it is once the test put the
  // account's own folder back, and any hold within a minute, so no script
  // outlives the test.
  ack_ =
      "trap 'rm -f ~/.corvella/ack-waiting; exit 1' HUP INT TERM; : >~/.corvella/ack-waiting; n=0; "
      "while [ ! -e ~/.corvella/release ] && [ -e ~/.corvella/" +
      marker() +
      " ] && [ $n -lt 600 ]; do "
      "sleep 0.1; n=$((n+1)); done; "
      "rm -f ~/.corvella/ack-waiting; echo OK";
  bool sent = false;
  const auto result = run_with_watch("V 1\nL 000000000001 {\"k\":\"x\",\"id\":\"a\"}\n", [&] {
    if (!sent && fs::exists(home / ".corvella/ack-waiting"))
      sent = outbox_->send(boost::json::parse(R"({"id":"b"})"));
    if (complete_lines(home / ".corvella/puts").empty()) return false;
    write_text(home / ".corvella/release", "");
    return true;
  });
  EXPECT_EQ(complete_lines(home / ".corvella/puts"), std::vector<std::string>{"during"});
  EXPECT_EQ(result, MailboxResult(MailboxEnd::ended)) << (result ? "" : result.error());
}

TEST_F(MboxWatchLines, AWatchThatFallsSilentEndsTheRun) {
  // Says nothing more, and ends once its channel's input closes with the run.
  then_ = "exec cat";
  EXPECT_EQ(run_with_watch("V 1\n"), MailboxResult(std::unexpected(std::string("peer.err.serverSilent"))));
}

}  // namespace
}  // namespace corvella::peer

namespace corvella::peer {
namespace {

TEST_F(MboxCommands, AnInviteOnTheServerMakesTheBoxAndLetsItsOneTimeKeyIn) {
  // The program's own known_hosts names the server, as after its first sign-in.
  const fs::path known = ssh::known_hosts_path();
  const bool had_known = fs::exists(known);
  ASSERT_TRUE(ssh::save_known_host(known, "127.0.0.1", server->port(), server->algorithm(), server->fingerprint()));
  auto coord = std::make_shared<coord::CoordState>();
  coord->panes.with([](auto& panes) {
    // A direction mark the other PC drops from the lead's name it is sent.
    panes["lead-1"] =
        coord::CoordPane{.sessionId = "lead-1", .name = "build\u202E", .kind = "ssh", .serverId = "srv"};
  });
  auto state = std::make_shared<PeerState>(PeerDeps{.coord = coord,
                                                    .io = rt_.executor(),
                                                    .blocking = rt_.executor(),
                                                    .peers_file = dir_ / "peers.json",
                                                    .delete_key = [](const std::string&) {}});
  auto answer = rt_.run(peer_invite_body(state, servers, {.serverId = "srv", .leadSid = "lead-1", .address = "  "}));
  std::vector<std::string> lead_names;
  state->links.with([&](auto& t) {
    for (const auto& [id, link] : t) lead_names.push_back(link.cfg.leadName);
  });
  state->stop_all();
  if (!had_known) fs::remove(known);
  ASSERT_TRUE(answer.has_value()) << answer.error();
  const auto& a = answer->as_object();
  EXPECT_FALSE(a.at("lanOnly").as_bool());
  EXPECT_EQ(a.at("address"), "127.0.0.1");
  auto invite = decode_invite(a.at("code").as_string());
  ASSERT_TRUE(invite.has_value()) << invite.error();
  EXPECT_EQ(invite->a, "127.0.0.1");
  EXPECT_EQ(invite->p, server->port());
  EXPECT_EQ(invite->u, kTestUser);
  EXPECT_EQ(invite->hk, std::vector<std::string>{server->fingerprint()});
  // The row names the lead as the other PC knows it, by what the code carries.
  EXPECT_EQ(invite->ld, "build\u27E8U+202E\u27E9");
  EXPECT_EQ(lead_names, std::vector<std::string>{"build\u27E8U+202E\u27E9"});
  EXPECT_TRUE(fs::is_directory(home / ".corvella/mailbox" / std::string(a.at("linkId").as_string())));

  // The joining PC's dial with the code's key and prints gets in, and the
  // forced command gives it its own link's box only.
  auto joined = rt_.run(peer_ssh_connect(rt_.executor(), PeerDial{invite->a, invite->p, invite->u, invite->k, invite->hk}));
  ASSERT_TRUE(joined.has_value()) << joined.error();
}

}  // namespace
}  // namespace corvella::peer

namespace corvella::peer {
namespace {

// A guest's run on the mailbox probes the host's LAN now and then, and
// gives way to the LAN as soon as the host answers there.
TEST_F(MboxCommands, AGuestRunEndsWhenTheHostAnswersOnTheLan) {
  auto [guest, guest_pub] = box_with_guest();

  // The host's side: its link and LAN server in this process.
  auto host = std::make_shared<PeerState>(PeerDeps{.io = rt_.executor(), .peers_file = dir_ / "host.json"});
  LinkCfg host_cfg{.linkId = "L1", .role = "host", .state = "linked", .serverId = "srv"};
  host_cfg.guestPub = "ssh-ed25519 " + guest_pub;
  host->links.with([&](auto& t) { t.insert_or_assign("L1", new_link_entry(host_cfg)); });
  auto lan = LanServer::create(rt_.executor(), LanSettings{.bind_address = "127.0.0.1", .port = 0});
  rt_.run(lan->listen(host));
  const LanInfo info = *host->lanInfo.copy();

  auto state = std::make_shared<PeerState>(PeerDeps{.io = rt_.executor(), .peers_file = dir_ / "guest.json"});
  LinkCfg cfg{.linkId = "L1", .role = "guest", .state = "linked", .addr = "127.0.0.1", .port = server->port(),
              .user = kTestUser};
  cfg.hostFps = {server->fingerprint()};
  cfg.lanAddr = "127.0.0.1";
  cfg.lanPort = info.port;
  cfg.lanFp = info.fp;
  state->links.with([&](auto& t) { t.insert_or_assign("L1", new_link_entry(cfg)); });
  ASSERT_TRUE(save_link_key("L1", read_text(guest)).has_value());
  auto connection =
      rt_.run(peer_ssh_connect(rt_.executor(), PeerDial{cfg.addr, cfg.port, cfg.user, read_text(guest), cfg.hostFps}));
  ASSERT_TRUE(connection) << connection.error();
  auto [outbox_tx, outbox_rx] = make_queue<Letter>();
  auto [stop_tx, stop_rx] = make_stop_signal();
  std::deque<Letter> retry;
  auto run = rt_.run(mailbox_loop(state, cfg, *connection, outbox_rx, retry, stop_rx));
  delete_link_key("L1");
  lan->stop();
  host->stop_all();
  state->stop_all();
  EXPECT_EQ(run, MailboxResult(MailboxEnd::lan_back));
}

// Letters that reach a host's box on the real server in every shape a
// fault leaves them: refused by the server, edited on disk, sent again by
// a later watch after their acknowledgement was lost. What the guest put
// and had accepted is taken once; nothing else is taken at all.
TEST_F(MboxCommands, EachAcceptedLetterIsTakenOnceAndNothingElseIsTaken) {
  auto [guest, guest_pub] = box_with_guest();
  const fs::path box = home / ".corvella/mailbox/L1/h";
  auto edit = [&](const std::string& name, const std::string& text) {
    write_text(box / name, text);
    sh("chown " + std::string(kTestUser) + " " + (box / name).string());
  };

  struct Served {
    std::mutex mu;
    std::vector<std::string> ids;
  };
  auto served = std::make_shared<Served>();
  auto state = std::make_shared<PeerState>(PeerDeps{
      .io = rt_.executor(),
      .peers_file = dir_ / "p.json",
      .handle_request = [served](std::shared_ptr<PeerState>, std::string, Letter letter)
          -> boost::asio::awaitable<boost::json::value> {
        std::lock_guard lock(served->mu);
        served->ids.emplace_back(letter.at("id").as_string());
        co_return boost::json::object{{"ok", true}};
      },
      .delete_key = [](const std::string&) {}});
  LinkCfg cfg{.linkId = "L1", .role = "host", .state = "linked", .serverId = "srv"};
  LinkCfg other{.linkId = "L2", .role = "host", .state = "linked", .serverId = "srv"};
  state->links.with([&](auto& t) {
    t.insert_or_assign("L1", new_link_entry(cfg));
    t.insert_or_assign("L2", new_link_entry(other));
  });
  // A request of this PC on the other link, whose rid the edited letter names.
  common::AnswerSlot<boost::json::value> other_answer(rt_.executor());
  state->pendingRequests.with([&](auto& p) { p.emplace("r-other", PendingRequest{"L2", other_answer}); });

  EXPECT_EQ(ssh_as(guest, "put h", R"({"k":"req","id":"q1","rid":"a1","req":{}})"), "OK 000000000001\nstatus 0\n");
  EXPECT_EQ(ssh_as(guest, "put h", R"({"k":"req","id":"q2","rid":"a2","req":{}})"), "OK 000000000002\nstatus 0\n");
  EXPECT_EQ(ssh_as(guest, "put g", R"({"k":"req","id":"refused","rid":"a0","req":{}})"), "E not allowed\nstatus 1\n");
  EXPECT_EQ(ssh_as(guest, "put h", R"({"k":"req","id":"q3","rid":"a3","req":{}})"), "OK 000000000003\nstatus 0\n");
  EXPECT_EQ(ssh_as(guest, "put h", R"({"k":"note","id":"n4"})"), "OK 000000000004\nstatus 0\n");
  const std::string q1 = read_text(box / "000000000001.l");
  edit("000000000003.l", R"({"k":"req","id":"q3","rid":"a3","req":)");
  edit("000000000004.l", R"({"k":"rep","id":"e4","rid":"r-other","rep":{"ok":true}})");

  auto run_until_box_empty = [&](const std::vector<std::string>& want) {
    auto [outbox_tx, outbox_rx] = make_queue<Letter>();
    auto [stop_tx, stop_rx] = make_stop_signal();
    std::deque<Letter> retry;
    auto connection = rt_.run(mailbox_host_connect(servers, cfg));
    ASSERT_TRUE(connection) << connection.error();
    auto run = boost::asio::co_spawn(rt_.executor(), mailbox_loop(state, cfg, *connection, outbox_rx, retry, stop_rx),
                                     boost::asio::use_future);
    EXPECT_TRUE(eventually([&] {
      std::lock_guard lock(served->mu);
      return fs::is_empty(box) && served->ids.size() >= want.size();
    }));
    stop_tx.raise();
    ASSERT_EQ(run.wait_for(corvella::testing::kPatience), std::future_status::ready);
    EXPECT_EQ(run.get(), MailboxResult(MailboxEnd::ended));
    std::lock_guard lock(served->mu);
    auto ids = served->ids;
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, want);
  };
  run_until_box_empty({"q1", "q2"});

  // The first letter's acknowledgement was lost: the next watch sends it again, beside a new one.
  edit("000000000001.l", q1);
  EXPECT_EQ(ssh_as(guest, "put h", R"({"k":"req","id":"q5","rid":"a5","req":{}})"), "OK 000000000005\nstatus 0\n");
  run_until_box_empty({"q1", "q2", "q5"});

  // Taken in: the readable letters the server accepted, each once; the
  // answer naming another link's request was refused and that request still waits.
  EXPECT_EQ(state->links.with([](auto& t) { return t.at("L1").recentIds; }),
            (std::deque<std::string>{"q1", "q2", "e4", "q5"}));
  EXPECT_TRUE(state->pendingRequests.with([](auto& p) { return p.contains("r-other"); }));
  state->stop_all();
}

// The letters of a box, by file name.
std::vector<std::string> box_letters(const fs::path& box) {
  std::vector<std::string> out;
  if (!fs::exists(box)) return out;
  std::vector<fs::path> names;
  for (const auto& e : fs::directory_iterator(box)) names.push_back(e.path());
  std::sort(names.begin(), names.end());
  for (const auto& n : names) out.push_back(read_text(n));
  return out;
}

TEST_F(MboxCommands, AJoinPutsItsLetterWithTheInviteKeyAndTakesTheAnswerFromItsBox) {
  Invite inv = open_invite("J1");
  const Instant deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  const boost::json::value letter = boost::json::parse(R"({"k":"join","pc":"Laptop"})");
  auto pending = boost::asio::co_spawn(rt_.executor(), join_over_mailbox(rt_.executor(), inv, letter, deadline),
                                       boost::asio::use_future);
  // The script writes the letter's file after naming it: wait for its whole text.
  EXPECT_TRUE(eventually([&] {
    return box_letters(home / ".corvella/mailbox/J1/h") == std::vector<std::string>{R"({"k":"join","pc":"Laptop"})"};
  }));

  auto host = host_login();
  ASSERT_TRUE(host) << host.error();
  const std::string put = mbox_host_command("J1", "put g");
  // A letter of another kind is passed over, and stays in the box.
  ASSERT_TRUE(rt_.run(mbox_put(*host, put, boost::json::parse(R"({"k":"presence"})"))));
  ASSERT_TRUE(rt_.run(mbox_put(*host, put, boost::json::parse(R"({"k":"welcome","helper":"Scout"})"))));
  auto answer = pending.get();
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->at("helper"), "Scout");
  EXPECT_EQ(box_letters(home / ".corvella/mailbox/J1/g"), std::vector<std::string>{R"({"k":"presence"})"});

  // The invite key had its one letter.
  EXPECT_EQ(rt_.run(join_over_mailbox(rt_.executor(), inv, letter, deadline)).error(), "peer.err.inviteUsed");
}

TEST_F(MboxCommands, AJoinWhoseMailboxGoesAwayEndsWithTheServersReason) {
  Invite inv = open_invite("J2");
  const Instant deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  auto pending = boost::asio::co_spawn(
      rt_.executor(), join_over_mailbox(rt_.executor(), inv, boost::json::parse(R"({"k":"join"})"), deadline),
      boost::asio::use_future);
  ASSERT_TRUE(eventually([&] { return box_letters(home / ".corvella/mailbox/J2/h") == std::vector<std::string>{R"({"k":"join"})"}; }));
  ASSERT_EQ(verb("J2", "remove"), "OK\n");
  auto answer = pending.get();
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "peer.err.serverMbox|link removed");

  // A server that shows none of the invite's prints is never asked.
  inv.hk = {"SHA256:another"};
  auto refused = rt_.run(join_over_mailbox(rt_.executor(), inv, boost::json::parse(R"({"k":"join"})"), deadline));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("peer.err.hostKeyChanged")) << refused.error();
}

}  // namespace
}  // namespace corvella::peer
