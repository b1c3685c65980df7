/*
 * Runs SFTP requests under a time limit and turns their failures into labelled text. A wrapper
 * builds a named closure over its own parameters and hands it to sftp_timed, which fixes the
 * deadline when the operation starts, awaits the session call and passes a failure through
 * sftp_error_text. Callers start with sftp_setup_timed, whose session the path operations then
 * share. Writing a whole buffer and replacing a file take several requests, and there the limit
 * applies to one request at a time, not to the sum.
 */
#include "ssh/sftp_timed.hpp"

#include <fmt/format.h>

namespace corvella::ssh {

namespace asio = boost::asio;

// The timeout is tested first, so text carried by a timed-out error is dropped. With label "stat",
// a refusal whose text is "denied" gives "stat: denied". The server's status code is not kept, so
// callers needing it must look at the SftpError itself.
std::string sftp_error_text(std::string_view label, const SftpError& error) {
  if (error.timed_out()) return fmt::format("{}: timed out", label);
  return fmt::format("{}: {}", label, error.text);
}

// Channel, subsystem and client initialisation share the one limit. The connection must not be
// null, as it is dereferenced without a check.
asio::awaitable<std::expected<SharedSftp, std::string>> sftp_setup_timed(std::string label,
                                                                         const SharedConnection& connection,
                                                                         std::chrono::milliseconds limit,
                                                                         SftpSettings settings) {
  // sftp_timed gets its own copy of this closure, but the references inside still point into this
  // coroutine's frame, which stays alive while it is suspended on the inner call.
  auto op = [&](Deadline d) { return sftp_open_session(*connection, d, settings); };
  co_return co_await sftp_timed<SharedSftp>(std::move(label), op, limit);
}

// Resolves whatever path it is given, so it is the caller who chooses one that leads to the wanted
// folder.
asio::awaitable<std::expected<std::string, std::string>> sftp_home_timed(std::string label, const SharedSftp& session,
                                                                         std::string path,
                                                                         std::chrono::milliseconds limit) {
  auto op = [&](Deadline d) { return session->realpath(path, d); };
  co_return co_await sftp_timed<std::string>(std::move(label), op, limit);
}

// Follows symbolic links: a link whose target is gone fails here, while sftp_lstat_timed can still
// describe it.
asio::awaitable<std::expected<sftp::Attrs, std::string>> sftp_stat_timed(std::string label, const SharedSftp& session,
                                                                         std::string path,
                                                                         std::chrono::milliseconds limit) {
  auto op = [&](Deadline d) { return session->stat(path, d); };
  co_return co_await sftp_timed<sftp::Attrs>(std::move(label), op, limit);
}

asio::awaitable<std::expected<sftp::Attrs, std::string>> sftp_lstat_timed(std::string label, const SharedSftp& session,
                                                                          std::string path,
                                                                          std::chrono::milliseconds limit) {
  auto op = [&](Deadline d) { return session->lstat(path, d); };
  co_return co_await sftp_timed<sftp::Attrs>(std::move(label), op, limit);
}

asio::awaitable<std::expected<std::string, std::string>> sftp_readlink_timed(std::string label,
                                                                            const SharedSftp& session,
                                                                            std::string path,
                                                                            std::chrono::milliseconds limit) {
  auto op = [&](Deadline d) { return session->readlink(path, d); };
  co_return co_await sftp_timed<std::string>(std::move(label), op, limit);
}

// One limit covers the whole listing, from opening the folder to closing it, so a very large
// folder needs a longer one.
asio::awaitable<std::expected<std::vector<sftp::NameEntry>, std::string>> sftp_read_dir_timed(
    std::string label, const SharedSftp& session, std::string path, std::chrono::milliseconds limit) {
  auto op = [&](Deadline d) { return session->read_dir(path, d); };
  co_return co_await sftp_timed<std::vector<sftp::NameEntry>>(std::move(label), op, limit);
}

// The limit ends with the open; later reads on the file take deadlines of their own.
asio::awaitable<std::expected<std::unique_ptr<SftpFile>, std::string>> sftp_open_timed(
    std::string label, const SharedSftp& session, std::string path, std::chrono::milliseconds limit) {
  auto op = [&](Deadline d) { return session->open_file(path, sftp::kOpenRead, {}, d); };
  co_return co_await sftp_timed<std::unique_ptr<SftpFile>>(std::move(label), op, limit);
}

asio::awaitable<std::expected<std::unique_ptr<SftpFile>, std::string>> sftp_create_timed(
    std::string label, const SharedSftp& session, std::string path, std::chrono::milliseconds limit) {
  auto op = [&](Deadline d) {
    // Truncation comes with the open, so an existing file's content is gone before the first
    // write.
    return session->open_file(path, sftp::kOpenWrite | sftp::kOpenCreate | sftp::kOpenTruncate, {}, d);
  };
  co_return co_await sftp_timed<std::unique_ptr<SftpFile>>(std::move(label), op, limit);
}

asio::awaitable<std::expected<void, std::string>> sftp_remove_timed(std::string label, const SharedSftp& session,
                                                                    std::string path,
                                                                    std::chrono::milliseconds limit) {
  auto op = [&](Deadline d) { return session->remove(path, d); };
  co_return co_await sftp_timed<void>(std::move(label), op, limit);
}

// Success means the writes were accepted, not stored: a late failure shows only in a later write,
// flush or close. The bytes must stay valid until this finishes; an empty buffer succeeds without
// a request.
asio::awaitable<std::expected<void, std::string>> sftp_write_all_timed(std::string label, SftpFile& file,
                                                                     std::string_view bytes,
                                                                     std::chrono::milliseconds limit) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    // If 100 bytes are given and the first write accepts 60, the next round offers the 40 from
    // offset 60.
    const std::span<const char> rest(bytes.data() + done, bytes.size() - done);
    auto write = [&](Deadline d) { return file.write(rest, d); };
    // The label is copied, not moved, because later rounds and the error below still need it.
    auto n = co_await sftp_timed<std::size_t>(label, write, limit);
    if (!n) co_return std::unexpected(n.error());
    // Without this stop, a write accepting nothing would leave done unchanged and the loop would
    // never end.
    if (*n == 0) co_return std::unexpected(fmt::format("{}: no bytes accepted", label));
    done += *n;
  }
  co_return std::expected<void, std::string>{};
}

asio::awaitable<std::expected<void, std::string>> sftp_replace_timed(std::string label, const SharedSftp& session,
                                                                   std::string from, std::string to,
                                                                   std::chrono::milliseconds limit) {
  if (session->has_posix_rename()) {
    auto swap = [&](Deadline d) { return session->posix_rename(from, to, d); };
    co_return co_await sftp_timed<void>(std::move(label), swap, limit);
  }
  // Plain rename may refuse an existing target, so the removal has to come first. Both steps get
  // the full limit, so with 20 seconds the pair can take up to about 40.
  auto remove = [&](Deadline d) { return session->remove(to, d); };
  // Normally there is nothing to remove; a real obstacle shows in the rename.
  (void)co_await sftp_timed<void>("remove", remove, limit);
  auto move = [&](Deadline d) { return session->rename(from, to, d); };
  co_return co_await sftp_timed<void>(std::move(label), move, limit);
}

}  // namespace corvella::ssh
