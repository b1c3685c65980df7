#include "peer/transport/lan_server.hpp"

#include "common/connection_places.hpp"
#include "peer/errors.hpp"
#include "peer/incoming.hpp"
#include "peer/keys.hpp"
#include "peer/remote/presence.hpp"
#include "peer/transport/letters.hpp"
#include "ssh/host_key.hpp"

#include <libssh/server.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <unistd.h>

#include <mutex>
#include <optional>
#include <vector>

namespace corvella::peer {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

constexpr auto kAwait = asio::as_tuple(asio::use_awaitable);
constexpr std::uint64_t kInviteGrace = 3600;  // seconds an invite key logs in past its end
constexpr auto kAcceptPause = std::chrono::milliseconds(200);

bool key_word_is(const std::string& line, std::string_view offered) {
  auto words = parse_ssh_public_key(line);
  return words && words->base64 == offered;
}

// The base64 word of an offered Ed25519 key; empty for any other kind.
std::string offered_word(ssh_key key) {
  if (ssh_key_type(key) != SSH_KEYTYPE_ED25519) return {};
  char* b64 = nullptr;
  if (ssh_pki_export_pubkey_base64(key, &b64) != SSH_OK || !b64) return {};
  std::string word(b64);
  ssh_string_free_char(b64);
  return word;
}

// libssh offers the server's decisions on sign-in only through these.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
ssh_key offered_key(ssh_message m) { return ssh_message_auth_pubkey(m); }
enum ssh_publickey_state_e offered_state(ssh_message m) { return ssh_message_auth_publickey_state(m); }
#pragma GCC diagnostic pop

}  // namespace

std::optional<LanLogin> lan_auth_publickey(PeerState& state, std::string_view offered_base64,
                                           std::uint64_t now_seconds) {
  if (offered_base64.empty()) return std::nullopt;
  return state.links.with([&](auto& table) -> std::optional<LanLogin> {
    for (const auto& [id, link] : table) {
      const LinkCfg& cfg = link.cfg;
      if (cfg.role != "host") continue;
      if (cfg.state == "inviting" && !link.joinAsk && now_seconds <= cfg.until + kInviteGrace &&
          key_word_is(cfg.invitePub, offered_base64))
        return LanLogin{cfg.linkId, true};
      if (cfg.state == "linked" && key_word_is(cfg.guestPub, offered_base64)) return LanLogin{cfg.linkId, false};
    }
    return std::nullopt;
  });
}

bool lan_channel_allowed(PeerState& state, const LanLogin& login) {
  return state.links.with([&](auto& table) {
    auto it = table.find(login.link_id);
    if (it == table.end()) return false;
    const Link& link = it->second;
    if (login.via_invite) return link.cfg.state == "inviting" && !link.joinAsk;
    return link.cfg.state == "linked";
  });
}

bool lan_peer_allowed(const asio::ip::address_v4& address) {
  const std::uint32_t a = address.to_uint();
  auto in = [a](std::uint32_t net, int bits) { return (a >> (32 - bits)) == (net >> (32 - bits)); };
  return in(0x0A000000, 8) || in(0xAC100000, 12) || in(0xC0A80000, 16) || in(0x7F000000, 8) ||
         in(0xA9FE0000, 16);
}

