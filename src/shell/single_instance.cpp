/*
 * Lets a later start pass its arguments to the copy already running, over a Unix socket.
 * claim_or_hand_over() either wins the socket, whose listener InstanceServer can then serve, or
 * sends one encoded line, ends its sending side and reads until the other end closes.
 * InstanceServer accepts on GLib's main loop, collects bytes per client until a newline or the end
 * of the stream, decodes them, answers "ok" and drops the client before calling the handler.
 */
#include "shell/single_instance.hpp"

#include "common/base64.hpp"
#include "common/json.hpp"
#include "platform/unix_socket.hpp"

#include <fmt/format.h>
#include <glib-unix.h>
#include <glib.h>
#include <poll.h>
#include <sys/socket.h>
#include <boost/json.hpp>

#include <cerrno>
#include <cstring>
#include <list>

namespace corvella::shell {
namespace {

constexpr std::size_t kMaxHandover = 1 << 20;

// send() may take only part of the bytes, so this loops until none are left. MSG_NOSIGNAL turns a
// closed peer into an error return instead of a SIGPIPE, which by default ends the process.
bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

// An argv of just "app" with the folder "/ab" becomes {"argv":["YXBw"],"cwd":"L2Fi"} and a
// newline, which tells the reader that the line is complete.
std::string encode_handover(const Handover& h) {
  // Arguments and folders are bytes, not texts: a folder whose name is not
  // UTF-8 is no JSON string, so every value travels as base64.
  boost::json::object o;
  boost::json::array argv;
  for (const auto& a : h.argv) argv.emplace_back(base64::encode(a));
  o["argv"] = std::move(argv);
  o["cwd"] = base64::encode(h.cwd);
  std::string line = json::to_string(o);
  line += '\n';
  return line;
}

// All or nothing: the first value that is not a text or not base64 rejects the whole line. Other
// keys are ignored and an empty argv passes.
std::expected<Handover, std::string> decode_handover(std::string_view line) {
  auto v = json::parse(line);
  if (!v) return std::unexpected(v.error());
  const auto* o = v->if_object();
  const boost::json::value* argv = o ? o->if_contains("argv") : nullptr;
  const boost::json::value* cwd = o ? o->if_contains("cwd") : nullptr;
  if (!argv || !argv->is_array() || !cwd || !cwd->is_string())
    return std::unexpected(std::string("hand-over needs \"argv\" (a list of texts) and \"cwd\" (a text)"));
  Handover h;
  for (const auto& a : argv->get_array()) {
    if (!a.is_string()) return std::unexpected(std::string("hand-over argument is not a text"));
    auto bytes = base64::decode(a.get_string());
    if (!bytes) return std::unexpected("hand-over argument: " + bytes.error());
    h.argv.push_back(std::move(*bytes));
  }
  auto folder = base64::decode(cwd->get_string());
  if (!folder) return std::unexpected("hand-over folder: " + folder.error());
  h.cwd = std::move(*folder);
  return h;
}

std::expected<std::variant<FirstInstance, HandedOver>, std::string> claim_or_hand_over(
    const std::filesystem::path& socket, const Handover& h, std::chrono::milliseconds timeout) {
  auto claim = platform::claim_socket(socket);
  if (!claim) return std::unexpected(claim.error());
  if (auto* serving = std::get_if<platform::Serving>(&*claim))
    return FirstInstance{std::move(serving->listener)};

  int fd = std::get<platform::Occupied>(*claim).connection.get();
  if (!write_all(fd, encode_handover(h)))
    return std::unexpected(fmt::format("cannot reach the running copy: {}", std::strerror(errno)));
  ::shutdown(fd, SHUT_WR);
  // The answer says the running copy took the arguments; its absence is an
  // error, so a hung copy does not swallow a start silently.
  std::string answer;
  // One deadline for the whole answer, so a peer sending byte by byte cannot stretch the wait.
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::unexpected(std::string("the running copy did not answer"));
    pollfd p{fd, POLLIN, 0};
    int rc = ::poll(&p, 1, static_cast<int>(left.count()));
    if (rc < 0 && errno == EINTR) continue;
    // After a poll time-out the check at the top of the loop reports the error.
    if (rc <= 0) continue;
    char buf[64];
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    answer.append(buf, static_cast<std::size_t>(n));
    if (answer.size() > 64) break;
  }
  // Also reached when the other side closes without a word, as it does for a line it cannot
  // decode.
  if (answer != "ok\n") return std::unexpected(std::string("the running copy refused the start"));
  return HandedOver{};
}

struct InstanceServer::Impl {
  struct Client {
    Impl* owner;
    platform::UniqueFd fd;
    std::string buffer;
    guint watch = 0;
    guint timer = 0;
  };

