#pragma once
// A stand-in D-Bus service for tests: a script of its own (run by its first
// line, the system's Python with the GObject bindings) whose printed lines
// are kept. It prints "ready" once it owns its name.

#include "support/own_process.hpp"
#include "support/patience.hpp"

#include <glib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace corvella::testing {

class BusService {
 public:
  explicit BusService(std::vector<std::string> args) {
    std::vector<gchar*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    gint out = -1;
    if (!g_spawn_async_with_pipes(nullptr, argv.data(), nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, &pid_,
                                  nullptr, &out, nullptr, nullptr))
      return;
    reader_ = std::thread([this, out] {
      std::string line;
      char c;
      while (::read(out, &c, 1) == 1) {
        if (c != '\n') {
          line.push_back(c);
          continue;
        }
        std::lock_guard lock(mu_);
        lines_.push_back(std::move(line));
        line.clear();
      }
      ::close(out);
    });
  }
  ~BusService() { end(); }
  BusService(const BusService&) = delete;
  BusService& operator=(const BusService&) = delete;

  void end() {
    if (pid_ > 0) {
      corvella::testing::OwnProcess::know(pid_).signal(SIGTERM);
      ::waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
    if (reader_.joinable()) reader_.join();
  }
  bool ready() {
    return eventually([&] { return !lines().empty() && lines().front() == "ready"; });
  }
  std::vector<std::string> lines() {
    std::lock_guard lock(mu_);
    return lines_;
  }

 private:
  GPid pid_ = -1;
  std::thread reader_;
  std::mutex mu_;
  std::vector<std::string> lines_;
};

}  // namespace corvella::testing
