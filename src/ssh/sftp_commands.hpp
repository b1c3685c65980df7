#pragma once
// The SFTP browser's commands: connect, list, make folder, rename, remove,
// disconnect, cancel, upload and download, callable directly (tests) and
// registered as front-end handlers.

#include "common/rgba_image.hpp"
#include "config/connect_params.hpp"
#include "ssh/dial.hpp"
#include "ssh/sftp_manager.hpp"
#include "ssh/sftp_transfer.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace corvella::commands {
class Registry;
}

namespace corvella::ssh {

struct SftpDeps {
  DialOptions dial;
  // A saved server's parameters with its secret (blocking; run on a worker).
  std::function<std::expected<config::ConnectParams, std::string>(std::string_view)> server_params;
  TransferEnv transfer;  // events, the blocking pool, the transfer limits
  SftpSettings settings;
  // Where pastes for this PC's panes go (not created by the lookup).
  std::function<std::expected<std::filesystem::path, std::string>()> pastes_dir;
  // The clipboard's image, or nothing when it holds none (blocking). The
  // window shell provides it; without one no clipboard image is found.
  std::function<std::optional<common::RgbaImage>()> clipboard_image;
};

// The program's saved servers, known_hosts and credential store.
SftpDeps default_sftp_deps(commands::EventSink& events, boost::asio::any_io_executor pool,
                           boost::asio::any_io_executor blocking);

using Answer = std::expected<boost::json::value, std::string>;

// A fresh connection to a saved server with an SFTP session on it.
struct ServerSftp {
  SharedConnection connection;
  SharedSftp sftp;
};
boost::asio::awaitable<std::expected<ServerSftp, std::string>> open_server_sftp(const SftpDeps& deps,
                                                                                std::string server_id);
using Done = std::expected<void, std::string>;

boost::asio::awaitable<Answer> sftp_connect(const SftpDeps& deps, SftpManager& manager, std::string server_id);
boost::asio::awaitable<Answer> sftp_list(const SftpDeps& deps, SftpManager& manager, std::string id, std::string path);
boost::asio::awaitable<Done> sftp_mkdir(const SftpDeps& deps, SftpManager& manager, std::string id, std::string path);
boost::asio::awaitable<Done> sftp_rename(const SftpDeps& deps, SftpManager& manager, std::string id, std::string from,
                                         std::string to);
boost::asio::awaitable<Done> sftp_remove(const SftpDeps& deps, SftpManager& manager, std::string id, std::string path,
                                         bool is_dir);
boost::asio::awaitable<Done> sftp_upload(const SftpDeps& deps, SftpManager& manager, std::string id,
                                         std::string local, std::string remote);
boost::asio::awaitable<Done> sftp_download(const SftpDeps& deps, SftpManager& manager, std::string id,
                                           std::string remote, std::string local);

void register_sftp_commands(commands::Registry& registry, std::shared_ptr<const SftpDeps> deps,
                            std::shared_ptr<SftpManager> manager);

}  // namespace corvella::ssh
