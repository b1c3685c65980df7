#pragma once
// The store file `servers.toml`: where it lies (and so where the data
// folder is), reading it, the completion and migration applied on loading,
// and writing it so that a crash never leaves half a file. Every call
// reads the disk again; only the bytes last written or read are kept, so
// that finding the same bytes again needs no parse and a write spells
// again only the records that changed.
//
// Every read-modify-write of the store file (and of the program's own
// known_hosts) holds STORE_LOCK from before the read until after the write;
// the lock is not re-entrant, so a holder reads with `read_store_file`,
// never with `load_store`.

#include "config/config_record.hpp"

#include <expected>
#include <filesystem>
#include <mutex>
#include <string>

namespace corvella::config {

inline std::mutex STORE_LOCK;

inline constexpr std::string_view kStoreFileName = "servers.toml";

// The two places the store can be.
struct StoreLocation {
  std::filesystem::path program_dir;  // a portable copy keeps servers.toml here
  std::filesystem::path config_home;  // $XDG_CONFIG_HOME, else ~/.config
};

// The running program's folder and the user's configuration folder, read
// from the system and the environment at the time of the call.
StoreLocation current_store_location();

// `servers.toml` beside the program when an entry of that name exists
// there, else `corvella/servers.toml` in the configuration folder (that
// folder is created 0700 when missing; a failure shows at the next write).
std::filesystem::path store_path(const StoreLocation& where);
std::filesystem::path store_path();

// The folder of the store file: the program's data folder.
std::filesystem::path data_dir();

// The store as it is on disk, without the lock, migration or completion.
// No file (ENOENT) gives the default record (version 4); any other failure
// to read gives "read {path}: {err}", a file that does not parse
// "parse {path}: {err}".
std::expected<Config, std::string> read_store_file();

// Under STORE_LOCK: `read_store_file`, folder completion, duplicate snippets
// removed, migration to version 4; written back when anything changed.
std::expected<Config, std::string> load_store();

// Serializes the whole record and replaces the store file atomically. The
// caller holds STORE_LOCK. "serialize: {err}" when the record cannot be
// written; the write errors of `write_atomic` otherwise.
std::expected<void, std::string> write_store_file(Config c);

// Appends to `folders` every non-blank folder name a server uses that the
// list lacks; true when it appended one.
bool ensure_server_folders(Config& c);

// Drops every snippet equal to an earlier one in all but `id`; true when
// one was dropped.
bool remove_duplicate_snippets(Config& c);

// Brings a store of version 3 or lower to version 4, turning on the
// settings each step introduced; true when it ran.
bool migrate_store(Config& c);

}  // namespace corvella::config
