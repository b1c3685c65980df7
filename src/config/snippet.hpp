#pragma once
// A saved snippet: text the user runs in a pane with one click, with an
// optional schedule that the backend keeps as an opaque JSON value.

#include "common/strict_read.hpp"
#include "common/toml_write.hpp"

#include <boost/json/value.hpp>

#include <expected>
#include <optional>
#include <string>

namespace corvella::config {

struct Snippet {
  std::string id;
  std::string name;
  std::string body;
  bool send_enter = false;
  std::string host;
  std::string cwd;
  std::string kind;
  bool coord_only = false;
  std::optional<boost::json::value> schedule;
  bool operator==(const Snippet&) const = default;
};

strict::Read<Snippet> read_snippet(const strict::Node& n);

void write_snippet_json(std::string& out, const Snippet& s);

// Fails when the schedule has no TOML form (a null inside it, or an
// integer above the signed 64-bit range).
std::expected<void, std::string> write_snippet_toml(toml_write::Writer& w, const Snippet& s);

// Equal in everything but `id` (schedules compared as JSON values).
bool same_snippet_content(const Snippet& a, const Snippet& b);

}  // namespace corvella::config
