// `cat` of a large text file through an SSH pane, counted where the pane's
// output leaves for the page (acknowledged at once, like a terminal that
// keeps up), beside OpenSSH's `ssh -tt` running the same command with the
// same cipher against the same sshd in the same run.
//
//   ssh_pane_bench [MiB]   (default 256; run as root: it starts sshd)

#include "commands/events.hpp"
#include "common/base64.hpp"
#include "panes/panes.hpp"
#include "ssh/known_hosts.hpp"
#include "ssh/ssh_pane.hpp"

#include "ssh/peers.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include <condition_variable>
#include <cstdio>
#include <mutex>

using namespace corvella;
using namespace corvella::ssh::testing;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kCipher = "aes128-gcm@openssh.com";

// Counts the bytes of every "ssh-data" event and acknowledges them at once.
class CountingSink : public commands::EventSink {
 public:
  using commands::EventSink::emit;
  using commands::EventSink::emit_to;
  std::shared_ptr<panes::SessionManager> manager;

  void emit(std::string_view event, commands::PageJson payload) override {
    emit_to("*", event, std::move(payload));
  }
  void emit_to(std::string_view, std::string_view event, commands::PageJson payload_page) override {
    std::string payload = std::move(payload_page).take();
    if (event == "ssh-closed") {
      std::lock_guard lock(mu_);
      closed_ = true;
      cv_.notify_all();
      return;
    }
    if (event != "ssh-data") return;
    const auto b64_at = payload.find("\"b64\":\"") + 7;
    const std::string_view b64(payload.data() + b64_at, payload.size() - b64_at - 2);
    std::size_t n = b64.size() / 4 * 3;
    if (b64.ends_with("==")) n -= 2;
    else if (b64.ends_with("=")) n -= 1;
    bytes_ += n;
    const auto id_at = payload.find("\"sessionId\":\"") + 13;
    manager->ack(payload.substr(id_at, 36), n);
  }
  void wait_closed() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return closed_; });
  }
  std::size_t bytes() const { return bytes_; }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool closed_ = false;
  std::atomic<std::size_t> bytes_{0};
};

// Text lines, as a build log or a source file would be.
void make_text_file(const fs::path& path, std::size_t bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  std::string line;
  for (std::size_t written = 0, i = 0; written < bytes; ++i) {
    line = fmt::format("{:08} the quick brown fox jumps over the lazy dog; 0123456789 abcdefghijklmnop\n", i);
    std::fwrite(line.data(), 1, line.size(), f);
    written += line.size();
  }
  std::fclose(f);
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t mib = argc > 1 ? std::stoul(argv[1]) : 256;
  const fs::path dir = make_temp_dir("sshbench");
  ::chmod(dir.c_str(), 0755);
  const fs::path text = dir / "flood.txt";
  make_text_file(text, mib << 20);
  ::chmod(text.c_str(), 0644);
  sh(fmt::format("ssh-keygen -q -t ed25519 -N '' -f {}/id", dir.string()));

  Sshd server(SshdOptions{.extra = {fmt::format("Ciphers {}", kCipher)}});
  server.authorize(dir / "id.pub");
  const std::string command = fmt::format("stty raw -echo; cat {}", text.string());

  // OpenSSH's client, its output read and counted through a pipe.
  const std::string ssh_line = fmt::format(
      "ssh -tt -q -F /dev/null -o Ciphers={} -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null "
      "-o BatchMode=yes -i {}/id -p {} {}@127.0.0.1 '{}' </dev/null",
      kCipher, dir.string(), server.port(), kTestUser, command);
  const auto peer_start = Clock::now();
  std::size_t peer_bytes = 0;
  if (FILE* p = ::popen(ssh_line.c_str(), "r")) {
    std::string buf(1 << 16, '\0');
    std::size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) peer_bytes += n;
    ::pclose(p);
  }
  const double peer_s = std::chrono::duration<double>(Clock::now() - peer_start).count();

  // Ours: an SSH pane whose start-up command is the same cat.
  boost::asio::thread_pool pool(2);
  CountingSink sink;
  auto services = panes::make_pane_services(sink, dir, pool.get_executor(), pool.get_executor());
  sink.manager = services->runtime.manager;
  ssh::SshPaneDeps deps;
  deps.runtime = services->runtime;
  deps.dial = ssh::default_dial_options(pool.get_executor());
  deps.dial.known_hosts = dir / "known_hosts";
  (void)ssh::save_known_host(deps.dial.known_hosts, "127.0.0.1", server.port(), server.algorithm(),
                             server.fingerprint());
  config::ConnectParams p;
  p.host = "127.0.0.1";
  p.port = server.port();
  p.user = kTestUser;
  p.auth = "key";
  p.key_path = (dir / "id").string();
  p.startup = command + "; exit";
  const auto ours_start = Clock::now();
  auto id = boost::asio::co_spawn(pool, ssh::open_ssh_pane(deps, p), boost::asio::use_future).get();
  if (!id) {
    std::fprintf(stderr, "ssh pane: %s\n", id.error().c_str());
    return 1;
  }
  sink.wait_closed();
  const double ours_s = std::chrono::duration<double>(Clock::now() - ours_start).count();
  pool.join();

  const double file_mib = static_cast<double>(mib);
  std::printf("cat of %zu MiB of text, cipher %s\n", mib, kCipher);
  std::printf("  ssh -tt (OpenSSH)   %8.3f s  %8.1f MiB/s  %zu bytes\n", peer_s, file_mib / peer_s, peer_bytes);
  std::printf("  SSH pane (ours)     %8.3f s  %8.1f MiB/s  %zu bytes\n", ours_s, file_mib / ours_s, sink.bytes());
  std::printf("  ratio ours/OpenSSH  %8.2f (throughput)\n", peer_s / ours_s);
  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}
