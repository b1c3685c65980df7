#pragma once
// The argument of `local_connect`: what shell to open, where and how.

#include <boost/json/value.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace corvella::panes {

struct EnvVar {
  std::string key;
  std::string value;
};

struct LocalParams {
  std::optional<std::string> shell;
  std::optional<std::string> cwd;
  std::uint32_t cols = 80;
  std::uint32_t rows = 24;
  std::optional<std::string> startup;
  std::vector<EnvVar> env;
  bool admin = false;
};

// Every key optional (null stands for an absent text), unknown keys
// ignored; also the array form with the fields in declared order. The
// error text describes the first fault.
std::expected<LocalParams, std::string> read_local_params(const boost::json::value& v);

// The same from JSON text, which also refuses a key given twice (a parsed
// value has already lost the first of two equal keys).
std::expected<LocalParams, std::string> read_local_params_text(std::string_view json_text);

}  // namespace corvella::panes
