// This PC's LAN server against our own dial and OpenSSH's client on the
// loopback: which keys log in, which peers are served, and the letters a
// logged-in guest's channel carries both ways.

#include "peer/transport/lan_server.hpp"

#include "common/sorted_json.hpp"
#include "peer/keys.hpp"
#include "peer/recording_events.hpp"
#include "peer/transport/letters.hpp"
#include "peer/transport/peer_client.hpp"
#include "ssh/peers.hpp"
#include "ssh/runtime.hpp"
#include "support/patience.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <algorithm>
#include <atomic>
#include <fstream>
#include <random>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/json/parse.hpp>

namespace corvella::peer {
namespace {

namespace fs = std::filesystem;
using namespace corvella::ssh::testing;
using corvella::testing::eventually;
using corvella::testing::TempDir;
using testing::RecordingEvents;

// A fresh Ed25519 pair from ssh-keygen: private text and public line.
struct TestKey {
  std::string private_text;
  std::string public_line;
  std::string word() const { return parse_ssh_public_key(public_line)->base64; }
};
TestKey make_key(const fs::path& dir, const std::string& name, const std::string& type = "ed25519") {
  const fs::path key = dir / name;
  EXPECT_TRUE(sh("ssh-keygen -q -t " + type + " -N '' -C " + name + " -f " + key.string()));
  return {read_text(key), read_text(key.string() + ".pub")};
}

// A connection to the server from the loopback address `from` (127.0.0.x).
int connect_from(const char* from, std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in me{};
  me.sin_family = AF_INET;
  ::inet_pton(AF_INET, from, &me.sin_addr);
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&me), sizeof me), 0) << from;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  return fd;
}

// A plain TCP connection to the loopback at `port`.
int connect_loopback(std::uint16_t port) { return connect_from("127.0.0.1", port); }

