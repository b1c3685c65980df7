/*
 * Builds a short system name by reading the os-release file into a map of unquoted values, then
 * joining the parts it finds. A file that cannot be opened yields no lines, so it ends up the same
 * as one without an ID.
 */
#include "platform/os_release.hpp"

#include <fstream>
#include <map>
#include <string_view>

namespace corvella::platform {

namespace {

// A value as the os-release format writes it: bare, or in single or double
// quotes with backslash escapes (shell-like, without expansions).
std::string unquote(std::string_view v) {
  if (v.empty() || (v.front() != '"' && v.front() != '\'')) return std::string(v);
  const char quote = v.front();
  std::string out;
  for (std::size_t i = 1; i < v.size(); ++i) {
    if (v[i] == quote) break;
    // Only double quotes honour the backslash: the character after it is copied untested, so an
    // escaped quote does not end the value.
    if (v[i] == '\\' && quote == '"' && i + 1 < v.size()) ++i;
    out += v[i];
  }
  return out;
}

}  // namespace

std::string os_text(const std::filesystem::path& os_release) {
  std::map<std::string, std::string, std::less<>> fields;
  std::ifstream in(os_release);
  for (std::string line; std::getline(in, line);) {
    const auto eq = line.find('=');
    if (line.empty() || line[0] == '#' || eq == std::string::npos) continue;
    // A key that occurs twice keeps its last value.
    fields[line.substr(0, eq)] = unquote(std::string_view(line).substr(eq + 1));
  }
  std::string out = "linux";
  const auto id = fields.find("ID");
  if (id == fields.end() || id->second.empty()) return out;
  out += " " + id->second;
  if (auto v = fields.find("VERSION_ID"); v != fields.end() && !v->second.empty()) out += " " + v->second;
  return out;
}

}  // namespace corvella::platform
