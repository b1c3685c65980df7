#include "ssh/sftp_session.hpp"

#include "common/answer_slot.hpp"
#include "ssh/channel.hpp"
#include "ssh/connection.hpp"
#include "ssh/wake.hpp"

#include <libssh/callbacks.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <mutex>
#include <unordered_map>

namespace corvella::ssh {

namespace asio = boost::asio;
using sftp::Reply;
using sftp::Request;

namespace {

constexpr auto kNever = Clock::time_point::max();
constexpr std::string_view kEofText = "Unexpected EOF on stream";
constexpr std::string_view kUnexpected = "Unexpected packet";
constexpr std::string_view kShortReply = "Bad message: reply shorter than its length";

SftpError failed(std::string text) { return {SftpError::Kind::failed, std::move(text)}; }
SftpError timed_out() { return {SftpError::Kind::timed_out, "timed out"}; }

// "{status text}: {server's message}".
std::string status_error(const Reply& r) { return sftp::status_text(r.status) + ": " + r.message; }

SftpError refused(const Reply& r) { return {SftpError::Kind::failed, status_error(r), r.status}; }

// A reply that should be an "Ok" status.
SftpResult<void> expect_ok(const Reply& r) {
  if (r.type != sftp::kStatus) return std::unexpected(failed(std::string(kUnexpected)));
  if (r.status != sftp::kOk) return std::unexpected(refused(r));
  return {};
}

// A reply of `type`; a status reply is the server's refusal.
SftpResult<void> expect_type(const Reply& r, std::uint8_t type) {
  if (r.type == type) return {};
  if (r.type == sftp::kStatus && r.status != sftp::kOk) return std::unexpected(refused(r));
  return std::unexpected(failed(std::string(kUnexpected)));
}

std::uint64_t be64(std::string_view s) {
  std::uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | static_cast<std::uint8_t>(s[i]);
  return v;
}

}  // namespace

namespace sftp_detail {

using Slot = common::AnswerSlot<Reply>;

// The channel and its pump, on the owner's strand; the request table is
// shared with the callers under its lock.
struct Core : std::enable_shared_from_this<Core> {
  explicit Core(std::shared_ptr<SessionOwner> o, Channel ch)
      : owner(std::move(o)), channel(std::move(ch)), kick(owner->executor(), kNever) {}

  std::shared_ptr<SessionOwner> owner;
  // --- strand only ---
  Channel channel;
  std::deque<std::string> out;
  std::size_t out_offset = 0;
  asio::steady_timer kick;
  bool released = false;
  sftp::Framer framer;
  // The reply stream is taken from libssh as it is decrypted, rather than
  // gathered in the channel's buffer and copied out of it again.
  ssh_channel_callbacks_struct callbacks{};
  std::uint64_t unadjusted = 0;  // bytes taken since the window was last grown
  bool broken = false;
  // --- under mu ---
  std::mutex mu;
  std::unordered_map<std::uint32_t, Slot> table;
  std::optional<std::string> ended;
  std::atomic<std::uint32_t> ids{1};
  // The framer holds part of a packet (set on the strand, read anywhere).
  std::atomic<bool> mid_packet{false};
  // Reply bytes taken so far (set on the strand, read anywhere).
  std::atomic<std::uint64_t> bytes_in{0};

  // Any thread: queues a packet for the pump.
  void post_packet(std::string packet) {
    asio::post(owner->executor(), [self = shared_from_this(), p = std::move(packet)]() mutable {
      if (self->released) return;
      self->out.push_back(std::move(p));
      self->kick.cancel();
    });
  }

  // Any thread: the session was dropped.
  void release() {
    asio::post(owner->executor(), [self = shared_from_this()] {
      self->released = true;
      self->kick.cancel();
    });
  }

  bool add(std::uint32_t id, const Slot& slot) {
    std::lock_guard lock(mu);
    if (ended) return false;
    table.insert_or_assign(id, slot);
    return true;
  }

  bool withdraw(std::uint32_t id) {
    std::lock_guard lock(mu);
    return table.erase(id) > 0;
  }

  std::optional<std::string> end_reason() {
    std::lock_guard lock(mu);
    return ended;
  }

  bool at_end() { return ssh_channel_is_eof(channel.get()) || ssh_channel_is_closed(channel.get()); }

