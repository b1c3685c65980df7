/*
 * Writes a bundle's keys into the keys folder and reports the stored path that each key reference
 * now maps to. place_key_files prepares the folder, then decodes each key, checks its name before
 * joining it to a path, and offers numbered names to store_key until one is created or already
 * holds the same bytes. The folder's contents are the record of taken names, so a repeated import
 * finds its earlier files again.
 */
#include "bundle/key_store.hpp"

#include "bundle/key_collect.hpp"
#include "common/base64.hpp"
#include "common/file_error.hpp"
#include "common/file_read.hpp"
#include "common/write_all.hpp"
#include "platform/unique_fd.hpp"
#include "ssh/key_path.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>

namespace corvella::bundle {

namespace {

std::expected<void, std::string> create_keys_folder(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir.parent_path(), ec);
  if (ec) return std::unexpected(fmt::format("create keys dir: {}", common::os_error(ec.value())));
  if (::mkdir(dir.c_str(), 0700) < 0) {
    // errno is saved before stat can overwrite it. A name taken by something other than a
    // directory is reported as ENOTDIR.
    const int err = errno;
    struct stat st {};
    if (err != EEXIST || ::stat(dir.c_str(), &st) < 0 || !S_ISDIR(st.st_mode))
      return std::unexpected(
          fmt::format("create keys dir: {}", common::os_error(err == EEXIST ? ENOTDIR : err)));
  }
  // A folder that existed before may have wider permissions, so the mode is set in both cases.
  return restrict_to_user(dir, 0700);
}

enum class Slot { created, same, other };

// Writes `bytes` to a new file at `path`, or says why the name is taken.
std::expected<Slot, std::string> store_key(const std::filesystem::path& path, std::string_view bytes) {
  // O_EXCL makes the check for an existing name and the creation one step, so a taken name fails
  // with EEXIST instead of being opened for writing.
  platform::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  const int open_error = errno;
  if (!fd) {
    if (open_error != EEXIST) return std::unexpected(common::file_error("write key", path, open_error));
    auto existing = common::read_whole_file(path, ssh::kKeyFileMaxBytes, common::Links::refuse);
    // A file that cannot be read back counts as other, which sends the caller on to the next
    // number.
    return existing && *existing == bytes ? Slot::same : Slot::other;
  }
  // From here on the file is this call's own creation, so a failure may remove it; a partial key
  // left behind would occupy the name. The error text is built before unlink runs, so unlink
  // cannot disturb the errno it reports.
  auto fail = [&](std::string text) -> std::expected<Slot, std::string> {
    ::unlink(path.c_str());
    return std::unexpected(std::move(text));
  };
  // 0600 whatever the umask made of the creation mode, before any byte.
  if (::fchmod(fd.get(), 0600) < 0) return fail(common::file_error("could not restrict", path, errno));
  if (auto w = common::write_all(fd.get(), bytes); !w)
    return fail(common::file_error("write key", path, w.error()));
  if (::fsync(fd.get()) < 0) return fail(common::file_error("write key", path, errno));
  // release() gives up ownership first, so the descriptor is not closed a second time by the
  // destructor.
  if (::close(fd.release()) < 0) return fail(common::file_error("write key", path, errno));
  return Slot::created;
}

}  // namespace

std::expected<void, std::string> restrict_to_user(const std::filesystem::path& path, mode_t mode) {
  if (::chmod(path.c_str(), mode) < 0)
    return std::unexpected(common::file_error("could not restrict", path, errno));
  return {};
}

std::expected<void, std::string> check_key_name(std::string_view name) {
  // The explicit length 4 keeps the NUL in the set; read as a C string, the set would end before
  // it.
  const bool unsafe = name.empty() || name == "." || name == ".." ||
                      name.find_first_of(std::string_view("/\\:\0", 4)) != std::string_view::npos;
  if (unsafe) return std::unexpected(fmt::format("unsafe key file name in bundle: {}", name));
  return {};
}

std::expected<PlacedKeys, std::string> place_key_files(const std::filesystem::path& data_dir,
                                                       const std::vector<KeyFile>& keys) {
  PlacedKeys placed;
  if (keys.empty()) return placed;
  const auto dir = data_dir / kKeysFolder;
  if (auto ok = create_keys_folder(dir); !ok) return std::unexpected(ok.error());

  for (const auto& key : keys) {
    auto bytes = base64::decode(key.data_b64);
    if (!bytes) return std::unexpected(fmt::format("invalid key data: {}", bytes.error()));
    if (auto ok = check_key_name(key.name); !ok) return std::unexpected(ok.error());

    // A name that holds these very bytes is this key already; one that
    // holds other bytes is somebody's key, never overwritten.
    std::string name;
    // If "id" holds other bytes and "id.2" is free, n = 1 gives other, n = 2 creates the file, and
    // the references map to "keys/id.2".
    for (unsigned n = 1;; ++n) {
      name = numbered_name(key.name, n);
      auto slot = store_key(dir / name, *bytes);
      if (!slot) return std::unexpected(slot.error());
      if (*slot != Slot::other) break;
    }
    for (const auto& ref : key.refs) placed.refs[ref] = fmt::format("{}/{}", kKeysFolder, name);
    // Reused files count as well as newly created ones.
    ++placed.count;
  }
  return placed;
}

}  // namespace corvella::bundle
