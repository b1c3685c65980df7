/*
 * Once enabled, prints the time from that moment to each start stage on stderr, one line per stage
 * name; until then stages are ignored.
 */
#include "shell/start_timing.hpp"

#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <set>
#include <string>

namespace corvella::shell {
namespace {

struct StartTiming {
  bool enabled = false;
  std::chrono::steady_clock::time_point began;
  // A stage reached again later (a second show) says nothing about the start.
  std::set<std::string, std::less<>> written;
};

StartTiming& timing() {
  static StartTiming t;
  return t;
}

}  // namespace

void enable_start_timing() {
  StartTiming& t = timing();
  // A second call must not move the starting point.
  if (t.enabled) return;
  t.enabled = true;
  t.began = std::chrono::steady_clock::now();
}

void note_start_stage(std::string_view stage) {
  StartTiming& t = timing();
  // The set's std::less<> lets it compare a string_view without building a std::string.
  if (!t.enabled || t.written.contains(stage)) return;
  t.written.emplace(stage);
  const std::chrono::duration<double, std::milli> ms = std::chrono::steady_clock::now() - t.began;
  fmt::print(stderr, "corvella start: {} {:.1f} ms\n", stage, ms.count());
  std::fflush(stderr);
}

}  // namespace corvella::shell
