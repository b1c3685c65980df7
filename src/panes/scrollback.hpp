#pragma once
// Saved terminal history of each pane across restarts: `<id>.bin` holds the
// text the terminal view serialised, `<id>.pos` which daemon session (and
// how much of its output) that text covers, and whose pane it was.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvella::panes {

inline constexpr std::size_t kScrollbackMax = 5242880;
inline constexpr std::size_t kScrollbackTail = 524288;

struct ScrollbackPos {
  std::string session;
  std::uint64_t position;
  std::optional<std::string> owner;
  bool operator==(const ScrollbackPos&) const = default;
};

class Scrollback {
 public:
  explicit Scrollback(std::filesystem::path data_dir) : dir_(std::move(data_dir) / "scrollback") {}

  // `<id>.<ext>` in the folder; "bad scrollback id" unless the id is 1 to 64
  // of A-Z a-z 0-9 - _.
  std::expected<std::filesystem::path, std::string> path(std::string_view id, std::string_view ext) const;

  // The whole save: .bin first, .pos only once the .bin has been replaced
  // (a refused save must not move the position the text is read back with).
  std::expected<void, std::string> save(std::string_view id, std::string_view bytes,
                                        const std::optional<std::string>& session, std::optional<std::uint64_t> pos,
                                        const std::optional<std::string>& owner) const;
  std::expected<void, std::string> write_bin(std::string_view id, std::string_view bytes) const;
  std::expected<void, std::string> write_pos(std::string_view id, std::string_view session, std::uint64_t position,
                                             const std::optional<std::string>& owner) const;
  std::optional<std::string> read_pos(std::string_view id) const;
  // The last 512 KiB, starting on a character boundary; nothing when the
  // file cannot be opened.
  std::expected<std::optional<std::string>, std::string> load_tail(std::string_view id) const;
  std::optional<std::uint64_t> position_for_session(std::string_view id, std::string_view session) const;
  std::optional<std::string> session_for_owner(std::string_view id, std::string_view owner) const;
  void remove(std::string_view id) const;
  // Deletes every file but the .bin and .pos of the kept ids.
  void gc(const std::vector<std::string>& keep) const;

  const std::filesystem::path& dir() const { return dir_; }

 private:
  std::filesystem::path dir_;
};

std::optional<ScrollbackPos> parse_scrollback_pos(std::string_view text);

}  // namespace corvella::panes
