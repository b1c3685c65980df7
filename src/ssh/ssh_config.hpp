#pragma once
// Reading the user's OpenSSH client configuration into saved-server
// candidates. Only the keywords a saved server can hold are taken (HostName,
// User, Port, IdentityFile, ProxyJump), each as `ssh -G` reads it: a word
// that begins with `#` ends the line and the first value of a host wins.
// What the reading leaves out is reported as notes, so the user knows what
// an import does not carry over: a host's own lines as its notes, and a
// block that may reach many hosts (a pattern or Match block, an Include
// left out outside any host) once, named by each host it reaches.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvella::ssh {

struct SshConfigNote {
  // "keyword" (a keyword that is not taken over), "wildcard" (values of a
  // matching pattern block, not applied), "names" (extra names on the Host
  // line), "repeat" (a later block of the same name), "match" (a Match
  // block), "jump" (a ProxyJump that names no known server), "include"
  // (an Include that could not be read or has a wildcard in a folder).
  std::string kind;
  std::string detail;
  std::string file;
  std::uint32_t line = 0;
  bool operator==(const SshConfigNote&) const = default;
};

struct SshConfigHost {
  std::string alias;
  std::string host;
  std::string user;
  std::uint16_t port = 22;
  std::optional<std::string> key;
  std::optional<std::string> jump;
  bool saved = false;
  // The notes of the host's own lines.
  std::vector<SshConfigNote> notes;
  // The first blocks that reach it (indices into SshConfigRead::blocks, in
  // the order they were read) and how many more reach it: a host names a
  // bounded number of blocks, so the listing grows with hosts plus blocks
  // whatever the patterns, not with hosts times blocks.
  std::vector<std::uint32_t> blocks;
  std::size_t more_blocks = 0;
  // Where the ProxyJump taken was written (for its note when it names no server).
  std::string jump_file;
  std::uint32_t jump_line = 0;
};

// The file system as the reader sees it, so tests can hand it fixtures.
struct SshConfigFiles {
  // A file's whole text, or nothing when it is missing, unreadable or not UTF-8.
  std::function<std::optional<std::string>(const std::filesystem::path&)> read_text;
  // The regular files (links to files included) of a folder, in any order.
  std::function<std::vector<std::filesystem::path>(const std::filesystem::path&)> list_files;
};

// Every named host of `main` (and the files it includes), in order of first
// appearance, with `host` filled from the alias when no HostName was given.
// `saved` and the "jump" notes are left to the caller, who knows the store.
// A line read more than once (a file included from several places) is
// noted once. An Include that loops back to a file still being read or
// nests more than 16 deep refuses the whole config, as ssh refuses it, and
// so does one that brings the included lines read past a million:
// `refusal` names the file and the Include line, and no host is listed.
struct SshConfigRead {
  std::vector<SshConfigHost> hosts;
  // The notes of blocks that may reach many hosts, each written once.
  std::vector<SshConfigNote> blocks;
  std::string refusal;
};

// How many blocks a host names at most; the rest it counts.
inline constexpr std::size_t kHostNamedBlocks = 16;
SshConfigRead read_ssh_config(const std::filesystem::path& main, std::string_view main_text,
                              const std::filesystem::path& home, const SshConfigFiles& files);

// `*` any run, `?` one character, the rest itself (case-sensitive), whole text.
bool config_wildcard_match(std::string_view pattern, std::string_view text);

// The words of a value: double quotes group and are dropped; a word that
// begins with `#` outside quotes ends the value.
std::vector<std::string> split_config_words(std::string_view value);

}  // namespace corvella::ssh
