#pragma once
// The record that save number `i` of the crash test writes: its size
// varies with `i`, so a torn file could never pass for a complete one.

#include "config/config_record.hpp"

#include <string>

namespace corvella::testing {

inline config::Config crash_test_config(long i) {
  config::Config c;
  c.settings.theme = "save-" + std::to_string(i);
  for (long k = 0; k < 5 + (i % 40) * 3; ++k) {
    config::Server s;
    s.id = "id-" + std::to_string(i) + "-" + std::to_string(k);
    s.name = std::string(static_cast<std::size_t>(k % 17) * 20, 'x');
    s.host = "host" + std::to_string(k);
    s.tags = {"a", "b"};
    c.servers.push_back(s);
  }
  return c;
}

}  // namespace corvella::testing