asio::awaitable<void> lan_link_loop(std::shared_ptr<PeerState> state, std::string link_id, ssh::Channel channel,
                                    LanTimings timings) {
  const std::uint64_t serial = state->nextCarrierId.fetch_add(1);
  auto [letters_in, letters] = make_queue<Letter>();
  auto [stop_setter, stop] = make_stop_signal();
  std::optional<Carrier> replaced;
  const bool known = state->links.with([&](auto& table) {
    auto it = table.find(link_id);
    if (it == table.end()) return false;
    Link& link = it->second;
    replaced = std::move(link.carrier);
    link.carrier = Carrier{std::move(letters_in), serial, std::move(stop_setter)};
    // Straight, not through set_link_online: the main road's own report stays.
    link.route = "lan";
    link.lastSeen = now_ms();
    link.status = "online";
    link.error.clear();
    return true;
  });
  if (!known) co_return;
  // The older channel of the link winds down and hands its letters on.
  if (replaced) replaced->stop.raise();
  replaced.reset();
  emit_peer_changed(*state);
  co_await send_presence(state, link_id);

  LanLineHooks hooks = link_line_hooks(state, link_id, serial);
  auto ended = co_await lan_line_loop(channel, letters, std::move(stop), std::move(hooks), timings);

  struct Handback {
    bool lan_only = false;
    std::string status, error;
  };
  std::optional<Handback> current;
  state->links.with([&](auto& table) {
    auto it = table.find(link_id);
    if (it == table.end() || !it->second.carrier || it->second.carrier->id != serial) return;
    Link& link = it->second;
    link.carrier.reset();
    link.route = "ssh";
    current = Handback{link.cfg.serverId.empty(), link.carrierStatus, link.carrierError};
  });
  if (current) {
    if (current->lan_only)
      set_link_online(state, link_id, "offline", peer_err("lanLost"));
    else
      set_link_online(state, link_id, current->status, current->error);
  }
  // The letter whose write failed goes first, so the order holds.
  if (ended.unsent) (void)send_letter(state, link_id, std::move(*ended.unsent));
  while (auto letter = letters.try_receive()) (void)send_letter(state, link_id, std::move(*letter));
  if (current) emit_peer_changed(*state);
}

struct LanServer::Impl {
  Impl(asio::any_io_executor p, LanSettings s)
      : pool(p), strand(asio::make_strand(p)), settings(std::move(s)), pause(strand) {}
  asio::any_io_executor pool;
  asio::strand<asio::any_io_executor> strand;
  LanSettings settings;
  ssh_bind bind = nullptr;
  std::optional<tcp::acceptor> acceptor;
  asio::steady_timer pause;
  std::atomic<bool> stopped{false};
  std::optional<LanInfo> info;
  std::mutex owners_mu;
  std::vector<std::weak_ptr<ssh::SessionOwner>> owners;
  ~Impl() {
    if (bind) ssh_bind_free(bind);
  }
};

namespace {

// Holds one place among the connections not yet logged in, given back at
// login or at the end; one given back is never taken to make room.
class WaitingPlace {
 public:
  explicit WaitingPlace(common::ConnectionPlaces::Place place) : place_(std::move(place)) {}
  void release() {
    if (!place_) return;
    place_->start_serving();
    place_.reset();
  }

