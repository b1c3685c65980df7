#pragma once
// Replacing a file so that a crash at any moment leaves either the old or
// the new complete content: write a temporary file beside the target,
// flush it, rename it over the target, flush the folder.

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace corvella::common {

// The temporary file used for `target`: its extension replaced by "tmp"
// ("servers.toml" -> "servers.tmp"), or ".tmp" appended to a name without
// one ("known_hosts" -> "known_hosts.tmp").
std::filesystem::path temp_path_for(const std::filesystem::path& target);

// Removes the temporary file of `target` that an interrupted write left
// (killed between creating and renaming it). A write in progress holds its
// lock, and its file stays; so does anything that is not a plain file.
void remove_leftover_temp(const std::filesystem::path& target);

// Replaces `target` with exactly `bytes`. The temporary file has `mode` from
// its first byte (so secrets never sit in a wider-open file) and the target
// gets the same mode. Errors: "write {tmp}: ...", "sync {tmp}: ...",
// "replace {target}: ...", "sync {folder}: ...". A failure leaves the old
// target in place; the temporary file may remain until the next write.
std::expected<void, std::string> write_atomic(const std::filesystem::path& target, std::string_view bytes,
                                              mode_t mode = 0600);

// Replaces `target` the same way, but through a temporary file of a fresh
// name beside it (created with O_EXCL, `mode` from the start), for targets
// the user picks: a fixed temporary name there could be a file of theirs.
// Every failure reads "write {target}: ..." and removes the temporary file.
std::expected<void, std::string> write_atomic_unique(const std::filesystem::path& target,
                                                     std::string_view bytes, mode_t mode = 0600);

}  // namespace corvella::common