  platform::UniqueFd listener;
  OnHandover on_handover;
  std::chrono::milliseconds client_timeout;
  guint accept_watch = 0;
  std::list<Client> clients;

  // `c` is dangling afterwards. A callback that will return G_SOURCE_REMOVE sets its own id to 0
  // first, so that its source is not removed twice.
  void drop(Client* c) {
    if (c->watch) g_source_remove(c->watch);
    if (c->timer) g_source_remove(c->timer);
    clients.remove_if([c](const Client& x) { return &x == c; });
  }

  static gboolean on_accept(gint, GIOCondition, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    for (;;) {
      auto fd = platform::accept_same_user(self->listener.get());
      // A refused peer (another user) is closed already; a failing accept is
      // retried when the main loop sees the listener readable again.
      if (!fd) break;
      if (!*fd) break;
      // The event sources keep the address of `c`, which a std::list leaves unchanged as other
      // clients come and go.
      auto& c = self->clients.emplace_back(Client{self, std::move(*fd), {}, 0, 0});
      c.watch = g_unix_fd_add(c.fd.get(), static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
                              &Impl::on_client, &c);
      // Set once and not renewed by arriving data, so it limits the whole exchange.
      c.timer = g_timeout_add(static_cast<guint>(self->client_timeout.count()), &Impl::on_timeout, &c);
    }
    return G_SOURCE_CONTINUE;
  }

  static gboolean on_timeout(gpointer data) {
    auto* c = static_cast<Client*>(data);
    c->timer = 0;
    c->owner->drop(c);
    return G_SOURCE_REMOVE;
  }

  static gboolean on_client(gint fd, GIOCondition, gpointer data) {
    auto* c = static_cast<Client*>(data);
    char buf[4096];
    ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return G_SOURCE_CONTINUE;
    if (n > 0) {
      c->buffer.append(buf, static_cast<std::size_t>(n));
      if (c->buffer.size() > kMaxHandover) {
        c->watch = 0;
        c->owner->drop(c);
        return G_SOURCE_REMOVE;
      }
      if (c->buffer.find('\n') == std::string::npos) return G_SOURCE_CONTINUE;
    }
    // A full line, or the end of the stream: settle this client now.
    Impl* self = c->owner;
    c->watch = 0;
    // Without a newline find() gives npos and the whole buffer is taken, so a line ended by
    // closing the stream still counts.
    std::string line = c->buffer.substr(0, c->buffer.find('\n'));
    auto h = decode_handover(line);
    // The answer means decoded, not handled: it goes out and the connection is dropped before
    // `on_handover` runs, so the later start does not wait for the handler.
    if (h) write_all(fd, "ok\n");
    self->drop(c);
    if (h) self->on_handover(std::move(*h));
    return G_SOURCE_REMOVE;
  }
};

InstanceServer::InstanceServer(platform::UniqueFd listener, OnHandover on_handover,
                               std::chrono::milliseconds client_timeout)
    : impl_(std::make_unique<Impl>()) {
  impl_->listener = std::move(listener);
  impl_->on_handover = std::move(on_handover);
  impl_->client_timeout = client_timeout;
  impl_->accept_watch = g_unix_fd_add(impl_->listener.get(), G_IO_IN, &Impl::on_accept, impl_.get());
}

InstanceServer::~InstanceServer() {
  // The sources are removed before `impl_` is freed, since their callbacks point into it.
  if (impl_->accept_watch) g_source_remove(impl_->accept_watch);
  while (!impl_->clients.empty()) impl_->drop(&impl_->clients.front());
}

}  // namespace corvella::shell
