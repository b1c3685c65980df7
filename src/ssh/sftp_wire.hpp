#pragma once
// The SFTP version 3 wire format: request encoding, the framing of the
// reply stream and the parsing of one reply. Kept free of the async
// runtime and of <expected> so that the fuzzer (built with clang) can take
// the parser alone.

#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvella::ssh::sftp {

enum Packet : std::uint8_t {
  kInit = 1,
  kVersion = 2,
  kOpen = 3,
  kClose = 4,
  kRead = 5,
  kWrite = 6,
  kLstat = 7,
  kFstat = 8,
  kSetstat = 9,
  kOpendir = 11,
  kReaddir = 12,
  kRemove = 13,
  kMkdir = 14,
  kRmdir = 15,
  kRealpath = 16,
  kStat = 17,
  kRename = 18,
  kReadlink = 19,
  kStatus = 101,
  kHandle = 102,
  kData = 103,
  kName = 104,
  kAttrs = 105,
  kExtended = 200,
  kExtendedReply = 201,
};

enum Status : std::uint32_t {
  kOk = 0,
  kEof = 1,
  kNoSuchFile = 2,
  kPermissionDenied = 3,
  kFailure = 4,
  kBadMessage = 5,
  kNoConnection = 6,
  kConnectionLost = 7,
  kOpUnsupported = 8,
};

// Open flags.
inline constexpr std::uint32_t kOpenRead = 0x01;
inline constexpr std::uint32_t kOpenWrite = 0x02;
inline constexpr std::uint32_t kOpenAppend = 0x04;
inline constexpr std::uint32_t kOpenCreate = 0x08;
inline constexpr std::uint32_t kOpenTruncate = 0x10;
inline constexpr std::uint32_t kOpenExclusive = 0x20;

inline constexpr std::uint32_t kTypeMask = 0170000;
inline constexpr std::uint32_t kTypeDir = 0040000;
inline constexpr std::uint32_t kTypeRegular = 0100000;
inline constexpr std::uint32_t kTypeLink = 0120000;

// The largest reply packet accepted (OpenSSH's server sends at most 256 KiB).
inline constexpr std::uint32_t kMaxReplyLength = 1u << 20;
// The longest handle a server may give (the protocol's own bound): a longer
// one would shrink every write to nothing beside it.
inline constexpr std::size_t kMaxHandleLength = 256;
// How much of a server's status text is kept: it goes into answers and
// events, and a hostile server could send a megabyte of it.
inline constexpr std::size_t kMaxStatusText = 1024;

struct Attrs {
  std::optional<std::uint64_t> size;
  std::optional<std::uint32_t> uid;
  std::optional<std::uint32_t> gid;
  std::optional<std::uint32_t> permissions;
  std::optional<std::uint32_t> atime;
  std::optional<std::uint32_t> mtime;

  bool is_dir() const { return permissions && (*permissions & kTypeMask) == kTypeDir; }
  bool is_link() const { return permissions && (*permissions & kTypeMask) == kTypeLink; }
  bool is_regular() const { return permissions && (*permissions & kTypeMask) == kTypeRegular; }
};

struct NameEntry {
  std::string name;
  std::string longname;
  Attrs attrs;
};

// One reply as the server sent it; which fields are set depends on `type`.
struct Reply {
  std::uint8_t type = 0;
  std::uint32_t id = 0;  // 0 for the version reply, which carries none
  std::uint32_t status = 0;
  std::string message;
  std::string handle;  // also the data of DATA and EXTENDED_REPLY
  // Where a DATA reply's data starts in `handle`: the moving parse keeps the
  // whole packet there rather than moving the data down over its header.
  std::size_t data_at = 0;
  std::vector<NameEntry> names;
  Attrs attrs;
  std::uint32_t version = 0;
  std::vector<std::pair<std::string, std::string>> extensions;

  // A DATA or EXTENDED_REPLY reply's bytes.
  std::string_view data() const { return std::string_view(handle).substr(data_at); }
};

// Parses one packet (type byte onwards, without the length). False with
// `error` for a malformed packet: one its fields do not fill exactly (its
// length lied, so the stream's framing cannot be trusted), or with a handle
// over kMaxHandleLength. A status text is cut to kMaxStatusText bytes.
bool parse_reply(std::string_view packet, Reply& out, std::string& error);
// The same for a packet that is no longer needed: a DATA reply keeps the
// packet itself in `handle`, its data from `data_at` on, instead of a copy.
bool parse_reply(std::string&& packet, Reply& out, std::string& error);

// Cuts the reply stream into packets. Each byte is copied once, straight
// into the packet it belongs to: a download's data passes through here, so
// nothing is gathered first and cut out later. A large packet is filled in
// a buffer handed back by an earlier reader (`recycle`) when there is one:
// a download's packets are each a quarter of a megabyte, which the
// allocator would otherwise give back to the system and fault in again for
// every one.
class Framer {
 public:
  void feed(std::string_view bytes);
  // The next whole packet (type onwards) in `packet`; false when none is
  // complete yet or the stream is broken (then `error` is set).
  bool next(std::string& packet, std::string& error);
  // Part of a packet has come and the rest has not.
  bool mid_packet() const { return length_have_ > 0; }
  // Takes back a packet's buffer once its reader is done with it; any
  // thread may call it.
  void recycle(std::string buffer);
  // Packets at least this long are filled in recycled buffers; shorter ones
  // cost the allocator nothing worth saving.
  static constexpr std::size_t kPooledLength = 64 * 1024;
  // How many spare buffers are kept: enough for a download's read-ahead
  // to come back while the next replies arrive.
  static constexpr std::size_t kSpareBuffers = 8;

 private:
  std::string fresh_buffer(std::size_t length);

  char length_[4] = {};
  std::size_t length_have_ = 0;
  std::size_t want_ = 0;  // the length of the packet being filled
  std::string filling_;
  std::deque<std::string> ready_;
  std::string error_;
  std::mutex spare_mu_;
  std::vector<std::string> spare_;
};

// "Ok", "Eof", ... for the codes 0 to 8.
std::string status_text(std::uint32_t code);

// Builds one request packet, length prefix included.
class Request {
 public:
  Request(std::uint8_t type, std::uint32_t id);
  explicit Request(std::uint8_t type);  // the init packet has no id
  Request& u32(std::uint32_t v);
  Request& u64(std::uint64_t v);
  Request& str(std::string_view s);
  Request& attrs(const Attrs& a);
  // The packet, with its length filled in.
  std::string take();

 private:
  std::string out_;
};

}  // namespace corvella::ssh::sftp