  // A libssh call failed. On a channel the server has ended (its subsystem
  // exited while requests were still queued) that is the stream's end, and
  // reads the same whichever call met it first. libssh counts every channel
  // of a lost connection as closed too: that stays a transport error.
  void fail_call() {
    const bool server_ended = ssh_is_connected(owner->session()) && at_end();
    fail_all(server_ended ? std::string(kEofText) : "I/O: " + session_error(owner->session()));
  }

  void fail_all(std::string why) {
    std::lock_guard lock(mu);
    if (!ended) ended = std::move(why);
    for (auto& [id, slot] : table) slot.drop();
    table.clear();
  }

  void dispatch(std::string&& packet) {
    Reply reply;
    std::string error;
    if (!sftp::parse_reply(std::move(packet), reply, error)) {
      fail("Bad message: " + error);
      return;
    }
    std::lock_guard lock(mu);
    // A reply nobody waits for any more (late, or of a quiet close) is dropped.
    auto it = table.find(reply.id);
    if (it == table.end()) return;
    Slot slot = it->second;
    table.erase(it);
    slot.give(std::move(reply));
  }

  // Moves queued packets into the channel as far as its window allows.
  bool write_out() {
    while (!out.empty()) {
      const std::string& front = out.front();
      const int n = ssh_channel_write(channel.get(), front.data() + out_offset,
                                      static_cast<std::uint32_t>(front.size() - out_offset));
      owner->after_call();
      if (n < 0) {
        fail_call();
        return false;
      }
      if (n == 0) break;  // no window: the server's adjustment rings the bell
      owner->kick();
      out_offset += static_cast<std::size_t>(n);
      if (out_offset == front.size()) {
        out.pop_front();
        out_offset = 0;
      }
    }
    return true;
  }

  // libssh's data callback, inside its packet handling on the strand: the
  // bytes are framed and the replies dispatched here (no libssh call may
  // be made from it). Everything is taken, the error stream's bytes too,
  // which are the server's diagnostics and not ours to show.
  static int on_data(ssh_session, ssh_channel, void* data, std::uint32_t len, int is_stderr, void* user) {
    auto* self = static_cast<Core*>(user);
    self->unadjusted += len;
    if (!is_stderr && !self->broken) self->take(std::string_view(static_cast<const char*>(data), len));
    return static_cast<int>(len);
  }

  void take(std::string_view bytes) {
    std::string packet, error;
    bytes_in.fetch_add(bytes.size());
    framer.feed(bytes);
    while (!broken && framer.next(packet, error)) dispatch(std::move(packet));
    if (!error.empty()) fail("Bad message: " + error);
    mid_packet.store(framer.mid_packet());
  }

  // Ends the session from inside libssh's handling: the pump closes it.
  void fail(std::string why) {
    fail_all(std::move(why));
    broken = true;
    kick.cancel();
  }

  // Any thread: the same, from a caller that found the stream broken. The
  // requests fail at once; the pump closes the channel on its next turn.
  void fail_from_outside(std::string why) {
    fail_all(std::move(why));
    asio::post(owner->executor(), [self = shared_from_this()] {
      self->broken = true;
      self->kick.cancel();
    });
  }

  void listen() {
    callbacks.userdata = this;
    callbacks.channel_data_function = &Core::on_data;
    ssh_callbacks_init(&callbacks);
    ssh_set_channel_callbacks(channel.get(), &callbacks);
  }

  void stop_listening() {
    if (channel) ssh_remove_channel_callbacks(channel.get(), &callbacks);
  }

  // Bytes that arrived before the callback was set wait in the channel.
  bool drain(std::string& buf) {
    for (int is_stderr = 0; is_stderr < 2; ++is_stderr) {
      for (;;) {
        int n = ssh_channel_poll(channel.get(), is_stderr);
        if (n > 0)
          n = ssh_channel_read_timeout(channel.get(), buf.data(), static_cast<std::uint32_t>(buf.size()), is_stderr, 0);
        owner->after_call();
        if (n < 0 && n != SSH_EOF) {
          fail_call();
          return false;
        }
        if (n <= 0) break;
        if (!is_stderr) take(std::string_view(buf.data(), static_cast<std::size_t>(n)));
      }
    }
    return !broken;
  }

