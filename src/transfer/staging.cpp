/*
 * Turns files named on some side into base64 items in memory, by way of a private folder on this
 * PC. stage_files_for_pc makes the folder, then stage_into plans and runs a transfer into it and
 * reads back what the run wrote. On success the folder is left to the caller; on failure it is
 * removed here. without_staging_folders recognises folders by the name create_staging_dir builds,
 * so the two must change together.
 */
#include "transfer/staging.hpp"

#include "common/base64.hpp"
#include "common/blocking.hpp"
#include "common/file_error.hpp"
#include "common/file_read.hpp"
#include "common/uuid.hpp"
#include "transfer/plan.hpp"
#include "transfer/run.hpp"

#include <boost/json/object.hpp>

#include <fmt/format.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>

namespace corvella::transfer {

namespace asio = boost::asio;
namespace fs = std::filesystem;

boost::json::value serialize_staged_item(const StagedFileItem& item) {
  boost::json::object o;
  o["rel"] = item.rel;
  o["b64"] = item.b64;
  return o;
}

namespace {

// Where staging folders are made.
fs::path staging_parent() {
  // Read anew on each call: if TMPDIR changed after a folder was made, without_staging_folders
  // would no longer recognise that folder's path.
  const char* env = std::getenv("TMPDIR");
  return env && env[0] == '/' ? fs::path(env) : fs::path("/tmp");
}

// A UUID's 36 characters less its four hyphens.
constexpr std::size_t kStagingIdLength = 32;

bool is_staging_id(std::string_view s) {
  return s.size() == kStagingIdLength && std::all_of(s.begin(), s.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

}  // namespace

// `from` marks where the uncopied text begins. With /tmp as the parent, "/tmp/corvella-peer-<32
// hex digits>/a/b.txt: denied" becomes "a/b.txt: denied".
std::string without_staging_folders(std::string_view text) {
  const std::string start = (staging_parent() / kStagingPrefix).string();
  std::string out;
  std::size_t from = 0;
  for (std::size_t at = text.find(start); at != std::string_view::npos; at = text.find(start, from)) {
    const std::size_t id = at + start.size();
    // A prefix without a full id is copied as it stands and the search resumes behind it. Where
    // the text ends early, the shorter piece fails the length test.
    if (!is_staging_id(text.substr(id, kStagingIdLength))) {
      out.append(text.substr(from, id - from));
      from = id;
      continue;
    }
    out.append(text.substr(from, at - from));
    from = id + kStagingIdLength;
    if (from < text.size() && text[from] == '/')
      ++from;  // a path inside it goes on from the folder's top
    else
      out += "the staging folder";
  }
  out.append(text.substr(from));
  return out;
}

// mkdir fails on a name that already exists, so success means the folder is new.
std::expected<std::string, std::string> create_staging_dir() {
  std::string id = common::new_uuid_v4();
  id.erase(std::remove(id.begin(), id.end(), '-'), id.end());
  const fs::path dir = staging_parent() / (std::string(kStagingPrefix) + id);
  // Made private from the start: other accounts on this PC must not see
  // what is about to be sent.
  if (::mkdir(dir.c_str(), 0700) != 0) return std::unexpected("staging: " + common::os_error(errno));
  return dir.string();
}

namespace {

// The error_code overload keeps a failed removal from throwing over the error that is about to be
// returned.
void remove_tree(const std::string& dir) {
  std::error_code ec;
  fs::remove_all(dir, ec);  // best effort: a leftover in the temporary folder harms nothing
}

// The added "/" keeps folder "/tmp/s" from matching "/tmp/st/a". "/tmp/s/d/a" gives "d/a", while
// "/var/a" gives "a".
std::string relative_to(const std::string& folder, const std::string& path) {
  const std::string prefix = folder + "/";
  if (path.starts_with(prefix)) return path.substr(prefix.size());
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

asio::awaitable<std::expected<StagedFiles, std::string>> stage_into(const TransferContext& ctx,
                                                                    TransferEndpoint source,
                                                                    std::vector<std::string> names,
                                                                    const std::string& folder) {
  const TransferEndpoint staging{std::nullopt, folder, "staging"};
  // Naming the folder as `dest` keeps the files out of the inbox, which a blank one would choose.
  auto plan = co_await prepare_transfer(ctx, std::move(source), staging, std::move(names), folder,
                                        kStagedTransferLimit);
  if (!plan) co_return std::unexpected(plan.error());
  auto ran = co_await run_transfer(ctx, std::move(*plan), nullptr);
  if (!ran) co_return std::unexpected(ran.error());
  // Goes by the run's list of files, so a folder without files yields no item.
  auto items = co_await read_staged_files(ctx, folder, ran->files);
  if (!items) co_return std::unexpected(items.error());
  co_return StagedFiles{std::move(*items), folder};
}

}  // namespace

asio::awaitable<std::expected<std::vector<StagedFileItem>, std::string>> read_staged_files(
    const TransferContext& ctx, const std::string& folder, const std::vector<TransferredFile>& files) {
  std::vector<StagedFileItem> out;
  out.reserve(files.size());
  for (const auto& f : files) {
    // One file at a time: each is held whole while it is encoded.
    auto read = co_await common::run_blocking(ctx.blocking, [&f] {
      return common::read_whole_file(f.path, kStagedTransferLimit, common::Links::refuse);
    });
    // The outer result tells whether the task itself completed, the inner one whether the file
    // could be read.
    if (!read) co_return std::unexpected(std::string("background task failed"));
    if (!*read) co_return std::unexpected(fmt::format("{}: {}", f.path, common::os_error(read->error())));
    // Base64 makes 4 characters of every 3 bytes, so a single file at the 48 MiB limit becomes 64
    // MiB of text.
    out.push_back({relative_to(folder, f.path), base64::encode(**read)});
  }
  co_return out;
}

asio::awaitable<std::expected<StagedFiles, std::string>> stage_files_for_pc(const TransferContext& ctx,
                                                                            TransferEndpoint source,
                                                                            std::vector<std::string> names) {
  auto folder = co_await common::run_blocking(ctx.blocking, [] { return create_staging_dir(); });
  if (!folder) co_return std::unexpected(std::string("background task failed"));
  if (!*folder) co_return std::unexpected(folder->error());
  auto staged = co_await stage_into(ctx, std::move(source), std::move(names), **folder);
  if (!staged) {
    // The reference stays valid across the wait because `folder` lives in this coroutine's frame.
    const std::string& dir = **folder;
    auto remove = [&dir] {
      remove_tree(dir);
      return 0;
    };
    (void)co_await common::run_blocking(ctx.blocking, std::move(remove));
  }
  co_return staged;
}

}  // namespace corvella::transfer
