#pragma once
// Server work a link still owes after it ended on this PC: the host's
// mailbox "remove" on one of its saved servers that failed, kept in
// `peers-cleanup.json` beside `peers.json` and done the next time this PC
// works on that server.

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace corvella::peer {

struct Owed {
  std::string serverId;
  std::string link;
  bool operator==(const Owed&) const = default;
};

// The owed clean-ups file and the lock of its read-change-write.
class OwedCleanups {
 public:
  explicit OwedCleanups(std::filesystem::path file) : file_(std::move(file)) {}

  const std::filesystem::path& file() const { return file_; }
  // The list in file order; a missing or unreadable file reads as empty.
  std::vector<Owed> read() const;
  // Remembers one owed remove (an empty server id records nothing).
  void add(const std::string& server_id, const std::string& link);
  // Forgets every owed remove of `link` on `server_id`.
  void remove(const std::string& server_id, const std::string& link);

 private:
  std::filesystem::path file_;
  std::mutex mu_;
};

// The pretty text of the file: "[]" for no entries, no line break at the end.
std::string owed_cleanups_text(const std::vector<Owed>& list);

}  // namespace corvella::peer
