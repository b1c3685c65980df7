#pragma once

// This process's environment with one variable set to a value of the
// test's, for a child started with posix_spawn or execve.

#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace corvella::testing {

class EnvWith {
 public:
  EnvWith(std::string_view name, std::string_view value) {
    const std::string prefix = std::string(name) + "=";
    for (char** e = environ; *e; ++e)
      if (!std::string_view(*e).starts_with(prefix)) vars_.emplace_back(*e);
    vars_.push_back(prefix + std::string(value));
    for (auto& v : vars_) ptrs_.push_back(v.data());
    ptrs_.push_back(nullptr);
  }
  EnvWith(const EnvWith&) = delete;
  EnvWith& operator=(const EnvWith&) = delete;

  // A null-terminated array, valid while this object lives.
  char** get() { return ptrs_.data(); }

 private:
  std::vector<std::string> vars_;
  std::vector<char*> ptrs_;
};

}  // namespace corvella::testing
