#include "ssh/sftp_commands.hpp"

#include "commands/registry.hpp"
#include "common/blocking.hpp"
#include "common/file_error.hpp"
#include "common/uuid.hpp"
#include "panes/local_files.hpp"
#include "ssh/drop_upload.hpp"
#include "ssh/paste_upload.hpp"
#include "ssh/sftp_edit.hpp"
#include "ssh/sftp_local.hpp"
#include "ssh/sftp_timed.hpp"

#include <boost/json/object.hpp>
#include <fmt/format.h>

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <set>
#include <utility>

namespace corvella::ssh {

namespace asio = boost::asio;
namespace json = boost::json;

namespace {

// The skipped entries a run's answer names; each is named in its own
// "sftp-file-done" event too, so a run of thousands stays one short text.
constexpr std::size_t kNamedSkips = 10;

// What a run of many entries came to: each copied, skipped (passed over and
// named: not a regular file, a link not followed) or failed. Every road of
// a folder copy counts through this one tally, and reports its answer.
class CopyTally {
 public:
  // Counts a transfer's result (its own "sftp-file-done" told it).
  void count(const CopyOutcome& result) {
    if (result) ++copied_;
    else miss(result.error());
  }
  void miss(const CopyMiss& m) {
    if (m.skipped) skipped_.push_back(m.text);
    else ++failed_, last_failure_ = m.text;
  }
  // Counts a miss met before any transfer and tells it in an "sftp-file-done" of `name`.
  void miss_told(const SftpDeps& deps, std::string_view id, std::string_view name, std::string_view dir,
                 const CopyMiss& m) {
    if (deps.transfer.events)
      emit_sftp_file_done(*deps.transfer.events, id, name, dir, 0, std::unexpected(m.text));
    miss(m);
  }
  // Success when nothing was missed; otherwise "{c} copied, {s} skipped,
  // {f} failed", the skipped named ("— skipped: {text}; …; and {n} more")
  // and the last failure ("— failed: {text}").
  Done outcome() const {
    if (skipped_.empty() && failed_ == 0) return {};
    std::string text = fmt::format("{} copied, {} skipped, {} failed", copied_, skipped_.size(), failed_);
    for (std::size_t i = 0; i < skipped_.size() && i < kNamedSkips; ++i)
      text += (i == 0 ? " \u2014 skipped: " : "; ") + skipped_[i];
    if (skipped_.size() > kNamedSkips) text += fmt::format("; and {} more", skipped_.size() - kNamedSkips);
    if (failed_ != 0) text += " \u2014 failed: " + last_failure_;
    return std::unexpected(std::move(text));
  }