  // libssh grows the window by itself only to 1.28 MB, which keeps a
  // download waiting on the server's turn-around; a read that asks for more
  // than the window holds grows it to that size. The callback has taken
  // every byte, so the read itself finds nothing (timeout 0: nothing waits).
  bool grow_window(std::string& buf) {
    if (unadjusted < buf.size() / 4) return true;
    // A channel at its end has nothing more to let in (the pump sees why).
    if (at_end()) return true;
    unadjusted = 0;
    const int n =
        ssh_channel_read_timeout(channel.get(), buf.data(), static_cast<std::uint32_t>(buf.size()), 0, 0);
    owner->after_call();
    if (n < 0 && n != SSH_EOF && !at_end()) {
      fail_call();
      return false;
    }
    // The adjustment is queued: the owner's pump sends it.
    owner->kick();
    if (n > 0) take(std::string_view(buf.data(), static_cast<std::size_t>(n)));
    return !broken;
  }

  asio::awaitable<void> pump(std::shared_ptr<Core> self, std::size_t window) {
    std::string buf(window, '\0');
    listen();
    unadjusted = window;  // the channel opened with libssh's own small window
    if (!drain(buf)) released = true;
    while (!released) {
      const std::uint64_t seen = owner->packets_in();
      if (!write_out() || !grow_window(buf) || broken) break;
      if (owner->ended()) {
        fail_all("I/O: connection closed");
        break;
      }
      if (at_end()) {
        fail_all(std::string(kEofText));
        break;
      }
      // Our own libssh calls took in packets (growing the window can read
      // the next reply, writing can read a window adjustment): their bell
      // rang while nobody here listened, so look again before waiting.
      if (owner->packets_in() != seen) continue;
      Wake wake(owner->executor());
      owner->on_activity(wake.callback(0));
      kick.expires_at(kNever);
      kick.async_wait(wake.callback(1));
      co_await wake.wait();
      kick.cancel();
    }
    fail_all(std::string(kEofText));
    out.clear();
    stop_listening();
    channel.reset();
  }
};

}  // namespace sftp_detail

using sftp_detail::Core;
using sftp_detail::Pending;
using sftp_detail::Slot;

namespace {

// On the strand: the channel with the subsystem started, and its pump.
asio::awaitable<SftpResult<std::shared_ptr<Core>>> start_channel(std::shared_ptr<SessionOwner> owner,
                                                                  std::size_t window, Deadline deadline) {
  const auto late = [&] { return deadline && Clock::now() >= *deadline; };
  auto channel = co_await open_session_channel(owner, deadline);
  if (!channel) {
    if (late()) co_return std::unexpected(timed_out());
    co_return std::unexpected(failed("open channel failed: " + channel.error()));
  }
  // libssh always asks for the server's answer, so a refused subsystem
  // fails here rather than in the initialisation.
  auto rc = co_await owner->drive([&] { return ssh_channel_request_subsystem(channel->get(), "sftp"); }, SSH_AGAIN,
                                  deadline);
  if (!rc) {
    if (owner->stopping()) co_return std::unexpected(failed("request sftp failed: connection closed"));
    co_return std::unexpected(timed_out());
  }
  if (*rc != SSH_OK) co_return std::unexpected(failed("request sftp failed: " + session_error(owner->session())));
  auto core = std::make_shared<Core>(owner, std::move(*channel));
  owner->spawn(core->pump(core, window));
  co_return core;
}

}  // namespace

SftpSession::SftpSession(std::shared_ptr<Core> core, SftpSettings settings)
    : core_(std::move(core)), settings_(settings), packet_cap_(settings.packet_cap) {}

SftpSession::~SftpSession() { core_->release(); }

std::uint32_t SftpSession::next_id() {
  std::uint32_t id = core_->ids.fetch_add(1);
  if (id == 0) id = core_->ids.fetch_add(1);  // 0 is the version reply's
  return id;
}

std::uint32_t SftpSession::read_size() const {
  std::uint64_t size = limits_.max_read ? *limits_.max_read : std::uint64_t{packet_cap_} - 9;
  // Replies beyond the framer's cap could not be taken in.
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(size, sftp::kMaxReplyLength - 13));
}

std::uint32_t SftpSession::write_size(std::size_t handle_length) const {
  if (limits_.max_write) return static_cast<std::uint32_t>(std::min<std::uint64_t>(*limits_.max_write, UINT32_MAX));
  const std::uint64_t overhead = 21 + handle_length;
  return packet_cap_ > overhead ? static_cast<std::uint32_t>(packet_cap_ - overhead) : 1;
}

Pending SftpSession::send(std::string packet, std::uint32_t id) {
  auto slot = std::make_shared<Slot>(core_->owner->executor());
  Pending p{id, slot, Clock::now()};
  requests_.fetch_add(1, std::memory_order_relaxed);
  if (core_->add(id, *slot)) core_->post_packet(std::move(packet));
  else slot->drop();  // the session has ended: the wait fails at once
  return p;
}