// Reads until the server closes; what it sent before that.
std::string read_to_end(int fd) {
  std::string got;
  char buf[4096];
  timeval t{60, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  return got;
}

LinkCfg host_link(const std::string& id, const std::string& link_state) {
  LinkCfg cfg;
  cfg.linkId = id;
  cfg.role = "host";
  cfg.state = link_state;
  cfg.name = "Guest PC";
  return cfg;
}

class LanServerTest : public ::testing::Test {
 protected:
  LanServerTest() : state(make_state()) {}
  ~LanServerTest() override {
    if (server) server->stop();
    state->stop_all();
    rt.stop();
  }

  // The peer state of one run of the program.
  std::shared_ptr<PeerState> make_state() {
    return std::make_shared<PeerState>(PeerDeps{
        .events = &events,
        .io = rt.executor(),
        .blocking = rt.executor(),
        .peers_file = dir.path() / "peers.json",
        .handle_request = [served = served](std::shared_ptr<PeerState>, std::string, Letter letter)
            -> boost::asio::awaitable<boost::json::value> {
          ++*served;
          co_return boost::json::object{{"ok", true}, {"echo", letter.at("req")}};
        },
        .delete_key = [](const std::string&) {}});
  }

  void put_link(const LinkCfg& cfg) {
    state->links.with([&](auto& t) { t.insert_or_assign(cfg.linkId, new_link_entry(cfg)); });
  }
  LanInfo start_server(LanSettings settings = {}) {
    settings.bind_address = "127.0.0.1";
    settings.port = 0;
    server = LanServer::create(rt.executor(), settings);
    rt.run(server->listen(state));
    auto info = state->lanInfo.copy();
    EXPECT_TRUE(info.has_value());
    return info.value_or(LanInfo{});
  }
  // The host link "linked" of the guest with `guest`'s key, and the server.
  LanInfo serve_linked_guest(const TestKey& guest, LanSettings settings = {}) {
    LinkCfg linked = host_link("linked", "linked");
    linked.guestPub = guest.public_line;
    put_link(linked);
    return start_server(settings);
  }
  // A logged-in guest's session channel on the server.
  std::pair<ssh::SharedConnection, ssh::Channel> open_channel(const LanInfo& info, const TestKey& guest) {
    auto connection = dial(info, guest.private_text);
    EXPECT_TRUE(connection.has_value()) << connection.error();
    if (!connection) return {};
    auto owner = (*connection)->owner();
    auto opened = rt.run((*connection)->run<ssh::Channel>(
        [owner](ssh::SessionOwner&) { return ssh::open_session_channel(owner); }));
    EXPECT_TRUE(opened.has_value()) << opened.error();
    if (!opened) return {};
    return {*connection, std::move(*opened)};
  }
  template <typename T>
  T on_strand(const ssh::SharedConnection& c, boost::asio::awaitable<T> job) {
    return rt.run(boost::asio::co_spawn(c->owner()->executor(), std::move(job), boost::asio::use_awaitable));
  }
  std::expected<ssh::SharedConnection, std::string> dial(const LanInfo& info, const std::string& key_text) {
    return rt.run(peer_ssh_connect(rt.executor(),
                                   PeerDial{"127.0.0.1", info.port, std::string(kLanUser), key_text, {info.fp}}));
  }
  Link link(const std::string& id) {
    return state->links.with([&](auto& t) { return t.at(id); });
  }

  TempDir dir;
  RecordingEvents events;
  std::shared_ptr<std::atomic<int>> served = std::make_shared<std::atomic<int>>(0);
  Runtime rt;
  std::shared_ptr<PeerState> state;
  std::shared_ptr<LanServer> server;
};

TEST_F(LanServerTest, KeysLogInOnlyForTheirOwnLinkAndInviteWhileItMayStillBeUsed) {
  const TestKey invite = make_key(dir.path(), "invite"), guest = make_key(dir.path(), "guest"),
                other = make_key(dir.path(), "other");
  const std::uint64_t until = 1'000'000;
  LinkCfg inviting = host_link("inviting", "inviting");
  inviting.until = until;
  inviting.invitePub = invite.public_line;
  LinkCfg linked = host_link("linked", "linked");
  linked.guestPub = "ssh-ed25519 " + guest.word() + " a comment after the key";
  linked.invitePub = other.public_line;  // an old invite key of a linked link
  LinkCfg as_guest = host_link("as-guest", "linked");
  as_guest.role = "guest";
  as_guest.guestPub = other.public_line;
  for (const auto& cfg : {inviting, linked, as_guest}) put_link(cfg);

  auto login = lan_auth_publickey(*state, invite.word(), until + 3600);
  ASSERT_TRUE(login.has_value());
  EXPECT_EQ(login->link_id, "inviting");
  EXPECT_TRUE(login->via_invite);
  EXPECT_FALSE(lan_auth_publickey(*state, invite.word(), until + 3601));

  login = lan_auth_publickey(*state, guest.word(), until * 100);
  ASSERT_TRUE(login.has_value());
  EXPECT_EQ(login->link_id, "linked");
  EXPECT_FALSE(login->via_invite);

  EXPECT_FALSE(lan_auth_publickey(*state, other.word(), 0)) << "a linked link's invite key or a guest role's key";
  EXPECT_FALSE(lan_auth_publickey(*state, "", 0));

  // Once a guest asked to join, the invite key logs in no more.
  state->links.with([](auto& t) { t.at("inviting").joinAsk = JoinAsk{"Laptop", "ssh-ed25519 AAAA"}; });
  EXPECT_FALSE(lan_auth_publickey(*state, invite.word(), until));
}

TEST_F(LanServerTest, OnlyPrivateLoopbackAndLinkLocalPeersAreServed) {
  for (const char* a : {"192.168.1.20", "172.16.0.1", "172.31.255.254", "10.1.2.3", "127.0.0.1", "169.254.0.5"})
    EXPECT_TRUE(lan_peer_allowed(boost::asio::ip::make_address_v4(a))) << a;
  for (const char* a : {"172.15.0.1", "172.32.0.1", "192.169.0.1", "100.64.0.1", "203.0.113.5", "8.8.8.8"})
    EXPECT_FALSE(lan_peer_allowed(boost::asio::ip::make_address_v4(a))) << a;
}

TEST_F(LanServerTest, OverlappingStartsMakeOneServerAndAnnounceItsPrint) {
  LanSettings settings;
  settings.bind_address = "127.0.0.1";
  settings.port = 0;
  server = LanServer::create(rt.executor(), settings);
  auto a = boost::asio::co_spawn(rt.executor(), server->listen(state), boost::asio::use_future);
  auto b = boost::asio::co_spawn(rt.executor(), server->listen(state), boost::asio::use_future);
  a.get();
  b.get();
  const auto info = state->lanInfo.copy();
  ASSERT_TRUE(info.has_value());
  EXPECT_TRUE(info->fp.starts_with("SHA256:"));
  EXPECT_EQ(info->fp.size(), 50u);
  // The print is that of the key file OpenSSH reads.
  const std::string pub = sh_out("ssh-keygen -l -E sha256 -f " + lan_host_key_path().string());
  EXPECT_NE(pub.find(info->fp), std::string::npos) << pub;
  rt.run(server->listen(state));
  EXPECT_EQ(state->lanInfo.copy()->port, info->port);
}

TEST_F(LanServerTest, RefusedKeysGetNoLoginFromOurDialOrOpenSsh) {
  const TestKey guest = make_key(dir.path(), "guest"), other = make_key(dir.path(), "other"),
                rsa = make_key(dir.path(), "rsa", "rsa");
  LinkCfg linked = host_link("linked", "linked");
  linked.guestPub = guest.public_line;
  put_link(linked);
  // The linked key signed into a certificate: refused, although its key is the guest's.
  ASSERT_TRUE(sh("ssh-keygen -q -t ed25519 -N '' -C ca -f " + (dir.path() / "ca").string()));
  ASSERT_TRUE(sh("ssh-keygen -q -s " + (dir.path() / "ca").string() + " -I cert -n corvella " +
                 (dir.path() / "guest.pub").string()));
  const LanInfo info = start_server();

  for (const auto* key : {&other, &rsa}) {
    auto r = dial(info, key->private_text);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "peer.err.keyRefused");
  }
  // OpenSSH's client, verbose: whether it logged in and what it offered.
  // A login runs a local command that ends the client, since this server
  // runs nothing.
  auto openssh = [&](const std::string& extra) {
    return sh_out("timeout 60 ssh -v -F /dev/null -o IdentitiesOnly=yes -o BatchMode=yes -o StrictHostKeyChecking=no"
                  " -o UserKnownHostsFile=/dev/null -o SessionType=none -o PermitLocalCommand=yes"
                  " -o 'LocalCommand=kill $PPID' " +
                  extra + " -p " + std::to_string(info.port) + " corvella@127.0.0.1 </dev/null 2>&1");
  };
  const std::string logged_in = "Authenticated to";
  EXPECT_EQ(openssh("-i " + (dir.path() / "other").string()).find(logged_in), std::string::npos);
  const std::string cert = openssh("-i " + (dir.path() / "guest").string() + " -o CertificateFile=" +
                                   (dir.path() / "guest-cert.pub").string() +
                                   " -o PubkeyAcceptedAlgorithms=ssh-ed25519-cert-v01@openssh.com");
  EXPECT_NE(cert.find("ED25519-CERT"), std::string::npos) << cert;
  EXPECT_EQ(cert.find(logged_in), std::string::npos) << cert;
  const std::string plain = openssh("-i " + (dir.path() / "guest").string());
  EXPECT_NE(plain.find(logged_in), std::string::npos) << plain;

  auto ok = dial(info, guest.private_text);
  EXPECT_TRUE(ok.has_value()) << ok.error();
}