 private:
  std::uint32_t copied_ = 0, failed_ = 0;
  std::vector<std::string> skipped_;
  std::string last_failure_;
};

// A link chosen on its own is copied as the file it points to; a link to a
// folder is refused, since a folder copy through it could reach anywhere
// (a link to ".." would copy the whole parent).
std::string link_to_folder_text(const std::string& path, const std::string& target) {
  return fmt::format("{} is a link to the folder \"{}\": links to folders are not followed", path, target);
}

std::string trim_trailing_slashes(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

struct LocalStat {
  unsigned mode = 0;
  std::uint64_t size = 0;
  // Set when the path was a link; the rest describes what it points to.
  std::optional<std::string> link_target;
};


// The first argument holding a NUL byte, as an error: a C string would end
// at the NUL, so the call would reach another file than the one named.
std::optional<std::string> refuse_nul(std::initializer_list<std::pair<std::string_view, std::string_view>> args) {
  for (const auto& [what, path] : args)
    if (auto refused = nul_in_path(what, path)) return refused;
  return std::nullopt;
}

struct RemoteFile {
  std::string remote;
  LocalTarget local;
  std::uint64_t size;
};

// A listed entry that is not copied: shown, never followed.
struct Unusable {
  std::string name;  // as it can be shown
  CopyMiss miss;     // "{remote path}: {why}"
};

struct RemoteTree {
  std::vector<RemoteFile> files;
  std::vector<Unusable> unusable;
};

// Whether `path` lies below `folder`, each piece past it an ordinary name
// (a ".." would climb back out).
bool is_below(std::string_view path, std::string_view folder) {
  if (folder.ends_with('/')) folder.remove_suffix(1);
  if (!path.starts_with(folder) || path.size() <= folder.size() + 1 || path[folder.size()] != '/') return false;
  for (std::string_view rest = path.substr(folder.size() + 1);;) {
    const std::size_t slash = rest.find('/');
    if (!is_ordinary_name(rest.substr(0, slash))) return false;
    if (slash == std::string_view::npos) return true;
    rest.remove_prefix(slash + 1);
  }
}

asio::awaitable<std::expected<std::string, std::string>> realpath_timed(const SftpDeps& deps, const SharedSftp& sftp,
                                                                        const std::string& path) {
  auto op = [&](Deadline d) { return sftp->realpath(path, d); };
  co_return co_await sftp_timed<std::string>("realpath", op, deps.transfer.limits.op);
}

// What a link found in a folder download names, when it is fetched: a
// regular file below the chosen folder (`inside`, the folder's resolved
// path), as the server resolves it. A server whose realpath leaves links
// in place answers a path that is still a link: that one is not followed,
// so nothing is read from outside the folder.
asio::awaitable<std::optional<RemoteFile>> link_to_file_inside(const SftpDeps& deps, const SharedSftp& sftp,
                                                                const std::string& link, const std::string& inside) {
  auto resolved = co_await realpath_timed(deps, sftp, link);
  if (!resolved || !is_below(*resolved, inside)) co_return std::nullopt;
  auto attrs = co_await sftp_lstat_timed("stat remote", sftp, *resolved, deps.transfer.limits.op);
  if (!attrs || !attrs->is_regular()) co_return std::nullopt;
  co_return RemoteFile{std::move(*resolved), {}, attrs->size.value_or(0)};
}

// The remote tree below `root`, its local folders made on the way.
asio::awaitable<std::expected<RemoteTree, std::string>> walk_remote_tree(const SftpDeps& deps,
                                                                         const SharedSftp& sftp, std::string root,
                                                                         const std::string& local) {
  RemoteTree tree;
  std::optional<std::string> inside;  // the root as the server resolves it, once a link needs it
  const std::string root_path = trim_trailing_slashes(std::move(root));
  // The downloaded folder is made in the chosen one, and everything below it
  // is reached from there without following a link.
  LocalTarget top = local_target(trim_trailing_slashes(local));
  top.below.push_back(std::move(top.name));
  top.name.clear();
  // The folder chosen for it, and the folders leading there, are the
  // person's own path: made as that path names them.
  auto chosen = co_await common::run_blocking(deps.transfer.blocking, [&local] {
    std::error_code ec;
    std::filesystem::create_directories(local, ec);
    return ec ? ec.value() : 0;
  });
  if (!chosen) co_return std::unexpected(fmt::format("mkdir {}: {}", local, chosen.error()));
  if (*chosen != 0) co_return std::unexpected(fmt::format("mkdir {}: {}", local, common::os_error(*chosen)));
  // The folder it is made in is opened once, here: every later step works
  // below that descriptor, whatever is put in its place while the run goes on.
  if (auto held = co_await hold_folder(deps.transfer.blocking, top); !held)
    co_return std::unexpected(fmt::format("open {}: {}", top.folder, held.error()));
  std::vector<std::pair<std::string, LocalTarget>> stack{{root_path, std::move(top)}};
  bool first = true;
  while (!stack.empty()) {
    auto [remote_dir, local_dir] = std::move(stack.back());
    stack.pop_back();
    const bool is_root = std::exchange(first, false);
    // Below the downloaded folder, a folder that cannot be made or read (a
    // link in its place, say) is passed over with what is below it; the
    // entries beside it still come.
    const std::string shown_dir = shown_name(display_name(remote_dir));
    auto made = co_await open_target_folder(deps.transfer.blocking, local_dir);
    if (!made) {
      if (is_root) co_return std::unexpected(made.error().text);
      tree.unusable.push_back({shown_dir, std::move(made.error())});
      continue;
    }
    auto entries = co_await sftp_read_dir_timed("read_dir", sftp, remote_dir, deps.transfer.limits.op);
    if (!entries) {
      if (is_root) co_return std::unexpected(entries.error());
      tree.unusable.push_back({shown_dir, CopyMiss{fmt::format("{}: {}", shown_name(remote_dir), entries.error())}});
      continue;
    }
    for (auto& e : *entries) {
      // Only names that are one ordinary piece here become local names; the
      // folder's own "." and ".." are passed over, any other is reported.
      if (auto problem = name_problem(e.name)) {
        if ((e.name == "." || e.name == "..") && e.attrs.is_dir()) continue;
        tree.unusable.push_back(
            {shown_name(e.name),
             CopyMiss{fmt::format("{}/{}: {}", shown_name(remote_dir), shown_name(e.name), *problem)}});
        continue;
      }
      std::string child_remote = fmt::format("{}/{}", remote_dir, e.name);
      LocalTarget child_local{local_dir.folder, local_dir.below, e.name, local_dir.held};
      // A link to a file of the chosen folder brings that file; any other
      // may point out of the folder: it is named, not followed.
      if (e.attrs.is_link()) {
        if (!inside) {
          auto resolved = co_await realpath_timed(deps, sftp, root_path);
          inside = resolved ? *resolved : std::string();  // empty: no link is followed
        }
        std::optional<RemoteFile> target;
        if (!inside->empty()) target = co_await link_to_file_inside(deps, sftp, child_remote, *inside);
        if (target)
          tree.files.push_back({std::move(target->remote), std::move(child_local), target->size});
        else
          tree.unusable.push_back({shown_name(e.name), CopyMiss{child_remote + ": a link, not followed", true}});
      } else if (e.attrs.is_dir()) {
        child_local.below.push_back(std::move(child_local.name));
        child_local.name.clear();
        stack.emplace_back(std::move(child_remote), std::move(child_local));
      } else if (auto odd = not_fetched_text(child_remote, e.attrs)) {
        // Never opened: a FIFO's open would hold the server's whole session.
        tree.unusable.push_back({shown_name(e.name), CopyMiss{std::move(*odd), true}});
      } else {
        tree.files.push_back({std::move(child_remote), std::move(child_local), e.attrs.size.value_or(0)});
      }
    }
  }
  co_return tree;
}

}  // namespace

SftpDeps default_sftp_deps(commands::EventSink& events, asio::any_io_executor pool, asio::any_io_executor blocking) {
  SftpDeps deps;
  deps.dial = default_dial_options(std::move(pool));
  deps.server_params = [](std::string_view id) { return config::server_connect_params(id); };
  deps.transfer.events = &events;
  deps.transfer.blocking = std::move(blocking);
  deps.pastes_dir = pastes_dir;
  return deps;
}

asio::awaitable<std::expected<ServerSftp, std::string>> open_server_sftp(const SftpDeps& deps,
                                                                         std::string server_id) {
  auto params = co_await common::run_blocking(deps.transfer.blocking,
                                              [&deps, &server_id] { return deps.server_params(server_id); });
  if (!params) co_return std::unexpected(params.error());
  if (!*params) co_return std::unexpected(params->error());
  auto connection = co_await open_ssh_connection(**params, deps.dial);
  if (!connection) co_return std::unexpected(connection.error());
  auto sftp = co_await sftp_setup_timed("sftp setup", *connection, deps.transfer.limits.op, deps.settings);
  // The new connection is dropped with this frame when the setup failed.
  if (!sftp) co_return std::unexpected(sftp.error());
  co_return ServerSftp{std::move(*connection), std::move(*sftp)};
}

asio::awaitable<Answer> sftp_connect(const SftpDeps& deps, SftpManager& manager, std::string server_id) {
  auto opened = co_await open_server_sftp(deps, std::move(server_id));
  if (!opened) co_return std::unexpected(opened.error());
  auto home = co_await sftp_home_timed("resolve home", opened->sftp, ".", deps.transfer.limits.op);
  const std::string id = common::new_uuid_v4();
  manager.insert(id, std::make_shared<SftpBrowserSession>(std::move(opened->connection), std::move(opened->sftp)));
  json::object out;
  out["id"] = id;
  out["home"] = home ? *home : std::string("/");
  co_return json::value(std::move(out));
}

asio::awaitable<Answer> sftp_list(const SftpDeps& deps, SftpManager& manager, std::string id, std::string path) {
  if (auto refused = refuse_nul({{"path", path}})) co_return std::unexpected(*refused);
  auto session = manager.get(id);
  if (!session) co_return std::unexpected(session.error());
  auto entries = co_await sftp_read_dir_timed("read_dir", (*session)->sftp, path, deps.transfer.limits.op);
  if (!entries) co_return std::unexpected(entries.error());
  std::vector<panes::FileEntry> out;
  for (auto& e : *entries) {
    // Only the folder's own "." and ".." (folders) are left out: a file a
    // server lists under such a name is shown, and the page never follows it.
    if ((e.name == "." || e.name == "..") && e.attrs.is_dir()) continue;
    std::string full = !path.empty() && path.back() == '/' ? path + e.name : path + "/" + e.name;
    std::optional<std::string> target;
    if (e.attrs.is_link()) {
      // A target that cannot be read still leaves the entry a link.
      auto read = co_await sftp_readlink_timed("readlink", (*session)->sftp, full, deps.transfer.limits.op);
      target = read ? std::move(*read) : std::string();
    }
    std::optional<std::string> special;
    if (e.attrs.permissions)
      if (auto kind = special_kind(*e.attrs.permissions & sftp::kTypeMask)) special = std::string(*kind);
    out.push_back({std::move(e.name), std::move(full), e.attrs.is_dir(), e.attrs.size.value_or(0),
                   e.attrs.mtime.value_or(0), std::move(target), std::move(special)});
  }
  panes::sort_entries(out);
  co_return panes::to_json(out);
}

asio::awaitable<Done> sftp_mkdir(const SftpDeps& deps, SftpManager& manager, std::string id, std::string path) {
  if (auto refused = refuse_nul({{"path", path}})) co_return std::unexpected(*refused);
  auto session = manager.get(id);
  if (!session) co_return std::unexpected(session.error());
  const SharedSftp& sftp = (*session)->sftp;
  auto op = [&](Deadline d) { return sftp->mkdir(path, d); };
  co_return co_await sftp_timed<void>("mkdir", op, deps.transfer.limits.op);
}

asio::awaitable<Done> sftp_rename(const SftpDeps& deps, SftpManager& manager, std::string id, std::string from,
                                  std::string to) {
  if (auto refused = refuse_nul({{"from", from}, {"to", to}})) co_return std::unexpected(*refused);
  auto session = manager.get(id);
  if (!session) co_return std::unexpected(session.error());
  const SharedSftp& sftp = (*session)->sftp;
  auto op = [&](Deadline d) { return sftp->rename(from, to, d); };
  co_return co_await sftp_timed<void>("rename", op, deps.transfer.limits.op);
}

asio::awaitable<Done> sftp_remove(const SftpDeps& deps, SftpManager& manager, std::string id, std::string path,
                                  bool is_dir) {
  if (auto refused = refuse_nul({{"path", path}})) co_return std::unexpected(*refused);
  auto session = manager.get(id);
  if (!session) co_return std::unexpected(session.error());
  const SharedSftp& sftp = (*session)->sftp;
  if (!is_dir) co_return co_await sftp_remove_timed("remove", sftp, path, deps.transfer.limits.op);
  auto op = [&](Deadline d) { return sftp->rmdir(path, d); };
  co_return co_await sftp_timed<void>("rmdir", op, deps.transfer.limits.op);
}

asio::awaitable<Done> sftp_upload(const SftpDeps& deps, SftpManager& manager, std::string id, std::string local,
                                  std::string remote) {
  if (auto refused = refuse_nul({{"local path", local}, {"remote path", remote}})) co_return std::unexpected(*refused);
  auto found = manager.get(id);
  if (!found) co_return std::unexpected(found.error());
  const std::shared_ptr<SftpBrowserSession> session = std::move(*found);
  session->cancel.store(false);

  auto info = co_await common::run_blocking(deps.transfer.blocking, [&local] {
    struct stat st {};
    if (::lstat(local.c_str(), &st) != 0) return std::expected<LocalStat, int>(std::unexpected(errno));
    std::optional<std::string> target;
    if (S_ISLNK(st.st_mode)) {
      std::error_code ec;
      target = std::filesystem::read_symlink(local, ec).string();
      if (::stat(local.c_str(), &st) != 0) return std::expected<LocalStat, int>(std::unexpected(errno));
    }
    return std::expected<LocalStat, int>(
        LocalStat{st.st_mode, static_cast<std::uint64_t>(st.st_size), std::move(target)});
  });
  if (!info) co_return std::unexpected("read local failed: " + info.error());
  if (!*info) co_return std::unexpected("read local failed: " + common::os_error(info->error()));
  const bool is_dir = S_ISDIR((*info)->mode);
  if (is_dir && (*info)->link_target) co_return std::unexpected(link_to_folder_text(local, *(*info)->link_target));
  if (auto odd = not_uploaded_text(local, (*info)->mode)) {
    const Done skipped = std::unexpected(*odd);
    if (deps.transfer.events) emit_sftp_file_done(*deps.transfer.events, id, display_name(local), "up", 0, skipped);
    co_return skipped;
  }
  if (!is_dir) {
    auto sent = co_await sftp_upload_transfer(deps.transfer, *session, id, local, remote, (*info)->size, 1, 1);
    if (!sent) co_return std::unexpected(sent.error().text);
    co_return Done{};
  }

  auto walk = co_await common::run_blocking(deps.transfer.blocking, [&local] { return walk_local_folder(local); });
  if (!walk) co_return std::unexpected("walk failed: " + walk.error());
  if (!*walk) co_return std::unexpected(walk->error());
  const std::vector<LocalFile>& files = (*walk)->files;

  const std::string base = trim_trailing_slashes(remote);
  // The folder the upload makes is entered like every one below it: never through a link.
  if (auto entered = co_await enter_remote_folder(deps.transfer, session->sftp, base); !entered)
    co_return std::unexpected(entered.error().text);
  // Each folder on the server is entered once, before anything is written
  // into it; one that is passed over (a link) is counted once, and nothing
  // below it is sent.
  std::map<std::string, bool> entered{{base, true}};
  CopyTally tally;
  // What is neither a file nor a folder is named and counted before any file goes.
  for (const auto& odd : (*walk)->skipped)
    tally.miss_told(deps, id, display_name(odd.local), "up", CopyMiss{odd.text, true});
  for (std::size_t k = 0; k < files.size(); ++k) {
    if (session->cancel.load()) break;
    const LocalFile& f = files[k];
    bool inside = true;
    if (const auto slash = f.relative.rfind('/'); slash != std::string::npos) {
      std::string cur = base;
      const std::string parent = f.relative.substr(0, slash);
      for (std::size_t start = 0; inside;) {
        const std::size_t next = parent.find('/', start);
        cur += "/" + parent.substr(start, next == std::string::npos ? std::string::npos : next - start);
        auto known = entered.find(cur);
        if (known == entered.end()) {
          auto result = co_await enter_remote_folder(deps.transfer, session->sftp, cur);
          if (!result) tally.miss_told(deps, id, display_name(cur), "up", result.error());
          known = entered.emplace(cur, result.has_value()).first;
        }
        inside = known->second;
        if (next == std::string::npos) break;
        start = next + 1;
      }
    }
    if (!inside) continue;
    tally.count(co_await sftp_upload_transfer(deps.transfer, *session, id, f.local, base + "/" + f.relative, f.size,
                                              k + 1, files.size()));
  }
  co_return tally.outcome();
}

asio::awaitable<Done> sftp_download(const SftpDeps& deps, SftpManager& manager, std::string id, std::string remote,
                                    std::string local) {
  if (auto refused = refuse_nul({{"remote path", remote}, {"local path", local}})) co_return std::unexpected(*refused);
  auto found = manager.get(id);
  if (!found) co_return std::unexpected(found.error());
  const std::shared_ptr<SftpBrowserSession> session = std::move(*found);
  session->cancel.store(false);

  auto attrs = co_await sftp_lstat_timed("stat remote", session->sftp, remote, deps.transfer.limits.op);
  if (!attrs) co_return std::unexpected(attrs.error());
  if (attrs->is_link()) {
    attrs = co_await sftp_stat_timed("stat remote", session->sftp, remote, deps.transfer.limits.op);
    if (!attrs) co_return std::unexpected(attrs.error());
    if (attrs->is_dir()) {
      auto target = co_await sftp_readlink_timed("readlink", session->sftp, remote, deps.transfer.limits.op);
      co_return std::unexpected(link_to_folder_text(remote, target ? *target : std::string()));
    }
  }
  if (auto odd = not_fetched_text(remote, *attrs)) {
    const Done skipped = std::unexpected(*odd);
    if (deps.transfer.events) emit_sftp_file_done(*deps.transfer.events, id, display_name(remote), "down", 0, skipped);
    co_return skipped;
  }
  if (!attrs->is_dir()) {
    auto got = co_await sftp_download_transfer(deps.transfer, *session, id, remote, local_target(local),
                                               attrs->size.value_or(0), 1, 1);
    if (!got) co_return std::unexpected(got.error().text);
    co_return Done{};
  }

  auto tree = co_await walk_remote_tree(deps, session->sftp, remote, local);
  if (!tree) co_return std::unexpected(tree.error());
  CopyTally tally;
  for (const auto& u : tree->unusable) tally.miss_told(deps, id, u.name, "down", u.miss);
  const std::vector<RemoteFile>& files = tree->files;
  for (std::size_t k = 0; k < files.size(); ++k) {
    if (session->cancel.load()) break;
    const RemoteFile& f = files[k];
    tally.count(
        co_await sftp_download_transfer(deps.transfer, *session, id, f.remote, f.local, f.size, k + 1, files.size()));
  }
  co_return tally.outcome();
}

void register_sftp_commands(commands::Registry& registry, std::shared_ptr<const SftpDeps> deps,
                            std::shared_ptr<SftpManager> manager) {
  using commands::Call;
  using commands::Result;
  using commands::null_or;
  registry.add_async("sftp_connect", [deps, manager](const Call& c) -> asio::awaitable<Result> {
    co_return co_await sftp_connect(*deps, *manager, std::string(c.args.text("serverId")));
  });
  registry.add_async("sftp_list", [deps, manager](const Call& c) -> asio::awaitable<Result> {
    co_return co_await sftp_list(*deps, *manager, std::string(c.args.text("id")), std::string(c.args.exact("path")));
  });
  registry.add_async("sftp_mkdir", [deps, manager](const Call& c) -> asio::awaitable<Result> {
    co_return null_or(
        co_await sftp_mkdir(*deps, *manager, std::string(c.args.text("id")), std::string(c.args.exact("path"))));
  });
  registry.add_async("sftp_rename", [deps, manager](const Call& c) -> asio::awaitable<Result> {
    co_return null_or(co_await sftp_rename(*deps, *manager, std::string(c.args.text("id")),
                                           std::string(c.args.exact("from")), std::string(c.args.exact("to"))));
  });
  registry.add_async("sftp_remove", [deps, manager](const Call& c) -> asio::awaitable<Result> {
    co_return null_or(co_await sftp_remove(*deps, *manager, std::string(c.args.text("id")),
                                           std::string(c.args.exact("path")), c.args.flag("isDir")));
  });
  registry.add_async("sftp_upload", [deps, manager](const Call& c) -> asio::awaitable<Result> {
    co_return null_or(co_await sftp_upload(*deps, *manager, std::string(c.args.text("id")),
                                           std::string(c.args.exact("local")), std::string(c.args.exact("remote"))));
  });
  registry.add_async("sftp_download", [deps, manager](const Call& c) -> asio::awaitable<Result> {
    co_return null_or(co_await sftp_download(*deps, *manager, std::string(c.args.text("id")),
                                             std::string(c.args.exact("remote")), std::string(c.args.exact("local"))));
  });
  auto edit = std::make_shared<const EditOptions>(default_edit_options());
  registry.add_async("sftp_edit_open", [deps, manager, edit](const Call& c) -> asio::awaitable<Result> {
    if (auto refused = refuse_nul({{"path", c.args.exact("path")}})) co_return std::unexpected(*refused);
    co_return co_await sftp_edit_open(*deps, *edit, *manager, std::string(c.args.text("id")),
                                      std::string(c.args.exact("path")));
  });
  registry.add_async("upload_dropped", [deps](const Call& c) -> asio::awaitable<Result> {
    DropRequest request{std::string(c.args.text("serverId")), c.args.exact_list("paths")};
    for (const auto& path : request.paths)
      if (auto refused = refuse_nul({{"dropped path", path}})) co_return std::unexpected(*refused);
    request.stamp = paste_stamp();
    auto limit =
        co_await common::run_blocking(deps->transfer.blocking, [] { return stored_drop_limit_mb(); });
    request.max_mb = limit ? *limit : 100;
    co_return co_await upload_dropped(*deps, std::move(request));
  });
  register_paste_commands(registry, deps);
  // Both only touch the table: answered where they arrive.
  registry.add("sftp_disconnect", [manager](const Call& c) -> Result {
    manager->remove(std::string(c.args.text("id")));
    return json::value(nullptr);
  });
  registry.add("sftp_set_cancel", [manager](const Call& c) -> Result {
    manager->set_cancel(std::string(c.args.text("id")), c.args.flag("cancel"));
    return json::value(nullptr);
  });
}

}  // namespace corvella::ssh