void SftpSession::withdraw(const Pending& p) { core_->withdraw(p.id); }

asio::awaitable<SftpResult<Reply>> SftpSession::await_reply(Pending& p, Deadline deadline,
                                                           std::optional<std::chrono::milliseconds> reply_limit) {
  auto slot = std::static_pointer_cast<Slot>(p.slot);
  const auto reply_by = p.sent + reply_limit.value_or(settings_.reply_limit);
  const auto until = deadline ? std::min(reply_by, *deadline) : reply_by;
  const auto limit = std::max<Clock::duration>(until - Clock::now(), Clock::duration::zero());
  const std::uint32_t id = p.id;
  // A named closure: g++ 12 destroys an owning closure twice when it is a
  // temporary inside the co_await.
  auto withdraw = [core = core_, id] { return core->withdraw(id); };
  auto got = co_await slot->wait_for(limit, withdraw);
  if (got) co_return std::move(*got);
  if (auto why = core_->end_reason()) co_return std::unexpected(failed(*why));
  if (deadline && *deadline < reply_by) co_return std::unexpected(timed_out());
  if (core_->mid_packet.load() && co_await length_lied(reply_limit.value_or(settings_.reply_limit))) {
    core_->fail_from_outside(std::string(kShortReply));
    co_return std::unexpected(failed(*core_->end_reason()));
  }
  co_return std::unexpected(failed("Timeout"));
}

// A reply begun and not finished within a whole reply limit is either a
// server that stopped in the middle of it or a length that lied. Only the
// stream tells them apart: a small request is sent, and a server that
// answers it while the packet stays unfinished is speaking, its bytes
// filling out the lie (every later reply would too, each request waiting
// its limit in turn), so the session is over. A server that says nothing
// more has stalled, which is a time-out like any other.
asio::awaitable<bool> SftpSession::length_lied(std::chrono::milliseconds limit) {
  const std::uint64_t before = core_->bytes_in.load();
  const std::uint32_t id = next_id();
  Pending probe = send(Request(sftp::kStat, id).str(".").take(), id);
  auto slot = std::static_pointer_cast<Slot>(probe.slot);
  auto withdraw = [core = core_, id] { return core->withdraw(id); };
  (void)co_await slot->wait_for(limit, withdraw);
  co_return core_->bytes_in.load() != before && core_->mid_packet.load();
}

asio::awaitable<SftpResult<Reply>> SftpSession::call(std::string packet, std::uint32_t id, Deadline deadline,
                                                    std::optional<std::chrono::milliseconds> reply_limit) {
  Pending p = send(std::move(packet), id);
  co_return co_await await_reply(p, deadline, reply_limit);
}

SftpSession::Result SftpSession::call_status(std::string packet, std::uint32_t id, Deadline deadline,
                                            std::optional<std::chrono::milliseconds> reply_limit) {
  auto reply = co_await call(std::move(packet), id, deadline, reply_limit);
  if (!reply) co_return std::unexpected(reply.error());
  co_return expect_ok(*reply);
}

void SftpSession::read_version(const Reply& version) {
  const auto offered = [&](std::string_view name, std::string_view data) {
    for (const auto& [n, d] : version.extensions)
      if (n == name) return d == data;
    return false;
  };
  hardlink_ = offered("hardlink@openssh.com", "1");
  fsync_ = offered("fsync@openssh.com", "1");
  statvfs_ = offered("statvfs@openssh.com", "2");
  posix_rename_ = offered("posix-rename@openssh.com", "1");
  limits_offered_ = offered("limits@openssh.com", "1");
}

