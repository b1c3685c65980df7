#pragma once
// The load guard: a window whose front-end has not reported in (ui_ready)
// some seconds after its creation gets a page of its own that explains,
// offers a retry, and watches the failed address to take the window back
// as soon as that address accepts connections again.

#include "shell/shell.hpp"

#include <boost/asio/any_io_executor.hpp>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace corvella::shell {

struct LoadGuardTimes {
  std::chrono::milliseconds ready_wait{12000};  // from creation to the first look
  std::chrono::milliseconds probe_every{3000};  // between two probes
  std::chrono::milliseconds probe_limit{700};   // one probe, name lookup included
  std::chrono::milliseconds give_up{600000};    // probing ends after this
};

struct LoadGuardDeps {
  Shell* shell = nullptr;
  std::function<bool(std::string_view label)> is_ready;
  std::filesystem::path folder;     // where offline.html is written
  boost::asio::any_io_executor io;  // runs the probes
  LoadGuardTimes times;
};

// Starts the guard of window `label` (GTK thread). It ends by itself, and
// silently, on every failure and whenever there is nothing left to do.
void spawn_load_guard(const LoadGuardDeps& deps, std::string label);

// Whether a TCP connection to "host:port" opens within `limit`.
void probe_tcp(boost::asio::any_io_executor io, std::string address, std::chrono::milliseconds limit,
               std::function<void(bool)> done);

}  // namespace corvella::shell
