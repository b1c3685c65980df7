/*
 * Reads a saved target from either a positional array or a keyed object into the same struct. One
 * key table gives both the array order and the index used to pick the member, so both shapes share
 * one mapping. The first failure ends the read and is returned as the error.
 */
#include "coord/server_meta_io.hpp"

#include <array>

namespace corvella::coord {

namespace {

// The order here must match `field`; changing it also changes which array position fills which
// member.
constexpr std::array<std::string_view, 3> kKeys = {"name", "kind", "cwd"};

// An index above 1 lands on `cwd`, so callers stay below `kKeys.size()`.
std::string* field(ServerMeta& m, std::size_t i) {
  return i == 0 ? &m.name : i == 1 ? &m.kind : &m.cwd;
}

}  // namespace

strict::Read<ServerMeta> read_server_meta(const strict::Node& n) {
  ServerMeta m;
  if (n.type() == strict::Type::array) {
    if (n.size() != kKeys.size()) return std::unexpected(strict::invalid_value(n, "struct ServerMeta"));
    for (std::size_t i = 0; i < kKeys.size(); ++i) {
      auto v = strict::read_string(n.at(i));
      if (!v) return std::unexpected(std::move(v.error()).in_index(i));
      *field(m, i) = std::move(*v);
    }
    return m;
  }
  auto seen = strict::read_fields(
      n, "struct ServerMeta", [](std::string_view key) { return strict::match_key(kKeys, key); },
      [&](std::size_t i, const strict::Node& v) {
        return strict::assign(*field(m, i), strict::read_string(v));
      });
  if (!seen) return std::unexpected(std::move(seen.error()));
  // Absent keys are reported in table order: an object lacking both `kind` and `cwd` fails on
  // `kind`.
  for (std::size_t i = 0; i < kKeys.size(); ++i)
    if (!seen->test(i)) return std::unexpected(strict::missing_field(n, kKeys[i]));
  return m;
}

strict::Read<std::vector<ServerMeta>> read_server_metas(const strict::Node& n) {
  return strict::read_list<ServerMeta>(n, read_server_meta);
}

}  // namespace corvella::coord
