#pragma once
// Writing one file into a server's paste folder: the folder found from the
// SFTP home and made piece by piece, and a file written under its final
// name. Shared by dropped files and pasted images.

#include "ssh/sftp_session.hpp"
#include "ssh/sftp_transfer.hpp"

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <string>
#include <string_view>

namespace corvella::ssh {

// The server's home as SFTP resolves "." with its trailing "/" removed, so
// that "/" + a name follows it; "" (the root) when the server cannot say.
boost::asio::awaitable<std::string> remote_home_base(const TransferEnv& env, const SharedSftp& sftp);

// `base` + "/" + each non-empty piece of `subdir`, each folder asked for on
// the way (its outcome ignored: it usually exists). A piece that is not one
// ordinary name stops with "invalid subdir component".
boost::asio::awaitable<std::expected<std::string, std::string>> make_remote_folders(const TransferEnv& env,
                                                                                    const SharedSftp& sftp,
                                                                                    std::string base,
                                                                                    std::string_view subdir);

enum class PutStep { create, write, flush, close };
struct PutFailure {
  PutStep step;
  std::string text;
};

// `target` created or truncated and filled from `content` block by block.
// A file that fails after its creation is removed again (best effort), so
// that nobody is handed the path of part of a file.
boost::asio::awaitable<std::expected<void, PutFailure>> put_remote_file(const TransferEnv& env,
                                                                        const SharedSftp& sftp,
                                                                        BlockReader& content,
                                                                        std::string target);

// A reader over bytes held in memory.
class MemoryBlocks final : public BlockReader {
 public:
  explicit MemoryBlocks(std::string_view bytes) : rest_(bytes) {}
  boost::asio::awaitable<SftpResult<std::size_t>> read(std::span<char> buf, Deadline deadline) override;

 private:
  std::string_view rest_;
};

}  // namespace corvella::ssh