// Reads the channel on its owner's strand until the text read holds `needle`.
boost::asio::awaitable<std::expected<std::string, std::string>> read_until(ssh::Channel& ch, std::string needle) {
  ssh::SessionOwner& owner = ch.owner();
  std::string got;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  char buf[4096];
  while (got.find(needle) == std::string::npos) {
    const int n = ssh_channel_read_nonblocking(ch.get(), buf, sizeof buf, 0);
    owner.after_call();
    if (n > 0) {
      owner.kick();
      got.append(buf, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 || ssh_channel_is_eof(ch.get()) || std::chrono::steady_clock::now() > deadline)
      co_return std::unexpected(got);
    co_await owner.wait_io(deadline);
  }
  co_return got;
}

TEST_F(LanServerTest, ALinkedGuestsChannelCarriesLettersBothWaysAndTheLinkShowsOnlineOverLan) {
  const TestKey guest = make_key(dir.path(), "guest");
  const LanInfo info = serve_linked_guest(guest);
  auto [connection, channel] = open_channel(info, guest);
  ASSERT_TRUE(channel);
  EXPECT_TRUE(eventually([&] { return link("linked").route == "lan" && link("linked").status == "online"; }));
  // The host's first heartbeat comes at once.
  auto beat = on_strand(connection, read_until(channel, "H\n"));
  EXPECT_TRUE(beat.has_value()) << (beat ? std::string() : beat.error());

  ASSERT_TRUE(send_letter(state, "linked", boost::json::parse(R"({"k":"note","id":"n1","text":"hello"})")).has_value());
  auto note = on_strand(connection, read_until(channel, "\"id\":\"n1\""));
  ASSERT_TRUE(note.has_value()) << (note ? std::string() : note.error());
  EXPECT_NE(note->find(R"(L {"id":"n1","k":"note","text":"hello"})" "\n"), std::string::npos) << *note;

  // A request from the guest is served and answered on the same channel.
  // Sent twice, as a retry after a lost answer would: served once.
  const std::string request = "L {\"k\":\"req\",\"id\":\"q1\",\"rid\":\"r1\",\"req\":{\"n\":5}}\n";
  auto wrote = on_strand(connection, ssh::write_all(channel, request + request));
  ASSERT_TRUE(wrote.has_value()) << wrote.error();
  auto answer = on_strand(connection, read_until(channel, "\"rid\":\"r1\""));
  ASSERT_TRUE(answer.has_value()) << (answer ? std::string() : answer.error());
  EXPECT_NE(answer->find(R"("echo":{"n":5})"), std::string::npos) << *answer;
  // A later letter's answer comes after the only answer to the repeated one.
  auto later = on_strand(connection, ssh::write_all(channel, "L {\"k\":\"req\",\"id\":\"q2\",\"rid\":\"r2\",\"req\":{}}\n"));
  ASSERT_TRUE(later.has_value()) << later.error();
  auto rest = on_strand(connection, read_until(channel, "\"rid\":\"r2\""));
  ASSERT_TRUE(rest.has_value()) << (rest ? std::string() : rest.error());
  EXPECT_EQ(rest->find("\"rid\":\"r1\""), std::string::npos) << *rest;

  // The guest goes: a LAN-only link shows offline with the LAN's own code.
  channel = ssh::Channel();
  connection.reset();
  EXPECT_TRUE(eventually([&] { return link("linked").route == "ssh"; }));
  EXPECT_EQ(link("linked").status, "offline");
  EXPECT_EQ(link("linked").error, "peer.err.lanLost");
}

TEST_F(LanServerTest, AGuestThatFallsSilentLosesItsChannel) {
  const TestKey guest = make_key(dir.path(), "guest");
  LanSettings settings;
  settings.lines = {.heartbeat = std::chrono::milliseconds(200), .presence = std::chrono::seconds(10),
                    .silence = std::chrono::milliseconds(1000)};
  const LanInfo info = serve_linked_guest(guest, settings);
  auto [connection, channel] = open_channel(info, guest);
  ASSERT_TRUE(channel);
  EXPECT_TRUE(eventually([&] { return link("linked").route == "lan"; }));
  // The guest's session stays up but no line comes on the channel.
  EXPECT_TRUE(eventually([&] { return link("linked").route == "ssh"; }));
  EXPECT_EQ(link("linked").status, "offline");
  EXPECT_EQ(link("linked").error, "peer.err.lanLost");
}

TEST_F(LanServerTest, ALetterCutOffMidLineIsNotHandledAndItsRetryIsHandledOnce) {
  const TestKey guest = make_key(dir.path(), "guest");
  const LanInfo info = serve_linked_guest(guest);
  const std::string request = "L {\"k\":\"req\",\"id\":\"cut1\",\"rid\":\"rc\",\"req\":{\"n\":7}}\n";
  {
    auto [connection, channel] = open_channel(info, guest);
    ASSERT_TRUE(channel);
    auto half = on_strand(connection, ssh::write_all(channel, request.substr(0, request.size() / 2)));
    ASSERT_TRUE(half.has_value()) << half.error();
    EXPECT_TRUE(eventually([&] { return link("linked").route == "lan"; }));
    // The guest's process dies: its connection goes without another byte.
    ssh::stop_connection(*connection);
  }
  EXPECT_TRUE(eventually([&] { return link("linked").route == "ssh"; }));
  EXPECT_EQ(served->load(), 0);

  // The retry on a new connection, sent twice over: served once.
  auto [connection, channel] = open_channel(info, guest);
  ASSERT_TRUE(channel);
  auto wrote = on_strand(connection, ssh::write_all(channel, request + request));
  ASSERT_TRUE(wrote.has_value()) << wrote.error();
  auto answer = on_strand(connection, read_until(channel, "\"rid\":\"rc\""));
  ASSERT_TRUE(answer.has_value()) << (answer ? std::string() : answer.error());
  // Lines are taken in order: once a later letter is answered, the repeat was seen too.
  auto later = on_strand(connection, ssh::write_all(channel, "L {\"k\":\"req\",\"id\":\"after\",\"rid\":\"ra\",\"req\":{}}\n"));
  ASSERT_TRUE(later.has_value()) << later.error();
  auto after = on_strand(connection, read_until(channel, "\"rid\":\"ra\""));
  ASSERT_TRUE(after.has_value()) << (after ? std::string() : after.error());
  EXPECT_EQ(served->load(), 2);
}

TEST_F(LanServerTest, TwoVeryLargeLettersCrossingOnTheChannelBothArrive) {
  const TestKey guest = make_key(dir.path(), "guest");
  const LanInfo info = serve_linked_guest(guest);
  auto [connection, channel] = open_channel(info, guest);
  ASSERT_TRUE(channel);
  EXPECT_TRUE(eventually([&] { return link("linked").route == "lan"; }));
  // Each side writes many times what the other's window holds before it
  // reads again; more only costs time on a loaded machine.
  const std::string pad(std::size_t{16} << 20, 'x');
  ASSERT_TRUE(send_letter(state, "linked", boost::json::object{{"k", "note"}, {"id", "down"}, {"pad", pad}}).has_value());
  auto [letters, waiting] = make_queue<Letter>();
  letters.send(boost::json::object{{"k", "req"}, {"id", "up"}, {"rid", "r-up"}, {"req", boost::json::object{}}, {"pad", pad}});
  auto arrived = std::make_shared<std::atomic<bool>>(false);
  LanLineHooks hooks;
  hooks.letter = [arrived, size = pad.size()](Letter letter) -> boost::asio::awaitable<void> {
    const auto& o = letter.as_object();
    if (o.contains("pad") && o.at("id") == "down" && o.at("pad").as_string().size() == size) *arrived = true;
    co_return;
  };
  auto [stop, stop_seen] = make_stop_signal();
  auto guest_side = boost::asio::co_spawn(connection->owner()->executor(),
                                          lan_line_loop(channel, waiting, stop_seen, std::move(hooks)),
                                          boost::asio::use_future);
  EXPECT_TRUE(eventually([&] { return arrived->load() && served->load() == 1; }))
      << "guest got the host's letter: " << arrived->load() << ", host served the guest's: " << served->load();
  // Two sides stuck writing would never see the stop: the connection ends under them.
  if (!arrived->load()) ssh::stop_connection(*connection);
  stop.raise();
  const LanLoopEnd end = guest_side.get();
  EXPECT_FALSE(end.reason.has_value()) << end.reason.value_or("");
}

TEST_F(LanServerTest, ConnectionsThatDoNotLogInAreClosed) {
  LanSettings settings;
  settings.login_limit = std::chrono::milliseconds(1000);
  settings.max_waiting_per_computer = 1;
  const LanInfo info = start_server(settings);
  const int waiting = connect_loopback(info.port);
  // This computer's one place for a connection not logged in is taken,
  // though others are free: the next is closed unanswered.
  EXPECT_TRUE(eventually([&] { return read_to_end(connect_loopback(info.port)).empty(); }));
  // The first says who it is, then is closed once its time to log in ran out.
  EXPECT_TRUE(read_to_end(waiting).starts_with("SSH-2.0-"));
}

// Whether the server closes the connection (within the minute), reading past what it sent.
bool closed_by_server(int fd) {
  char buf[4096];
  timeval t{60, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) {
  }
  return n == 0;
}

// What the server says first: its SSH version line.
std::string greeting(int fd) {
  std::string got;
  char c;
  timeval t{60, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
  while (got.size() < 8 && ::read(fd, &c, 1) == 1) got.push_back(c);
  return got;
}

TEST_F(LanServerTest, WithEveryPlaceTakenTheOldestWaitingOfTheComputerHoldingMostMakesRoom) {
  LanSettings settings;
  settings.login_limit = std::chrono::seconds(120);  // none is closed for its time in the test
  settings.max_waiting = 3;
  settings.max_waiting_per_computer = 2;
  const LanInfo info = start_server(settings);
  // Each is greeted before the next connects, so that they are accepted in this order.
  const int first_of_two = connect_from("127.0.0.2", info.port);
  ASSERT_EQ(greeting(first_of_two), "SSH-2.0-");
  const int alone = connect_from("127.0.0.3", info.port);
  ASSERT_EQ(greeting(alone), "SSH-2.0-");
  const int second_of_two = connect_from("127.0.0.2", info.port);
  ASSERT_EQ(greeting(second_of_two), "SSH-2.0-");
  // A computer over its own share is still refused.
  EXPECT_TRUE(closed_by_server(connect_from("127.0.0.2", info.port)));
  // The newcomer is served; the oldest of the computer holding two goes.
  const int newcomer = connect_from("127.0.0.4", info.port);
  EXPECT_EQ(greeting(newcomer), "SSH-2.0-");
  EXPECT_TRUE(closed_by_server(first_of_two));
  for (int fd : {alone, second_of_two, newcomer}) ::close(fd);
}

// A program quit right after a guest's connection leaves its side of that
// connection in TIME-WAIT for a minute; started again in that minute it
// must still listen on its port, where LAN-only guests look for it.
// A port on 127.0.0.1 free now and below the range the kernel hands out to
// outgoing connections. A port from that range left in TIME-WAIT may be
// handed to another program's connection as its local port meanwhile (the
// pair of addresses differs), and a server started again then rightly
// moves elsewhere.
std::uint16_t free_port_below_outgoing_range() {
  int low = 32768;
  std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> low;
  std::mt19937 pick(std::random_device{}());
  std::uniform_int_distribution<int> port(std::min(10000, low - 1), low - 1);
  for (int tries = 0; tries < 1000; ++tries) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port(pick)));
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    if (bound) return ntohs(a.sin_port);
  }
  return 0;
}

