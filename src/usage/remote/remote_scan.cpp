/*
 * Turns project folders given with a tilde into full remote paths, and reads the end of a remote
 * log as text that starts on a line boundary.
 */
#include "usage/remote/remote_scan.hpp"

#include "common/unicode.hpp"
#include "ssh/sftp_remote_read.hpp"

namespace corvella::usage::remote {

namespace asio = boost::asio;
namespace sftp = ssh::sftp;

std::vector<std::string> expand_remote_projects(std::string_view home,
                                                std::span<const std::string> projects) {
  std::vector<std::string> out;
  out.reserve(projects.size());
  for (const auto& p : projects) {
    if (p.empty() || p.front() != '~') {
      out.push_back(p);
      continue;
    }
    // All leading slashes go, so that one is put back: "~//src" under /home/u gives /home/u/src.
    std::string_view rest = std::string_view(p).substr(1);
    while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
    std::string full(home);
    full.push_back('/');
    full.append(rest);
    out.push_back(std::move(full));
  }
  return out;
}

bool is_folder(const sftp::Attrs& attrs) {
  return attrs.is_dir();
}

asio::awaitable<std::optional<std::string>> read_remote_tail(const RemoteScan& scan, std::string path,
                                                             std::uint64_t size, std::uint64_t cap) {
  // A 20 MiB file with an 8 MiB cap is read from 12 MiB on; a file within the cap is read whole.
  const std::uint64_t offset = size > cap ? size - cap : 0;
  auto bytes =
      co_await ssh::read_remote_file_from(scan.sftp, std::move(path), offset, size - offset, scan.deadline);
  if (!bytes) co_return std::nullopt;
  std::string text = common::decode_utf8_lossy(*bytes);
  // A character split by the offset lies in the dropped line, so its replacement never shows.
  // Without any newline the result is empty text, not a failure.
  if (offset > 0) {
    const auto lf = text.find('\n');
    text = lf == std::string::npos ? std::string() : text.substr(lf + 1);
  }
  co_return text;
}

}  // namespace corvella::usage::remote