asio::awaitable<SftpResult<SharedSftp>> SftpSession::open(std::shared_ptr<SessionOwner> owner, SftpSettings settings,
                                                         Deadline deadline) {
  auto on_strand = start_channel(owner, std::max<std::size_t>(settings.receive_window, 65536), deadline);
  auto core = co_await asio::co_spawn(owner->executor(), std::move(on_strand), asio::use_awaitable);
  if (!core) co_return std::unexpected(core.error());
  SharedSftp s(new SftpSession(std::move(*core), settings));
  const auto init_failed = [](const SftpError& e) {
    return e.timed_out() ? e : failed("sftp init failed: " + e.text);
  };

  auto version = co_await s->call(Request(sftp::kInit).u32(3).take(), 0, deadline);
  if (!version) co_return std::unexpected(init_failed(version.error()));
  if (version->type != sftp::kVersion) co_return std::unexpected(init_failed(failed(std::string(kUnexpected))));
  s->read_version(*version);

  if (s->limits_offered_) {
    const std::uint32_t id = s->next_id();
    auto reply = co_await s->call(Request(sftp::kExtended, id).str("limits@openssh.com").take(), id, deadline);
    if (!reply) co_return std::unexpected(init_failed(reply.error()));
    if (auto ok = expect_type(*reply, sftp::kExtendedReply); !ok) co_return std::unexpected(init_failed(ok.error()));
    const std::string& data = reply->handle;
    if (data.size() < 32) co_return std::unexpected(init_failed(failed("Bad message: short limits reply")));
    const auto kept = [](std::uint64_t v) { return v ? std::optional<std::uint64_t>(v) : std::nullopt; };
    s->limits_.max_packet = kept(be64(std::string_view(data).substr(0)));
    s->limits_.max_read = kept(be64(std::string_view(data).substr(8)));
    s->limits_.max_write = kept(be64(std::string_view(data).substr(16)));
    s->limits_.max_handles = kept(be64(std::string_view(data).substr(24)));
    if (s->limits_.max_packet)
      s->packet_cap_ = static_cast<std::uint32_t>(std::min<std::uint64_t>(s->packet_cap_, *s->limits_.max_packet));
  }
  co_return s;
}

asio::awaitable<SftpResult<std::string>> SftpSession::one_name(sftp::Packet type, std::string path,
                                                              Deadline deadline) {
  const std::uint32_t id = next_id();
  auto reply = co_await call(Request(type, id).str(path).take(), id, deadline);
  if (!reply) co_return std::unexpected(reply.error());
  if (auto ok = expect_type(*reply, sftp::kName); !ok) co_return std::unexpected(ok.error());
  if (reply->names.empty()) co_return std::unexpected(failed("Bad message: empty name reply"));
  co_return std::move(reply->names.front().name);
}

asio::awaitable<SftpResult<std::string>> SftpSession::realpath(std::string path, Deadline deadline) {
  co_return co_await one_name(sftp::kRealpath, std::move(path), deadline);
}

asio::awaitable<SftpResult<std::string>> SftpSession::readlink(std::string path, Deadline deadline) {
  co_return co_await one_name(sftp::kReadlink, std::move(path), deadline);
}

asio::awaitable<SftpResult<sftp::Attrs>> SftpSession::stat(std::string path, Deadline deadline) {
  const std::uint32_t id = next_id();
  auto reply = co_await call(Request(sftp::kStat, id).str(path).take(), id, deadline);
  if (!reply) co_return std::unexpected(reply.error());
  if (auto ok = expect_type(*reply, sftp::kAttrs); !ok) co_return std::unexpected(ok.error());
  co_return reply->attrs;
}

asio::awaitable<SftpResult<sftp::Attrs>> SftpSession::lstat(std::string path, Deadline deadline) {
  const std::uint32_t id = next_id();
  auto reply = co_await call(Request(sftp::kLstat, id).str(path).take(), id, deadline);
  if (!reply) co_return std::unexpected(reply.error());
  if (auto ok = expect_type(*reply, sftp::kAttrs); !ok) co_return std::unexpected(ok.error());
  co_return reply->attrs;
}

asio::awaitable<SftpResult<std::string>> SftpSession::open_handle(std::string packet, std::uint32_t id,
                                                                  Deadline deadline) {
  if (limits_.max_handles && handles_.load() >= *limits_.max_handles)
    co_return std::unexpected(failed("Limit exceeded: handle limit reached"));
  auto reply = co_await call(std::move(packet), id, deadline);
  if (!reply) co_return std::unexpected(reply.error());
  if (auto ok = expect_type(*reply, sftp::kHandle); !ok) co_return std::unexpected(ok.error());
  ++handles_;
  co_return std::move(reply->handle);
}

void SftpSession::recycle(std::string buffer) { core_->framer.recycle(std::move(buffer)); }

void SftpSession::close_quietly(const std::string& handle) {
  // Nobody waits for the answer: the pump drops it as unknown.
  core_->post_packet(Request(sftp::kClose, next_id()).str(handle).take());
  --handles_;
}

