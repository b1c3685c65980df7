/*
 * Writes pane output to log files that are switched on and off per session. Toggling on opens a
 * file named after the local time and the cleaned title, and registers a buffered writer for it;
 * toggling off unregisters and flushes that writer. Writers are shared pointers, so one fetched by
 * a producer stays usable after its session is unregistered. The map and each writer have their
 * own mutex, which keeps a slow disk write in one log from holding up look-ups for the others.
 */
#include "panes/session_log.hpp"

#include "common/file_error.hpp"
#include "common/file_read.hpp"
#include "common/unicode.hpp"

#include <fcntl.h>
#include <unicode/uchar.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <optional>

namespace corvella::panes {

namespace {

constexpr std::string_view kHeader = "\n===== Corvella log started =====\n";

// Number categories are tested as well because the alphabetic property leaves out digits and signs
// such as ½.
bool is_alphanumeric(char32_t c) {
  if (u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC)) return true;
  const auto type = u_charType(static_cast<UChar32>(c));
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

std::string local_timestamp() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char buf[32];
  const std::size_t n = std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &tm);
  return std::string(buf, n);
}

}  // namespace

LogWriter::LogWriter(int fd) : fd_(fd) { buf_.reserve(kBuffer); }

// What is still buffered has to be written before the descriptor closes.
LogWriter::~LogWriter() {
  flush_locked();
  ::close(fd_);
}

void LogWriter::write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    // A zero return also ends the loop, which would otherwise spin without progress; the remaining
    // bytes are dropped.
    if (n <= 0) return;  // disk full, file gone: logging goes on regardless
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// The caller holds mu_, except in the destructor, where no other user is left.
void LogWriter::flush_locked() {
  write_all(buf_);
  buf_.clear();
}

void LogWriter::append(std::string_view bytes) {
  std::lock_guard lock(mu_);
  if (buf_.size() + bytes.size() <= kBuffer) {
    buf_.append(bytes);
    return;
  }
  // Older bytes go out first to keep the log in order; a chunk that fills the buffer by itself
  // then skips it.
  flush_locked();
  if (bytes.size() >= kBuffer)
    write_all(bytes);
  else
    buf_.append(bytes);
}

void LogWriter::flush() {
  std::lock_guard lock(mu_);
  flush_locked();
}

std::string sanitize_log_title(std::string_view title) {
  std::string out;
  for (std::size_t pos = 0; pos < title.size();) {
    const std::size_t start = pos;
    const char32_t c = common::next_code_point(title, pos);
    const bool valid = c != common::kReplacementChar || title.substr(start, pos - start) == "\xEF\xBF\xBD";
    if (valid && (c == U'_' || is_alphanumeric(c)))
      out.append(title.substr(start, pos - start));
    else
      out.push_back('-');
  }
  // Dashes are trimmed at both ends: "~/my dir" becomes "--my-dir", then "my-dir". A title of
  // dashes alone gives an empty result.
  const auto first = out.find_first_not_of('-');
  if (first == std::string::npos) return {};
  return out.substr(first, out.find_last_not_of('-') - first + 1);
}

SessionLogs::SessionLogs(std::filesystem::path log_dir) : log_dir_(std::move(log_dir)) {}

bool SessionLogs::is_session_logged(const std::string& session_id) const {
  std::lock_guard lock(mu_);
  return logs_.contains(session_id);
}

std::shared_ptr<LogWriter> SessionLogs::writer(const std::string& session_id) const {
  std::lock_guard lock(mu_);
  auto it = logs_.find(session_id);
  return it == logs_.end() ? nullptr : it->second;
}

void SessionLogs::close_session_log(const std::string& session_id) {
  std::shared_ptr<LogWriter> gone;
  {
    std::lock_guard lock(mu_);
    auto it = logs_.find(session_id);
    if (it == logs_.end()) return;
    // Moved out so that the flush, which may wait for the disk, runs without the map's lock.
    gone = std::move(it->second);
    logs_.erase(it);
  }
  gone->flush();
  // A chunk being written right now holds another reference; the file is
  // closed when the last one goes.
}

std::expected<std::optional<std::string>, std::string> SessionLogs::toggle(const std::string& session_id,
                                                                           std::string_view title) {
  if (is_session_logged(session_id)) {
    close_session_log(session_id);
    // An empty optional tells the caller that logging is now off; a path tells that it is on.
    return std::optional<std::string>{};
  }
  const std::string clean = sanitize_log_title(title);
  const std::string stamp = local_timestamp();
  const std::string name = clean.empty() ? stamp + ".log" : stamp + "-" + clean + ".log";
  const std::filesystem::path path = log_dir_ / name;
  std::error_code ec;
  std::filesystem::create_directories(log_dir_, ec);  // the open below reports a failure
  // O_APPEND keeps existing contents, so logs that get the same name within one second share the
  // file instead of truncating it.
  auto file = common::RegularFile::open(path, common::Links::follow, O_WRONLY | O_APPEND | O_CREAT, 0666);
  if (!file) return std::unexpected("open log " + path.string() + ": " + common::os_error(file.error()));
  auto writer = std::make_shared<LogWriter>(file->release());
  // Buffered before the writer is registered, so the header precedes any pane output.
  writer->append(kHeader);
  // Another toggle may have filled the slot since the check above. Its writer is held here, so
  // dropping this reference, and any final flush and close, happens after the lock is released.
  std::shared_ptr<LogWriter> replaced;
  {
    std::lock_guard lock(mu_);
    auto& slot = logs_[session_id];
    replaced = std::move(slot);
    slot = std::move(writer);
  }
  return std::optional<std::string>{path.string()};
}

}  // namespace corvella::panes
