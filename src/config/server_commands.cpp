/*
 * Changes servers and folders in the store file. Each operation passes its change to modify_store,
 * which applies it to a fresh copy of the file and writes that copy back under STORE_LOCK.
 * Ordering and folder-name filtering are separate functions that work on plain lists and touch
 * neither the lock nor the file.
 */
#include "config/server_commands.hpp"

#include "common/unicode.hpp"
#include "common/uuid.hpp"
#include "config/secrets.hpp"
#include "config/store.hpp"

#include <algorithm>
#include <limits>
#include <mutex>
#include <set>
#include <unordered_map>

namespace corvella::config {

namespace {

// One read-modify-write of the store under the lock.
template <typename Change>
std::expected<void, std::string> modify_store(Change&& change) {
  std::lock_guard lock(STORE_LOCK);
  auto c = read_store_file();
  if (!c) return std::unexpected(c.error());
  // Works on the copy in memory and cannot report a failure, so whatever may be refused has to be
  // checked before modify_store is called.
  change(*c);
  return write_store_file(std::move(*c));
}

}  // namespace

std::expected<Server, std::string> save_server(Server server) {
  if (auto ok = check_server_id(server.id); !ok) return std::unexpected(ok.error());
  if (server.id.empty()) server.id = common::new_uuid_v4();
  auto written = modify_store([&](Config& c) {
    auto it = std::find_if(c.servers.begin(), c.servers.end(), [&](const Server& s) { return s.id == server.id; });
    if (it != c.servers.end())
      *it = server;
    else
      c.servers.push_back(server);
    // Comes after the server is in the list, so that the folder of the new record is taken into
    // account too.
    ensure_server_folders(c);
  });
  if (!written) return std::unexpected(written.error());
  // Returned so that the caller learns an id drawn here; this is why the change above copies the
  // record and does not move it.
  return server;
}

std::expected<void, std::string> delete_server(std::string_view id) {
  auto written = modify_store([&](Config& c) {
    std::erase_if(c.servers, [&](const Server& s) { return s.id == id; });
    // Servers that named the deleted one as parent stay, without a parent.
    for (auto& s : c.servers)
      if (s.parent && *s.parent == id) s.parent.reset();
  });
  if (!written) return written;
  // The credential goes only once the record is gone from the file, and
  // outside the lock: the Secret Service may wait on an unlock prompt.
  // A failure leaves an orphaned secret, which is harmless; the program's
  // own credentials are never deleted through a server id.
  if (!is_reserved_account(id)) (void)keyring_delete(id);
  return {};
}

void order_servers(std::vector<Server>& servers, const std::vector<std::string>& ids) {
  std::unordered_map<std::string_view, std::size_t> position;
  // A later repeat overwrites the earlier position: for the ids a, b, a the map holds a=2 and b=1,
  // so b comes before a. The keys are views into `ids`.
  for (std::size_t i = 0; i < ids.size(); ++i) position[ids[i]] = i;
  const auto pos = [&](const Server& s) {
    const auto it = position.find(s.id);
    // Unlisted servers share the largest position, which puts them last, and the stable sort keeps
    // their order among themselves.
    return it == position.end() ? std::numeric_limits<std::size_t>::max() : it->second;
  };
  std::stable_sort(servers.begin(), servers.end(),
                   [&](const Server& a, const Server& b) { return pos(a) < pos(b); });
}

std::expected<void, std::string> save_server_order(const std::vector<std::string>& ids) {
  return modify_store([&](Config& c) { order_servers(c.servers, ids); });
}

std::vector<std::string> unique_folder_names(const std::vector<std::string>& names) {
  std::vector<std::string> out;
  // Views into `names`, which does not change here; views into `out` could dangle when it grows.
  std::set<std::string_view> kept;
  for (const auto& n : names) {
    // Trimming serves the blank test only: "a" and " a" are different names and both stay.
    if (common::trim_white_space(n).empty()) continue;
    if (!kept.insert(n).second) continue;
    out.push_back(n);
  }
  return out;
}

std::expected<void, std::string> save_folders(const std::vector<std::string>& folders) {
  // Filtered before the lock is taken, which keeps the locked part short.
  const auto names = unique_folder_names(folders);
  return modify_store([&](Config& c) {
    c.folders.clear();
    for (const auto& n : names) c.folders.push_back(Folder{n});
  });
}

}  // namespace corvella::config