TEST_F(LanServerTest, AServerStartedAgainWhileItsLastConnectionWaitsKeepsItsPort) {
  const std::uint16_t port = free_port_below_outgoing_range();
  ASSERT_NE(port, 0) << "no free port below the outgoing range";
  server = LanServer::create(rt.executor(), LanSettings{.bind_address = "127.0.0.1", .port = port});
  rt.run(server->listen(state));
  const LanInfo first = state->lanInfo.copy().value_or(LanInfo{});
  ASSERT_EQ(first.port, port);
  const int fd = connect_loopback(first.port);
  char said[8] = {};
  timeval t{60, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
  ASSERT_EQ(::recv(fd, said, sizeof said, MSG_WAITALL), static_cast<ssize_t>(sizeof said));
  ASSERT_EQ(std::string(said, sizeof said), "SSH-2.0-");
  // The server ends the connection first, so its side is the one that waits.
  server->stop();
  read_to_end(fd);
  ASSERT_TRUE(eventually([&] { return loopback_port_in_state(first.port, "06"); }));
  // The stop closes the listener on the server's own thread, a moment after
  // the connection ends; a program started again finds its last one gone.
  ASSERT_TRUE(eventually([&] { return !port_listening(first.port); }));

  auto restarted = make_state();
  auto again = LanServer::create(rt.executor(), LanSettings{.bind_address = "127.0.0.1", .port = first.port});
  rt.run(again->listen(restarted));
  const auto info = restarted->lanInfo.copy();
  again->stop();
  restarted->stop_all();
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->port, first.port);
  EXPECT_EQ(info->fp, first.fp);
}

