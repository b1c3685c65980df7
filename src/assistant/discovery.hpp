#pragma once
// Where the assistant's two programs and its folder are. Every look-up
// reads the file system afresh; nothing is cached. No candidate is ever a
// relative path or a file under the folder we happen to run in, where a
// stranger's program could sit and be handed a chat's token.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace corvella::assistant {

// The agent program: `claude` in the absolute folders of PATH, then under
// the home folder's ~/.local/bin and ~/.claude/local, then in
// $NPM_CONFIG_PREFIX/bin; the first executable regular file (links
// followed).
std::optional<std::filesystem::path> find_claude_cli(const std::filesystem::path& home);

// The program's own command-line tool: $CORVELLA_CLI when it names a
// regular file, then `corvella` in the tools folder beside `program`,
// then beside `program` itself; never `program` itself.
std::optional<std::filesystem::path> find_companion_cli(const std::filesystem::path& program);

// ~/.corvella/assistant under `home`.
std::filesystem::path assistant_dir(const std::filesystem::path& home);

// The chat id with everything but ASCII letters, digits and "-" dropped.
std::string chat_file_stem(std::string_view chat_id);

}  // namespace corvella::assistant