asio::awaitable<SftpResult<std::vector<sftp::NameEntry>>> SftpSession::read_dir(std::string path,
                                                                               Deadline deadline) {
  std::vector<std::string> one;
  one.push_back(std::move(path));
  auto answers = co_await read_dirs(std::move(one), deadline);
  co_return std::move(answers.front());
}

asio::awaitable<std::vector<SftpResult<std::vector<sftp::NameEntry>>>> SftpSession::read_dirs(
    std::vector<std::string> paths, Deadline deadline) {
  std::vector<SftpResult<std::vector<sftp::NameEntry>>> out(paths.size());
  struct Listing {
    std::size_t index;
    std::string handle;
  };
  std::size_t next = 0;
  while (next < paths.size()) {
    std::size_t room = paths.size() - next;
    if (limits_.max_handles) {
      const std::uint64_t used = handles_.load();
      if (used >= *limits_.max_handles) {
        for (; next < paths.size(); ++next) out[next] = std::unexpected(failed("Limit exceeded: handle limit reached"));
        break;
      }
      room = std::min<std::uint64_t>(room, *limits_.max_handles - used);
    }
    // Every request of a round is sent before the first answer is awaited;
    // each is awaited in turn, so none is left in the table.
    std::vector<std::pair<std::size_t, Pending>> opening;
    for (const std::size_t end = next + room; next < end; ++next) {
      const std::uint32_t id = next_id();
      opening.emplace_back(next, send(Request(sftp::kOpendir, id).str(paths[next]).take(), id));
    }
    std::vector<Listing> open;
    for (auto& [index, pending] : opening) {
      auto reply = co_await await_reply(pending, deadline);
      SftpResult<void> ok = reply ? expect_type(*reply, sftp::kHandle) : std::unexpected(reply.error());
      if (!ok) {
        out[index] = std::unexpected(ok.error());
        continue;
      }
      ++handles_;
      open.push_back({index, std::move(reply->handle)});
    }
    std::vector<Pending> closing;
    while (!open.empty()) {
      std::vector<Pending> reading;
      for (const auto& l : open) {
        const std::uint32_t id = next_id();
        reading.push_back(send(Request(sftp::kReaddir, id).str(l.handle).take(), id));
      }
      std::vector<Listing> unfinished;
      for (std::size_t k = 0; k < open.size(); ++k) {
        auto reply = co_await await_reply(reading[k], deadline);
        Listing& l = open[k];
        if (reply && reply->type == sftp::kStatus && reply->status == sftp::kEof) {
          // The listing is complete; a refused close changes nothing for it.
          --handles_;
          const std::uint32_t id = next_id();
          closing.push_back(send(Request(sftp::kClose, id).str(l.handle).take(), id));
          continue;
        }
        SftpResult<void> step = reply ? expect_type(*reply, sftp::kName) : std::unexpected(reply.error());
        if (!step) {
          close_quietly(l.handle);
          out[l.index] = std::unexpected(step.error());
          continue;
        }
        for (auto& e : reply->names) out[l.index]->push_back(std::move(e));
        unfinished.push_back(std::move(l));
      }
      open = std::move(unfinished);
    }
    for (auto& pending : closing) (void)co_await await_reply(pending, deadline);
  }
  co_return out;
}

asio::awaitable<SftpResult<std::unique_ptr<SftpFile>>> SftpSession::open_file(std::string path,
                                                                             std::uint32_t flags,
                                                                             sftp::Attrs attrs,
                                                                             Deadline deadline) {
  const std::uint32_t id = next_id();
  auto handle = co_await open_handle(Request(sftp::kOpen, id).str(path).u32(flags).attrs(attrs).take(), id, deadline);
  if (!handle) co_return std::unexpected(handle.error());
  opened_.fetch_add(1, std::memory_order_relaxed);
  co_return std::make_unique<SftpFile>(shared_from_this(), std::move(*handle));
}

SftpSession::Result SftpSession::remove(std::string path, Deadline deadline) {
  const std::uint32_t id = next_id();
  co_return co_await call_status(Request(sftp::kRemove, id).str(path).take(), id, deadline);
}

SftpSession::Result SftpSession::mkdir(std::string path, Deadline deadline) {
  co_return co_await mkdir(std::move(path), sftp::Attrs{}, deadline);
}

SftpSession::Result SftpSession::mkdir(std::string path, sftp::Attrs attrs, Deadline deadline) {
  const std::uint32_t id = next_id();
  co_return co_await call_status(Request(sftp::kMkdir, id).str(path).attrs(attrs).take(), id, deadline);
}

