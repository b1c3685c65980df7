/*
 * Runs a loopback SSH server whose handling of sign-in and channel opens is set by a Script. An
 * acceptor thread takes connections and gives each one a worker thread, which does the key
 * exchange and then handles libssh messages one by one. Workers append what they receive to one
 * list under a mutex, and the test reads a copy from its own thread. To stop, the destructor sets
 * a flag, signals an eventfd and shuts the recorded sockets down, so that threads blocked in poll
 * or in libssh wake up and can be joined.
 */
#pragma once
// A small SSH server on libssh's server API whose sign-in follows a script:
// keyboard-interactive rounds with chosen prompts and echo flags, then
// success or failure; optionally it never answers a channel open, or goes
// silent once signed in. It records the answers it received.

#include "ssh/peers.hpp"

#include <libssh/libssh.h>
#include <libssh/server.h>

#include <poll.h>
#include <sys/eventfd.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace corvella::ssh::testing {

struct Prompt {
  std::string text;
  bool echo = false;
};

struct Script {
  // An empty inner list is still a round: it is sent with no prompts and expects an empty answer
  // list.
  std::vector<std::vector<Prompt>> rounds;  // one entry per round of prompts
  // Has no effect when rounds is empty; otherwise the success or failure below is not reached.
  bool keep_asking = false;                 // repeat the last round for ever
  bool succeed = true;                      // after the last round
  bool answer_channels = true;
  bool silent_after_sign_in = false;
};

class ScriptedServer {
 public:
  // The thread starts last because accept_loop uses the bind, the listener and the stop
  // descriptor.
  explicit ScriptedServer(Script script) : script_(std::move(script)) {
    dir_ = make_temp_dir("scripted");
    key_ = dir_ / "host_ed25519";
    sh(fmt::format("ssh-keygen -q -t ed25519 -N '' -C host -f {}", key_.string()));
    bind_ = ssh_bind_new();
    ssh_bind_options_set(bind_, SSH_BIND_OPTIONS_HOSTKEY, key_.c_str());
    const LoopbackListener l = listen_loopback();
    listener_ = l.fd;
    port_ = l.port;
    stop_fd_ = ::eventfd(0, EFD_CLOEXEC);
    acceptor_ = std::thread([this] { accept_loop(); });
  }
  // The flag is set before the eventfd is written. Nothing reads the eventfd, so a single write
  // keeps it readable for every thread that polls it.
  ~ScriptedServer() {
    stopping_ = true;
    const std::uint64_t one = 1;
    [[maybe_unused]] auto w = ::write(stop_fd_, &one, sizeof one);
    {
      std::lock_guard lock(mu_);
      for (int fd : session_fds_) ::shutdown(fd, SHUT_RDWR);
    }
    // Only the acceptor adds workers, so it must end before workers_ is walked.
    acceptor_.join();
    for (auto& t : workers_) t.join();
    ssh_bind_free(bind_);
    ::close(listener_);
    ::close(stop_fd_);
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  std::uint16_t port() const { return port_; }
  std::string fingerprint() const {
    // The output has the form "256 SHA256:abc host (ED25519)", from which "SHA256:abc" is cut.
    std::string out = sh_out(fmt::format("ssh-keygen -l -E sha256 -f {}.pub", key_.string()));
    const auto a = out.find("SHA256:");
    return out.substr(a, out.find(' ', a) - a);
  }
  // The answers of each round, in order.
  std::vector<std::vector<std::string>> answers() const {
    std::lock_guard lock(mu_);
    return answers_;
  }

 private:
  // False once a stop is signalled, even if fd is readable too; a failed poll also gives false and
  // ends the accept loop.
  bool wait_readable(int fd) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
    return ::poll(fds, 2, -1) > 0 && !(fds[1].revents & POLLIN) && !stopping_;
  }