 private:
  std::optional<common::ConnectionPlaces::Place> place_;
};

// Answers a refused attempt after the delay, naming the one method left.
asio::awaitable<void> refuse_later(std::shared_ptr<ssh::SessionOwner> owner, ssh_message m,
                                   std::chrono::milliseconds delay) {
  asio::steady_timer t(owner->executor(), delay);
  (void)co_await t.async_wait(kAwait);
  if (!owner->ended()) {
    ssh_message_auth_set_methods(m, SSH_AUTH_METHOD_PUBLICKEY);
    ssh_message_reply_default(m);
    owner->after_call();
    owner->kick();
  }
  ssh_message_free(m);
}

bool swallowed_request(int subtype) {
  switch (subtype) {
    case SSH_CHANNEL_REQUEST_PTY:
    case SSH_CHANNEL_REQUEST_ENV:
    case SSH_CHANNEL_REQUEST_X11:
    case SSH_CHANNEL_REQUEST_SHELL:
    case SSH_CHANNEL_REQUEST_EXEC:
    case SSH_CHANNEL_REQUEST_SUBSYSTEM:
    case SSH_CHANNEL_REQUEST_WINDOW_CHANGE:
      return true;
    default:
      return false;
  }
}

asio::awaitable<void> serve_connection(std::shared_ptr<ssh::SessionOwner> owner, std::shared_ptr<PeerState> state,
                                       LanSettings settings, std::shared_ptr<WaitingPlace> waiting) {
  ssh_session s = owner->session();
  auto logged_in = std::make_shared<bool>(false);
  auto limit = std::make_shared<asio::steady_timer>(owner->executor(), settings.login_limit);
  limit->async_wait([owner, limit, logged_in](boost::system::error_code ec) {
    if (!ec && !*logged_in) owner->stop();
  });
  auto finish = [&] {
    limit->cancel();
    waiting->release();
    owner->stop();
  };
  auto kex = co_await owner->drive([&] { return ssh_handle_key_exchange(s); }, SSH_AGAIN);
  if (!kex || *kex != SSH_OK) {
    finish();
    co_return;
  }
  ssh_set_auth_methods(s, SSH_AUTH_METHOD_PUBLICKEY);
  owner->start_pump(ssh::Liveness{});

  std::optional<LanLogin> login;
  while (!owner->ended()) {
    ssh_message m = ssh_message_get(s);
    owner->after_call();
    if (!m) {
      if (ssh_is_connected(s) == 0) break;
      co_await owner->wait_io();
      continue;
    }
    const int type = ssh_message_type(m), sub = ssh_message_subtype(m);
    bool replied = false;
    if (type == SSH_REQUEST_AUTH) {
      if (sub == SSH_AUTH_METHOD_PUBLICKEY && offered_state(m) == SSH_PUBLICKEY_STATE_NONE) {
        // Only asked whether the key would do: the signed attempt decides.
        ssh_message_auth_reply_pk_ok_simple(m);
        replied = true;
      } else if (sub == SSH_AUTH_METHOD_PUBLICKEY && offered_state(m) == SSH_PUBLICKEY_STATE_VALID && !login) {
        // A certificate's type is not plain Ed25519, so it never matches.
        if (auto found = lan_auth_publickey(*state, offered_word(offered_key(m)), now_seconds())) {
          login = std::move(*found);
          *logged_in = true;
          limit->cancel();
          waiting->release();
          ssh_message_auth_reply_success(m, 0);
          replied = true;
        }
      }
      if (!replied) {
        owner->spawn(refuse_later(owner, m, settings.refuse_delay));
        continue;
      }
    } else if (type == SSH_REQUEST_CHANNEL_OPEN && sub == SSH_CHANNEL_SESSION && login &&
               lan_channel_allowed(*state, *login)) {
      ssh_channel ch = ssh_message_channel_request_open_reply_accept(m);
      if (ch) owner->spawn(lan_link_loop(state, login->link_id, ssh::Channel(owner, ch), settings.lines));
      replied = true;
    } else if (type == SSH_REQUEST_CHANNEL && swallowed_request(sub)) {
      // Nothing runs here: such requests get no answer at all.
      replied = true;
    }
    if (!replied) ssh_message_reply_default(m);
    ssh_message_free(m);
    owner->after_call();
    owner->kick();
  }
  finish();
}

asio::awaitable<void> accept_loop(std::shared_ptr<LanServer::Impl> impl, std::shared_ptr<PeerState> state) {
  auto waiting_places = std::make_shared<common::ConnectionPlaces>(impl->settings.max_waiting_per_computer,
                                                                   impl->settings.max_waiting);
  while (!impl->stopped) {
    auto [ec, socket] = co_await impl->acceptor->async_accept(kAwait);
    if (impl->stopped) break;
    if (ec) {
      impl->pause.expires_after(kAcceptPause);
      (void)co_await impl->pause.async_wait(kAwait);
      continue;
    }
    boost::system::error_code e;
    const auto peer = socket.remote_endpoint(e);
    // Refused before a single byte of SSH goes out.
    if (e || !peer.address().is_v4() || !lan_peer_allowed(peer.address().to_v4())) {
      socket.close(e);
      continue;
    }
    auto owner = ssh::SessionOwner::create(impl->pool);
    if (!owner) continue;
    // A computer over its share is refused; with every place taken, the
    // one holding most gives up its oldest connection not logged in.
    auto place = waiting_places->take(peer.address().to_v4().to_uint(),
                                      [weak = std::weak_ptr<ssh::SessionOwner>(owner)] {
                                        if (auto o = weak.lock()) o->stop();
                                      });
    if (!place) {
      socket.close(e);
      continue;
    }
    socket.set_option(tcp::no_delay(true), e);
    socket.non_blocking(true, e);
    const int fd = socket.release(e);
    if (e || fd < 0) continue;
    if (!owner->adopt_accepted_socket(impl->bind, fd)) {
      ::close(fd);
      continue;
    }
    auto waiting = std::make_shared<WaitingPlace>(std::move(*place));
    {
      std::lock_guard lock(impl->owners_mu);
      std::erase_if(impl->owners, [](const auto& w) { return w.expired(); });
      impl->owners.push_back(owner);
    }
    asio::co_spawn(owner->executor(), serve_connection(owner, state, impl->settings, std::move(waiting)),
                   asio::detached);
  }
}

// On the server's strand, without waiting: overlapping calls start one server.
void start_server(const std::shared_ptr<LanServer::Impl>& impl, const std::shared_ptr<PeerState>& state) {
  if (impl->stopped) return;
  if (impl->info) {
    state->lanInfo.with([&](auto& info) { info = impl->info; });
    return;
  }
  auto key = load_lan_host_key();
  if (!key) return;
  auto id = ssh::host_key_identity(key->get());
  if (!id) return;

  boost::system::error_code ec;
  const auto address = asio::ip::make_address_v4(impl->settings.bind_address, ec);
  if (ec) return;
  auto bound = [&](std::uint16_t port) -> std::optional<tcp::acceptor> {
    tcp::acceptor a(impl->strand);
    boost::system::error_code e;
    a.open(tcp::v4(), e);
    // A program quit right after a guest's connection leaves that
    // connection in TIME-WAIT for a minute; started again meanwhile it must
    // still get its port, where LAN-only guests look for it. Address reuse
    // allows just that (not SO_REUSEPORT, which would let a second program
    // listen beside this one), so a listener of another program still
    // holds the port and sends this one to a port of the system's choice.
    if (!e) a.set_option(asio::socket_base::reuse_address(true), e);
    if (!e) a.bind(tcp::endpoint(address, port), e);
    if (!e) a.listen(asio::socket_base::max_listen_connections, e);
    if (e) return std::nullopt;
    return a;
  };
  auto acceptor = bound(impl->settings.port);
  if (!acceptor) acceptor = bound(0);
  if (!acceptor) return;
  const auto port = acceptor->local_endpoint(ec).port();
  if (ec) return;

  ssh_bind bind = ssh_bind_new();
  if (!bind) return;
  const bool no = false;
  ssh_bind_options_set(bind, SSH_BIND_OPTIONS_PROCESS_CONFIG, &no);
  // The bind keeps the key from here on.
  if (ssh_bind_options_set(bind, SSH_BIND_OPTIONS_IMPORT_KEY, key->get()) != SSH_OK) {
    ssh_bind_free(bind);
    return;
  }
  (void)key->release();
  impl->bind = bind;
  impl->acceptor = std::move(acceptor);
  impl->info = LanInfo{port, id->fingerprint};
  state->lanInfo.with([&](auto& info) { info = impl->info; });
  asio::co_spawn(impl->strand, accept_loop(impl, state), asio::detached);
}

asio::awaitable<void> start_on_strand(std::shared_ptr<LanServer::Impl> impl, std::shared_ptr<PeerState> state) {
  start_server(impl, state);
  co_return;
}

}  // namespace

std::shared_ptr<LanServer> LanServer::create(asio::any_io_executor pool, LanSettings settings) {
  return std::shared_ptr<LanServer>(new LanServer(std::make_shared<Impl>(std::move(pool), std::move(settings))));
}

LanServer::LanServer(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

LanServer::~LanServer() { stop(); }

asio::awaitable<void> LanServer::listen(std::shared_ptr<PeerState> state) {
  if (state->lanInfo.copy()) co_return;
  co_await asio::co_spawn(impl_->strand, start_on_strand(impl_, std::move(state)), asio::use_awaitable);
}

void LanServer::stop() {
  if (impl_->stopped.exchange(true)) return;
  asio::post(impl_->strand, [impl = impl_] {
    boost::system::error_code e;
    if (impl->acceptor) impl->acceptor->close(e);
    impl->pause.cancel();
  });
  std::lock_guard lock(impl_->owners_mu);
  for (auto& w : impl_->owners)
    if (auto owner = w.lock()) owner->stop();
  impl_->owners.clear();
}

}  // namespace corvella::peer
