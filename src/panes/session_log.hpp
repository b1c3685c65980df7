#pragma once
// Recording a pane's output as plain text: the table of open session logs
// and the three front-end operations on it.

#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace corvella::panes {

// One open log: the file and an 8 KiB buffer, under its own lock.
class LogWriter {
 public:
  static constexpr std::size_t kBuffer = 8192;
  explicit LogWriter(int fd);
  ~LogWriter();  // flushes, then closes
  LogWriter(const LogWriter&) = delete;
  LogWriter& operator=(const LogWriter&) = delete;

  // Write failures are dropped: logging goes on and the pane is unaffected.
  void append(std::string_view bytes);
  void flush();

 private:
  void flush_locked();
  void write_all(std::string_view bytes);
  std::mutex mu_;
  int fd_;
  std::string buf_;
};

// Letters, digits (in the Unicode sense) and "_" stay; every other
// character becomes "-"; dashes at both ends go.
std::string sanitize_log_title(std::string_view title);

class SessionLogs {
 public:
  explicit SessionLogs(std::filesystem::path log_dir);

  bool is_session_logged(const std::string& session_id) const;
  void close_session_log(const std::string& session_id);
  // The writer of a logged pane (a shared reference; the map's lock is
  // already released when it is returned).
  std::shared_ptr<LogWriter> writer(const std::string& session_id) const;

  // Starts logging (answers the file's path) or stops it (answers nothing).
  std::expected<std::optional<std::string>, std::string> toggle(const std::string& session_id,
                                                               std::string_view title);
  const std::filesystem::path& log_dir() const { return log_dir_; }

 private:
  std::filesystem::path log_dir_;
  mutable std::mutex mu_;
  std::unordered_map<std::string, std::shared_ptr<LogWriter>> logs_;
};

}  // namespace corvella::panes
