/*
 * Turns the key references of a server list into bundle entries, one per distinct file content.
 * Each reference is trimmed, compared with those already collected, resolved to a path, read and
 * encoded; the encoded text then decides between extending an entry and adding one. The growing
 * result is the shared state, so server order fixes entry order and names.
 */
#include "bundle/key_collect.hpp"

#include "common/base64.hpp"
#include "common/file_read.hpp"
#include "common/unicode.hpp"
#include "ssh/key_path.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace corvella::bundle {

namespace {

bool has_ref(const std::vector<KeyFile>& keys, std::string_view ref) {
  return std::any_of(keys.begin(), keys.end(), [&](const KeyFile& k) {
    return std::find(k.refs.begin(), k.refs.end(), ref) != k.refs.end();
  });
}

std::string file_name_text(const std::filesystem::path& path) {
  const auto name = path.filename();
  if (name.empty()) return "id_key";
  return common::decode_utf8_lossy(name.native());
}

}  // namespace

std::string numbered_name(std::string_view base, unsigned n) {
  return n == 1 ? std::string(base) : fmt::format("{}.{}", base, n);
}

std::vector<KeyFile> collect_key_files(const std::vector<config::Server>& servers,
                                       const KeyResolver& resolve) {
  std::vector<KeyFile> keys;
  for (const auto& server : servers) {
    if (!server.key_ref) continue;
    const std::string ref(common::trim_white_space(*server.key_ref));
    // A reference whose file could not be read is not recorded, so a later server with the same
    // one tries the file again.
    if (ref.empty() || has_ref(keys, ref)) continue;
    const auto path = resolve(ref);
    // A key that is not there (or not readable) stays behind silently: the
    // server still travels with its reference.
    auto bytes = common::read_whole_file(path, ssh::kKeyFileMaxBytes);
    if (!bytes) continue;
    std::string data = base64::encode(*bytes);
    // Equal base64 text means equal bytes, so two paths to one content share an entry, named after
    // the first path.
    auto same = std::find_if(keys.begin(), keys.end(), [&](const KeyFile& k) { return k.data_b64 == data; });
    if (same != keys.end()) {
      same->refs.push_back(ref);
      continue;
    }
    const std::string base = file_name_text(path);
    std::string name = base;
    // Different contents from /a/id and /b/id become "id" and "id.2"; a third becomes "id.3".
    for (unsigned n = 2;
         std::any_of(keys.begin(), keys.end(), [&](const KeyFile& k) { return k.name == name; }); ++n)
      name = numbered_name(base, n);
    keys.push_back(KeyFile{{ref}, std::move(name), std::move(data)});
  }
  return keys;
}

}  // namespace corvella::bundle
