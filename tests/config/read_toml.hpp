#pragma once
// A store document read from TOML text, as the store file reader does.

#include "common/strict_toml.hpp"
#include "config/config_record.hpp"

#include <expected>
#include <string>

namespace corvella::testing {

inline std::expected<config::Config, std::string> read_toml(const std::string& text) {
  auto doc = strict::TomlDocument::parse(text);
  if (!doc) return std::unexpected(doc.error());
  auto c = config::read_config_toml(doc->root());
  if (!c) return std::unexpected(c.error().text());
  return std::move(*c);
}

}  // namespace corvella::testing
