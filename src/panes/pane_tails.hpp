#pragma once
// The last output of every pane, so that coordination can read what another
// pane printed: a fixed-size ring of raw bytes per pane plus the count of
// everything the pane ever printed.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace corvella::panes {

struct OutputSince {
  std::string text;  // plain text (escape sequences stripped, invalid UTF-8 replaced)
  std::uint64_t total;
  bool dropped;  // output between `since` and the first kept byte is gone
};

class PaneTails {
 public:
  static constexpr std::size_t kKeep = 262144;
  PaneTails();
  ~PaneTails();

  void append(const std::string& session_id, std::string_view bytes);
  void remove(const std::string& session_id);

  std::uint64_t pane_output_total(const std::string& session_id) const;
  std::optional<OutputSince> pane_output_since(const std::string& session_id, std::uint64_t since) const;
  std::optional<std::string> pane_tail_text(const std::string& session_id, std::uint64_t max_bytes) const;

 private:
  struct Tail;
  mutable std::mutex mu_;
  std::unordered_map<std::string, std::unique_ptr<Tail>> tails_;
};

}  // namespace corvella::panes