TEST_F(LanServerTest, APortAnotherProgramListensOnIsLeftToIt) {
  const LoopbackListener held = listen_loopback();
  server = LanServer::create(rt.executor(), LanSettings{.bind_address = "127.0.0.1", .port = held.port});
  rt.run(server->listen(state));
  const auto info = state->lanInfo.copy();
  ::close(held.fd);
  ASSERT_TRUE(info.has_value());
  EXPECT_NE(info->port, held.port);
  EXPECT_NE(info->port, 0);
}

TEST_F(LanServerTest, TheProbeFindsTheHostOnItsLanAddress) {
  const TestKey guest = make_key(dir.path(), "guest");
  const LanInfo info = serve_linked_guest(guest);
  LinkCfg mine;
  mine.linkId = "probe-guest";
  mine.role = "guest";
  mine.lanAddr = "127.0.0.1";
  mine.lanPort = info.port;
  mine.lanFp = info.fp;
  ASSERT_TRUE(save_link_key(mine.linkId, guest.private_text).has_value());
  EXPECT_TRUE(rt.run(peer_ssh_connect_timed(rt.executor(), mine)));
  mine.lanFp = "SHA256:" + std::string(43, 'A');
  EXPECT_FALSE(rt.run(peer_ssh_connect_timed(rt.executor(), mine)));
  delete_link_key(mine.linkId);
}

}  // namespace
}  // namespace corvella::peer