SftpSession::Result SftpSession::setstat(std::string path, sftp::Attrs attrs, Deadline deadline) {
  const std::uint32_t id = next_id();
  co_return co_await call_status(Request(sftp::kSetstat, id).str(path).attrs(attrs).take(), id, deadline);
}

SftpSession::Result SftpSession::rmdir(std::string path, Deadline deadline) {
  const std::uint32_t id = next_id();
  co_return co_await call_status(Request(sftp::kRmdir, id).str(path).take(), id, deadline);
}

SftpSession::Result SftpSession::rename(std::string from, std::string to, Deadline deadline) {
  const std::uint32_t id = next_id();
  co_return co_await call_status(Request(sftp::kRename, id).str(from).str(to).take(), id, deadline);
}

SftpSession::Result SftpSession::posix_rename(std::string from, std::string to, Deadline deadline) {
  const std::uint32_t id = next_id();
  co_return co_await call_status(
      Request(sftp::kExtended, id).str("posix-rename@openssh.com").str(from).str(to).take(), id, deadline);
}

// --- files ---

SftpFile::SftpFile(SharedSftp session, std::string handle) : session_(std::move(session)), handle_(std::move(handle)) {}

SftpFile::~SftpFile() {
  if (!open_) return;
  drop_reads();
  for (const auto& w : writes_) session_->withdraw(w.pending);
  session_->close_quietly(handle_);
}

void SftpFile::drop_reads() {
  for (const auto& r : reads_) session_->withdraw(r.pending);
  reads_.clear();
  if (!carry_.empty()) session_->recycle(std::move(carry_));
  carry_.clear();
  carry_at_ = 0;
}

void SftpFile::seek(std::uint64_t offset) {
  drop_reads();
  eof_ = false;
  pos_ = next_read_ = offset;
}

void SftpFile::request_read(std::uint64_t offset, std::uint32_t length, bool front) {
  const std::uint32_t id = session_->next_id();
  InFlight r{session_->send(Request(sftp::kRead, id).str(handle_).u64(offset).u32(length).take(), id), offset, length};
  if (front) reads_.push_front(std::move(r));
  else reads_.push_back(std::move(r));
}

asio::awaitable<SftpResult<std::size_t>> SftpFile::read(std::span<char> buf, Deadline deadline) {
  auto got = co_await read_view(buf.size(), deadline);
  if (!got) co_return std::unexpected(got.error());
  std::copy_n(got->data(), got->size(), buf.data());
  co_return got->size();
}

std::string_view SftpFile::take_carried(std::size_t max) {
  const std::size_t n = std::min(carry_.size() - carry_at_, max);
  const std::string_view out(carry_.data() + carry_at_, n);
  carry_at_ += n;
  pos_ += n;
  return out;
}

asio::awaitable<SftpResult<std::string_view>> SftpFile::read_view(std::size_t max, Deadline deadline) {
  if (max == 0) co_return std::string_view();
  if (carry_at_ < carry_.size()) co_return take_carried(max);
  if (!carry_.empty()) {
    session_->recycle(std::move(carry_));
    carry_.clear();
    carry_at_ = 0;
  }
  // Keep the read-ahead topped up, never past the caller's budget, and past
  // the expected end by one read only.
  const std::uint32_t chunk = static_cast<std::uint32_t>(std::min<std::uint64_t>(session_->read_size(), max));
  const std::size_t depth = std::max(1u, session_->settings().read_ahead);
  while (!eof_ && reads_.size() < depth && (!read_end_ || next_read_ < *read_end_)) {
    if (expected_end_ && next_read_ > *expected_end_ && !reads_.empty()) break;
    std::uint64_t len = chunk;
    if (read_end_) len = std::min(len, *read_end_ - next_read_);
    if (expected_end_ && next_read_ < *expected_end_) len = std::min(len, *expected_end_ - next_read_);
    request_read(next_read_, static_cast<std::uint32_t>(len), false);
    next_read_ += len;
  }
  if (reads_.empty()) co_return std::string_view();

  InFlight front = reads_.front();
  reads_.pop_front();
  auto reply = co_await session_->await_reply(front.pending, deadline);
  if (!reply) {
    drop_reads();
    co_return std::unexpected(reply.error());
  }
  if (reply->type == sftp::kStatus && reply->status == sftp::kEof) {
    eof_ = true;
    drop_reads();
    co_return std::string_view();
  }
  if (auto ok = expect_type(*reply, sftp::kData); !ok) {
    drop_reads();
    co_return std::unexpected(ok.error());
  }
  const std::string_view data = reply->data();
  if (data.size() > front.length) {
    drop_reads();
    co_return std::unexpected(failed("Bad message: read reply longer than asked"));
  }
  if (data.empty()) {
    eof_ = true;
    drop_reads();
    co_return std::string_view();
  }
  session_->read_bytes_.fetch_add(data.size(), std::memory_order_relaxed);
  // The file has grown since its size was seen: read ahead in full again.
  if (expected_end_ && front.offset + data.size() > *expected_end_) expected_end_.reset();
  // A short answer is not the end of the file: its gap is asked for again,
  // ahead of the reads already in flight.
  if (data.size() < front.length)
    request_read(front.offset + data.size(), static_cast<std::uint32_t>(front.length - data.size()), true);
  carry_ = std::move(reply->handle);
  carry_at_ = reply->data_at;
  co_return take_carried(max);
}

