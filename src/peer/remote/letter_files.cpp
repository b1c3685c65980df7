/*
 * Unpacks the files of a letter into a fresh staging folder, one item after another. For each item
 * the path is split and checked first, then the bytes are decoded, and only then is the file
 * written through run_blocking. The first failure removes the whole folder, so the caller gets
 * either all the files or an error and nothing to clear up.
 */
#include "peer/remote/letter_files.hpp"

#include "common/base64.hpp"
#include "common/blocking.hpp"
#include "common/unicode.hpp"
#include "peer/identity.hpp"
#include "transfer/staging.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace corvella::peer {

namespace fs = std::filesystem;

namespace {

// A missing key, a value that is no string and an item that is no object all read as "". For "rel"
// that ends in the bad file name error.
std::string text_of(const boost::json::value& item, std::string_view key) {
  const auto* obj = item.if_object();
  const auto* v = obj ? obj->if_contains(key) : nullptr;
  return v && v->is_string() ? std::string(v->get_string()) : std::string();
}

std::expected<void, std::string> write_file(const fs::path& target, const std::string& bytes) {
  std::error_code ec;
  fs::create_directories(target.parent_path(), ec);
  if (ec) return std::unexpected(target.parent_path().string() + ": " + ec.message());
  std::ofstream out(target, std::ios::binary | std::ios::trunc);
  if (!out) return std::unexpected(target.string() + ": " + std::strerror(errno));
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closed before the last check, since buffered bytes may reach the disk only here and a full
  // disk would show only now.
  out.close();
  if (!out) return std::unexpected(target.string() + ": " + std::strerror(errno));
  return {};
}

}  // namespace

bool path_is_cut(std::string_view path) {
  return path.find('\0') != std::string_view::npos;
}

std::optional<std::vector<std::string>> letter_file_parts(std::string_view rel) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  // `<=` lets the last part through, as start ends at size + 1. "a//./b" gives a and b; "a/../b"
  // gives nothing at all.
  while (start <= rel.size()) {
    const std::size_t slash = std::min(rel.find('/', start), rel.size());
    const std::string_view part = rel.substr(start, slash - start);
    start = slash + 1;
    if (part.empty() || part == ".") continue;
    if (part == ".." || part.find('\\') != std::string_view::npos || part.find(':') != std::string_view::npos)
      return std::nullopt;
    if (path_is_cut(part)) return std::nullopt;
    parts.emplace_back(part);
  }
  if (parts.empty()) return std::nullopt;
  return parts;
}

boost::asio::awaitable<std::expected<UnpackedFiles, std::string>> unpack_letter_files(
    boost::asio::any_io_executor blocking, boost::json::array items) {
  auto made = transfer::create_staging_dir();
  if (!made) co_return std::unexpected(std::move(made.error()));
  UnpackedFiles out{std::move(*made), {}};
  // Every error return after the folder is made goes through this, which removes the folder first.
  auto fail = [&](std::string why) {
    std::error_code ignored;
    fs::remove_all(out.folder, ignored);
    return std::unexpected(std::move(why));
  };
  for (const auto& item : items) {
    const std::string rel = text_of(item, "rel");
    const auto parts = letter_file_parts(rel);
    if (!parts) co_return fail("bad file name in transfer: " + show_hidden_chars(rel));
    auto bytes = base64::decode(text_of(item, "b64"));
    if (!bytes) co_return fail("transfer data damaged");
    fs::path target(out.folder);
    for (const auto& p : *parts) target /= p;
    auto job = [target, data = std::move(*bytes)] { return write_file(target, data); };
    auto written = co_await common::run_blocking(blocking, std::move(job));
    if (!written) co_return fail("background task failed");
    if (!*written) co_return fail(std::move(written->error()));
    std::string top = common::decode_utf8_lossy((fs::path(out.folder) / parts->front()).string());
    // Items "a/x" and "a/y" share the top "a", which is listed once.
    if (std::find(out.tops.begin(), out.tops.end(), top) == out.tops.end())
      out.tops.push_back(std::move(top));
  }
  co_return out;
}

}  // namespace corvella::peer
