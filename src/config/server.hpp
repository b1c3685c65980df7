#pragma once
// A saved server: an SSH target or a folder on this PC opened in a local
// shell, with its port forwards and environment variables.

#include "common/strict_read.hpp"
#include "common/toml_write.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace corvella::config {

inline constexpr std::string_view kDefaultServerKind = "ssh";
inline constexpr std::string_view kDefaultAuth = "key";
inline constexpr std::string_view kDefaultTerm = "xterm-256color";

struct Forward {
  std::uint16_t local_port = 0;
  std::string remote_host;
  std::uint16_t remote_port = 0;
  bool operator==(const Forward&) const = default;
};

struct EnvVar {
  std::string key;
  std::string value;
  bool operator==(const EnvVar&) const = default;
};

struct Server {
  std::string id;
  std::string kind{kDefaultServerKind};
  std::string name;
  std::optional<std::string> folder;
  std::optional<std::string> path;
  bool coord_allowed = false;
  bool daemon_persist = false;
  bool admin = false;
  std::string host;
  std::uint16_t port = 22;
  std::string user;
  std::string auth{kDefaultAuth};
  std::optional<std::string> key_ref;
  std::optional<std::string> jump;
  std::string term{kDefaultTerm};
  std::optional<std::string> startup;
  std::optional<std::string> cwd;
  bool apply_dral_preset = false;
  std::vector<Forward> forwards;
  std::optional<std::string> color;
  std::vector<std::string> tags;
  std::vector<EnvVar> env;
  bool favorite = false;
  std::optional<std::string> parent;
  bool operator==(const Server&) const = default;
};

// Readers for a TOML table or a JSON object (null is absent for optional texts).
strict::Read<Server> read_server(const strict::Node& n);
strict::Read<Forward> read_forward(const strict::Node& n);
strict::Read<EnvVar> read_env_var(const strict::Node& n);

// The compact JSON object with all 24 keys: absent optional texts as null,
// except `parent`, which is left out when absent.
void write_server_json(std::string& out, const Server& s);
// The member "forwards":[...] of a server object (no leading comma).
void write_forwards_json(std::string& out, const std::vector<Forward>& forwards);
void write_env_json(std::string& out, const std::vector<EnvVar>& env);

// One [[servers]] table with its [[servers.forwards]] and [[servers.env]] tables.
void write_server_toml(toml_write::Writer& w, const Server& s);
void write_forwards_toml(toml_write::Writer& w, const std::vector<Forward>& forwards);
void write_env_toml(toml_write::Writer& w, const std::vector<EnvVar>& env);

}  // namespace corvella::config