asio::awaitable<SftpResult<std::size_t>> SftpFile::write(std::span<const char> data, Deadline deadline) {
  if (write_error_) co_return std::unexpected(*write_error_);
  if (data.empty()) co_return 0;
  if (writes_.size() >= std::max(1u, session_->settings().write_depth)) {
    InFlight oldest = writes_.front();
    writes_.pop_front();
    auto reply = co_await session_->await_reply(oldest.pending, deadline);
    if (!reply) co_return std::unexpected(reply.error());
    if (auto ok = expect_ok(*reply); !ok) {
      write_error_ = ok.error();
      co_return std::unexpected(*write_error_);
    }
  }
  const std::size_t n = std::min<std::size_t>(data.size(), session_->write_size(handle_.size()));
  const std::uint32_t id = session_->next_id();
  InFlight w{session_->send(
                 Request(sftp::kWrite, id).str(handle_).u64(pos_).str(std::string_view(data.data(), n)).take(), id),
             pos_, static_cast<std::uint32_t>(n)};
  writes_.push_back(std::move(w));
  pos_ += n;
  co_return n;
}

asio::awaitable<SftpResult<void>> SftpFile::drain_writes(Deadline deadline) {
  while (!writes_.empty()) {
    InFlight w = writes_.front();
    writes_.pop_front();
    auto reply = co_await session_->await_reply(w.pending, deadline);
    if (!reply) {
      if (!write_error_) write_error_ = reply.error();
      continue;
    }
    if (auto ok = expect_ok(*reply); !ok && !write_error_) write_error_ = ok.error();
  }
  if (write_error_) co_return std::unexpected(*write_error_);
  co_return SftpResult<void>{};
}

asio::awaitable<SftpResult<void>> SftpFile::flush(Deadline deadline) {
  if (auto drained = co_await drain_writes(deadline); !drained) co_return drained;
  if (!session_->has_fsync()) co_return SftpResult<void>{};
  const std::uint32_t id = session_->next_id();
  co_return co_await session_->call_status(
      Request(sftp::kExtended, id).str("fsync@openssh.com").str(handle_).take(), id, deadline,
      session_->settings_.fsync_limit);
}

asio::awaitable<SftpResult<void>> SftpFile::close(Deadline deadline) {
  if (!open_) co_return SftpResult<void>{};
  drop_reads();
  auto drained = co_await drain_writes(deadline);
  open_ = false;
  const std::uint32_t id = session_->next_id();
  --session_->handles_;
  auto closed = co_await session_->call_status(Request(sftp::kClose, id).str(handle_).take(), id, deadline);
  if (!drained) co_return drained;
  co_return closed;
}

asio::awaitable<SftpResult<sftp::Attrs>> SftpFile::attrs(Deadline deadline) {
  const std::uint32_t id = session_->next_id();
  auto reply = co_await session_->call(Request(sftp::kFstat, id).str(handle_).take(), id, deadline);
  if (!reply) co_return std::unexpected(reply.error());
  if (auto ok = expect_type(*reply, sftp::kAttrs); !ok) co_return std::unexpected(ok.error());
  co_return reply->attrs;
}

asio::awaitable<SftpResult<SharedSftp>> sftp_open_session(const SshConnection& connection, Deadline deadline,
                                                         SftpSettings settings) {
  co_return co_await SftpSession::open(connection.owner(), settings, deadline);
}

}  // namespace corvella::ssh
