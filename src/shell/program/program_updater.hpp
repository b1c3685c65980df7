#pragma once
// The program's updater as its users see it: the coordination layer's
// `corvella update` and the pages' "plugin:updater|..." operations share one
// updater and the release its last check offered.

#include "coord/coord_env.hpp"
#include "shell/shell.hpp"
#include "update/updater.hpp"

#include <boost/asio/any_io_executor.hpp>

#include <memory>

namespace corvella::shell {

// The updater of this program: the built-in feeds and key, pkexec and the
// root installer. Under WebDriver (`automation`) the real update service is
// never asked: the feed is the one a test names in CORVELLA_TEST_UPDATE_FEED
// (with its CA in CORVELLA_TEST_UPDATE_CA), or none. The key stays built in.
std::shared_ptr<update::Updater> make_program_updater(const std::string& current_version, bool automation);

// Whether this copy must be updated by hand: a portable copy, or a program
// file the Debian package did not install.
bool program_updates_by_hand();

std::shared_ptr<coord::Updater> coord_updater(std::shared_ptr<update::Updater> updater);

// Serves "check" and "download_and_install" on `workers` (both block on the
// network, the second also on the person's authorisation).
UpdaterOperation updater_operations(std::shared_ptr<update::Updater> updater,
                                    boost::asio::any_io_executor workers);

}  // namespace corvella::shell
