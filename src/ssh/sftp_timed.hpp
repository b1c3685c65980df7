#pragma once
// SFTP operations under one limit each. Every failure becomes one text that
// starts with the caller's label: "{label}: {client text}" when the request
// failed, "{label}: timed out" when the limit passed first. The limit is a
// parameter so that tests need not wait it out.

#include "ssh/connection.hpp"
#include "ssh/sftp_session.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <expected>
#include <memory>
#include <string>
#include <vector>

namespace corvella::ssh {

inline constexpr std::chrono::milliseconds kSftpOpTimeout{20000};

// The labelled text of a failed operation.
std::string sftp_error_text(std::string_view label, const SftpError& error);

template <typename T>
std::expected<T, std::string> labelled(std::string_view label, SftpResult<T> result) {
  if (!result) return std::unexpected(sftp_error_text(label, result.error()));
  if constexpr (std::is_void_v<T>) return {};
  else return std::move(*result);
}

// How long one job's SFTP set-up and each of its requests may take: the
// program's limits unless a caller (a test on a loaded machine) passes its own.
struct SftpJobLimits {
  std::chrono::milliseconds step = kSftpOpTimeout;
  SftpSettings sftp{};
};

// Runs `op(deadline)` with the deadline set when it starts. Pass `op` as a
// named closure that captures by reference only (g++ 12 mishandles owning
// closures made as temporaries inside a co_await).
template <typename T, typename Op>
boost::asio::awaitable<std::expected<T, std::string>> sftp_timed(std::string label, Op op,
                                                                 std::chrono::milliseconds limit = kSftpOpTimeout) {
  auto result = co_await op(Deadline(Clock::now() + limit));
  co_return labelled<T>(label, std::move(result));
}

// The ready-wrapped members.
boost::asio::awaitable<std::expected<SharedSftp, std::string>> sftp_setup_timed(
    std::string label, const SharedConnection& connection, std::chrono::milliseconds limit = kSftpOpTimeout,
    SftpSettings settings = {});
boost::asio::awaitable<std::expected<std::string, std::string>> sftp_home_timed(
    std::string label, const SharedSftp& session, std::string path, std::chrono::milliseconds limit = kSftpOpTimeout);
boost::asio::awaitable<std::expected<sftp::Attrs, std::string>> sftp_stat_timed(
    std::string label, const SharedSftp& session, std::string path, std::chrono::milliseconds limit = kSftpOpTimeout);
// The link itself, not what it points to.
boost::asio::awaitable<std::expected<sftp::Attrs, std::string>> sftp_lstat_timed(
    std::string label, const SharedSftp& session, std::string path, std::chrono::milliseconds limit = kSftpOpTimeout);
boost::asio::awaitable<std::expected<std::string, std::string>> sftp_readlink_timed(
    std::string label, const SharedSftp& session, std::string path, std::chrono::milliseconds limit = kSftpOpTimeout);
boost::asio::awaitable<std::expected<std::vector<sftp::NameEntry>, std::string>> sftp_read_dir_timed(
    std::string label, const SharedSftp& session, std::string path, std::chrono::milliseconds limit = kSftpOpTimeout);
// Opened for reading (READ, no attributes).
boost::asio::awaitable<std::expected<std::unique_ptr<SftpFile>, std::string>> sftp_open_timed(
    std::string label, const SharedSftp& session, std::string path, std::chrono::milliseconds limit = kSftpOpTimeout);
// Opened for writing, created or truncated (WRITE | CREAT | TRUNC).
boost::asio::awaitable<std::expected<std::unique_ptr<SftpFile>, std::string>> sftp_create_timed(
    std::string label, const SharedSftp& session, std::string path, std::chrono::milliseconds limit = kSftpOpTimeout);
boost::asio::awaitable<std::expected<void, std::string>> sftp_remove_timed(
    std::string label, const SharedSftp& session, std::string path, std::chrono::milliseconds limit = kSftpOpTimeout);

// Writes all of `bytes` from the file's position, repeating partial writes;
// a write that accepts nothing fails with "{label}: no bytes accepted".
boost::asio::awaitable<std::expected<void, std::string>> sftp_write_all_timed(
    std::string label, SftpFile& file, std::string_view bytes, std::chrono::milliseconds limit = kSftpOpTimeout);
// Moves `from` over `to`. With posix-rename@openssh.com the target is
// replaced in one step, so readers never meet it missing; otherwise the
// target is removed first (its failure ignored) and the plain rename runs.
boost::asio::awaitable<std::expected<void, std::string>> sftp_replace_timed(
    std::string label, const SharedSftp& session, std::string from, std::string to,
    std::chrono::milliseconds limit = kSftpOpTimeout);

}  // namespace corvella::ssh
