#pragma once
// Server work a link still owes after it ended on this PC: the host's
// mailbox "remove" on one of its saved servers that failed, kept in
// `peers-cleanup.json` beside `peers.json` and done the next time this PC
// works on that server.

#include <cstdint>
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

// A guest's leave of a mailbox server that failed: tried again with the
// link's key (kept meanwhile) until it works or the entry is 30 days old.
struct OwedLeave {
  std::string link;
  std::string addr;
  std::uint16_t port = 0;
  std::string user;
  std::vector<std::string> hostFps;
  std::uint64_t since = 0;  // seconds since 1970
  bool operator==(const OwedLeave&) const = default;
};

// `peers-leave.json`. The lock is held only while the file is read,
// changed and written, never across a server's answer: a retry pass reads
// the list, works on it, then settles what it finished.
class OwedLeaves {
 public:
  explicit OwedLeaves(std::filesystem::path file) : file_(std::move(file)) {}

  const std::filesystem::path& file() const { return file_; }
  // The list in file order; a missing or unreadable file reads as empty
  // (an unreadable one is set aside, see common/set_aside.hpp, by the next write).
  std::vector<OwedLeave> read() const;
  // Replaces any entry of the same link.
  void record(OwedLeave leave);
  // Drops the entries of `tried` whose link is in `done`, as they were read.
  void settle(const std::vector<std::string>& done, const std::vector<OwedLeave>& tried);

 private:
  std::filesystem::path file_;
  std::mutex mu_;
};

std::string owed_leaves_text(const std::vector<OwedLeave>& list);

}  // namespace corvella::peer