  void accept_loop() {
    while (wait_readable(listener_)) {
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      ssh_session s = ssh_new();
      if (ssh_bind_accept_fd(bind_, s, fd) != SSH_OK) {
        ssh_free(s);
        ::close(fd);
        continue;
      }
      {
        std::lock_guard lock(mu_);
        session_fds_.push_back(fd);
      }
      workers_.emplace_back([this, s] {
        serve(s);
        ssh_disconnect(s);
        ssh_free(s);
      });
    }
  }

  void ask(ssh_message m, const std::vector<Prompt>& round) {
    std::vector<const char*> texts;
    // Not vector<bool>, which has no data() to hand to libssh as a char array.
    std::vector<char> echos;
    for (const auto& p : round) {
      texts.push_back(p.text.c_str());
      echos.push_back(p.echo ? 1 : 0);
    }
    ssh_message_auth_interactive_request(m, "scripted", "answer me", static_cast<unsigned>(round.size()),
                                         texts.data(), echos.data());
  }

  void serve(ssh_session s) {
    if (ssh_handle_key_exchange(s) != SSH_OK) return;
    ssh_set_auth_methods(s, SSH_AUTH_METHOD_INTERACTIVE);
    // Rounds answered on this connection, whereas answers_ gathers those of all connections.
    std::size_t round = 0;
    while (!stopping_) {
      ssh_message m = ssh_message_get(s);
      if (!m) return;
      const int type = ssh_message_type(m), sub = ssh_message_subtype(m);
      if (type == SSH_REQUEST_AUTH && sub == SSH_AUTH_METHOD_INTERACTIVE) {
        // The opening request carries no answers and only triggers rounds[0]. With two rounds, the
        // first response makes round 1 and sends rounds[1]; the second makes it 2 and leads to the
        // verdict.
        if (ssh_message_auth_kbdint_is_response(m)) {
          std::vector<std::string> got;
          for (int i = 0; i < ssh_userauth_kbdint_getnanswers(s); ++i)
            got.emplace_back(ssh_userauth_kbdint_getanswer(s, static_cast<unsigned>(i)));
          std::lock_guard lock(mu_);
          answers_.push_back(std::move(got));
          ++round;
        }
        if (round < script_.rounds.size() || (script_.keep_asking && !script_.rounds.empty())) {
          // With one round and keep_asking, round 3 gives min(3, 0) = 0, the last entry again. The
          // condition above ensures that rounds is not empty, so size() - 1 cannot wrap.
          ask(m, script_.rounds[std::min(round, script_.rounds.size() - 1)]);
        } else if (script_.succeed) {
          ssh_message_auth_reply_success(m, 0);
          if (script_.silent_after_sign_in) {
            ssh_message_free(m);
            // Reads nothing more: keepalives go unanswered.
            pollfd f{stop_fd_, POLLIN, 0};
            ::poll(&f, 1, -1);
            return;
          }
        } else {
          ssh_message_auth_set_methods(m, SSH_AUTH_METHOD_INTERACTIVE);
          ssh_message_reply_default(m);
        }
      } else if (type == SSH_REQUEST_AUTH) {
        // Other methods are refused with keyboard-interactive named as the one to use.
        ssh_message_auth_set_methods(m, SSH_AUTH_METHOD_INTERACTIVE);
        ssh_message_reply_default(m);
      } else if (type == SSH_REQUEST_CHANNEL_OPEN && sub == SSH_CHANNEL_SESSION) {
        if (script_.answer_channels) {
          ssh_message_channel_request_open_reply_accept(m);
        }  // else: never answered
      } else if (type == SSH_REQUEST_CHANNEL) {
        ssh_message_channel_request_reply_success(m);
      } else {
        ssh_message_reply_default(m);
      }
      ssh_message_free(m);
    }
  }

  Script script_;
  fs::path dir_, key_;
  ssh_bind bind_ = nullptr;
  int listener_ = -1, stop_fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  std::vector<std::thread> workers_;
  // Guards session_fds_ and answers_.
  mutable std::mutex mu_;
  std::vector<int> session_fds_;
  std::vector<std::vector<std::string>> answers_;
};

}  // namespace corvella::ssh::testing
