#pragma once
// The JSON document inside a sealed bundle: the `Bundle` record with its
// eleven members and the `KeyFile` entries of `keys`. The writer emits all
// members, compact, in their fixed order; the reader requires the first
// six, refuses a member given twice anywhere in the text, and places every
// error at its line and column.

#include "config/project.hpp"
#include "config/recipe.hpp"
#include "config/server.hpp"
#include "config/snippet.hpp"
#include "config/workspace.hpp"

#include <boost/json/object.hpp>

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace corvella::bundle {

inline constexpr std::uint32_t kDocumentVersion = 2;

// One SSH key file: the key references that lead to it, the file name an
// import stores it under, and its whole content in standard base64.
struct KeyFile {
  std::vector<std::string> refs;
  std::string name;
  std::string data_b64;
  bool operator==(const KeyFile&) const = default;
};

struct Bundle {
  std::uint32_t version = kDocumentVersion;
  std::vector<config::Folder> folders;
  std::vector<config::Server> servers;
  std::vector<config::Snippet> snippets;
  std::map<std::string, std::string> secrets;  // server id -> password
  std::vector<KeyFile> keys;
  std::optional<std::string> known_hosts;
  std::optional<boost::json::object> settings;
  std::vector<std::string> pinned;
  std::vector<config::Workspace> workspaces;
  std::vector<config::Recipe> recipes;
};

// The member `,"keys":[...]`.
void write_keyfiles_json(std::string& out, const std::vector<KeyFile>& keys);
// The member `,"settings":{...}` with its members in ascending byte order
// of their names, or `,"settings":null`.
void write_bundle_settings_json(std::string& out, const std::optional<boost::json::object>& settings);

// The whole document, compact.
std::string write_bundle_json(const Bundle& b);

// The `keys` value: an array of {refs, name, data_b64}, all required; the
// texts are taken as they are.
strict::Read<std::vector<KeyFile>> read_keyfile_json(const strict::Node& value);

// The document from its text; the error is the reader's description with
// the line and column it points at.
std::expected<Bundle, std::string> read_bundle_json(std::string_view text);

}  // namespace corvella::bundle
