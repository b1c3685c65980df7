/*
 * Turns SFTP requests into bytes and the reply stream back into parsed replies. Incoming bytes
 * pass through the Framer, which cuts them into whole packets by their length prefix; a packet
 * taken from it goes to parse_reply, which walks the fields with a bounds-checked Reader and fills
 * a Reply. Outgoing packets are built field by field in a Request, whose take() writes the length
 * last. All integers are big-endian in both directions. The Framer's spare buffers are its only
 * state behind a lock; the rest of it must be used by one thread at a time.
 */
#include "ssh/sftp_wire.hpp"

#include <algorithm>
#include <array>

namespace corvella::ssh::sftp {

namespace {

constexpr std::uint32_t kAttrSize = 0x1;
constexpr std::uint32_t kAttrUidGid = 0x2;
constexpr std::uint32_t kAttrPermissions = 0x4;
constexpr std::uint32_t kAttrTimes = 0x8;
constexpr std::uint32_t kAttrExtended = 0x80000000u;

// A cursor over a packet it does not own, so the packet must outlive it. A getter that returns
// false may already have consumed part of a field, so callers give up on the packet at the first
// failure.
class Reader {
 public:
  explicit Reader(std::string_view in) : in_(in) {}
  bool u8(std::uint8_t& v) {
    if (in_.size() < 1) return false;
    v = static_cast<std::uint8_t>(in_[0]);
    in_.remove_prefix(1);
    return true;
  }
  bool u32(std::uint32_t& v) {
    if (in_.size() < 4) return false;
    v = 0;
    // The cast keeps a byte of 0x80 or more from being sign-extended over the bits already
    // gathered. The bytes 00 00 01 02 give 258.
    for (int i = 0; i < 4; ++i) v = (v << 8) | static_cast<std::uint8_t>(in_[i]);
    in_.remove_prefix(4);
    return true;
  }
  bool u64(std::uint64_t& v) {
    if (in_.size() < 8) return false;
    v = 0;
    for (int i = 0; i < 8; ++i) v = (v << 8) | static_cast<std::uint8_t>(in_[i]);
    in_.remove_prefix(8);
    return true;
  }
  bool str(std::string& s) {
    std::uint32_t n;
    // The announced length is checked against what is left before anything is copied, so a false
    // length allocates nothing.
    if (!u32(n) || in_.size() < n) return false;
    s.assign(in_.data(), n);
    in_.remove_prefix(n);
    return true;
  }
  bool attrs(Attrs& a) {
    std::uint32_t flags;
    if (!u32(flags)) return false;
    if (flags & kAttrSize) {
      std::uint64_t v;
      if (!u64(v)) return false;
      a.size = v;
    }
    if (flags & kAttrUidGid) {
      std::uint32_t u, g;
      if (!u32(u) || !u32(g)) return false;
      a.uid = u;
      a.gid = g;
    }
    if (flags & kAttrPermissions) {
      std::uint32_t v;
      if (!u32(v)) return false;
      a.permissions = v;
    }
    if (flags & kAttrTimes) {
      std::uint32_t at, mt;
      if (!u32(at) || !u32(mt)) return false;
      a.atime = at;
      a.mtime = mt;
    }
    if (flags & kAttrExtended) {
      std::uint32_t count;
      if (!u32(count)) return false;
      std::string name, data;
      // Extended pairs are read only to step over them. Each takes at least 8 bytes, so a huge
      // count fails as soon as the packet runs out.
      for (std::uint32_t i = 0; i < count; ++i)
        if (!str(name) || !str(data)) return false;
    }
    return true;
  }
  std::size_t left() const { return in_.size(); }
  std::string_view rest() const { return in_; }

 private:
  std::string_view in_;
};

bool fail(std::string& error, std::string_view what) {
  error = what;
  return false;
}

// Whatever a packet holds after its last field means its length lied.
bool ends_here(const Reader& r, std::string& error) {
  return r.left() == 0 || fail(error, "reply longer than its fields");
}

// At most kMaxStatusText bytes, not cutting a UTF-8 sequence in two.
void cut_status_text(std::string& text) {
  if (text.size() <= kMaxStatusText) return;
  // text[end] is the first byte to be dropped. If a three-byte character starts at 1023, byte 1024
  // is a continuation byte, so end steps back to 1023 and the whole character goes.
  std::size_t end = kMaxStatusText;
  while (end > 0 && (static_cast<std::uint8_t>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
}

}  // namespace

bool parse_reply(std::string_view packet, Reply& out, std::string& error) {
  // Clears whatever an earlier parse left, since only the fields of this packet's type are set
  // below.
  out = Reply{};
  Reader r(packet);
  if (!r.u8(out.type)) return fail(error, "empty packet");
  if (out.type == kVersion) {
    if (!r.u32(out.version)) return fail(error, "short version");
    // Extension pairs run to the end of the packet.
    while (r.left() > 0) {
      std::string name, data;
      if (!r.str(name) || !r.str(data)) return fail(error, "bad extension pair");
      out.extensions.emplace_back(std::move(name), std::move(data));
    }
    return true;
  }
  if (!r.u32(out.id)) return fail(error, "short packet");
  switch (out.type) {
    case kStatus:
      if (!r.u32(out.status)) return fail(error, "short status");
      // Version 3 servers add a message and a language tag; very old ones
      // send neither.
      if (r.left() > 0) {
        std::string lang;
        if (!r.str(out.message)) return fail(error, "bad status message");
        cut_status_text(out.message);
        if (r.left() > 0 && !r.str(lang)) return fail(error, "bad status language");
      }
      return ends_here(r, error);
    case kHandle:
      if (!r.str(out.handle)) return fail(error, "bad handle");
      if (out.handle.size() > kMaxHandleLength) return fail(error, "handle longer than 256 bytes");
      return ends_here(r, error);
    case kData:
      // Here the data is copied without its header, so data_at stays 0 and Reply::data() works for
      // both overloads.
      if (!r.str(out.handle)) return fail(error, "bad data");
      return ends_here(r, error);
    case kExtendedReply:
      // The rest is taken as it is, with no length of its own, so there is nothing left over to
      // check.
      out.handle.assign(r.rest());
      return true;
    case kName: {
      std::uint32_t count;
      if (!r.u32(count)) return fail(error, "short name count");
      // Each entry takes at least 12 bytes: the count cannot promise more.
      if (count > r.left() / 12) return fail(error, "name count too large");
      out.names.reserve(count);
      for (std::uint32_t i = 0; i < count; ++i) {
        NameEntry e;
        if (!r.str(e.name) || !r.str(e.longname) || !r.attrs(e.attrs)) return fail(error, "bad name entry");
        out.names.push_back(std::move(e));
      }
      return ends_here(r, error);
    }
    case kAttrs:
      if (!r.attrs(out.attrs)) return fail(error, "bad attributes");
      return ends_here(r, error);
    default:
      return fail(error, "unknown packet type " + std::to_string(out.type));
  }
}

bool parse_reply(std::string&& packet, Reply& out, std::string& error) {
  Reader r(packet);
  std::uint8_t type = 0;
  std::uint32_t id = 0, length = 0;
  // Anything but a well-formed DATA packet takes the copying parser, which also words the error
  // for a DATA packet whose length is wrong.
  if (!r.u8(type) || type != kData || !r.u32(id) || !r.u32(length) || length != r.left())
    return parse_reply(std::string_view(packet), out, error);
  out = Reply{};
  out.type = kData;
  out.id = id;
  // The reader still views the packet, so it must not be used after this move.
  out.handle = std::move(packet);
  // One byte of type, four of id and four of data length come before the data.
  out.data_at = 9;
  return true;
}

void Framer::feed(std::string_view bytes) {
  while (!bytes.empty() && error_.empty()) {
    if (length_have_ < 4) {
      // The prefix itself may arrive split over several calls; length_have_ remembers how much of
      // it is in.
      const std::size_t take = std::min(4 - length_have_, bytes.size());
      std::copy_n(bytes.data(), take, length_ + length_have_);
      length_have_ += take;
      bytes.remove_prefix(take);
      if (length_have_ < 4) return;
      std::uint32_t len = 0;
      for (char c : length_) len = (len << 8) | static_cast<std::uint8_t>(c);
      // Checked before a buffer is reserved. Once error_ is set the loop stops for good and later
      // bytes are ignored, as packet boundaries can no longer be found.
      if (len == 0 || len > kMaxReplyLength) {
        error_ = "packet length " + std::to_string(len);
        return;
      }
      want_ = len;
      filling_ = fresh_buffer(want_);
      continue;
    }
    // With 100 bytes wanted, 60 filled and 70 arriving, 40 complete this packet and the other 30
    // begin the next prefix.
    const std::size_t take = std::min(want_ - filling_.size(), bytes.size());
    filling_.append(bytes.data(), take);
    bytes.remove_prefix(take);
    if (filling_.size() == want_) {
      ready_.push_back(std::move(filling_));
      filling_ = std::string();
      length_have_ = 0;
    }
  }
}

std::string Framer::fresh_buffer(std::size_t length) {
  std::string buffer;
  if (length >= kPooledLength) {
    std::lock_guard lock(spare_mu_);
    if (!spare_.empty()) {
      buffer = std::move(spare_.back());
      spare_.pop_back();
    }
  }
  // A recycled buffer may still hold its old packet, and feed measures progress by the size, so it
  // must start at zero. Clearing keeps the capacity.
  buffer.clear();
  buffer.reserve(length);
  return buffer;
}

void Framer::recycle(std::string buffer) {
  if (buffer.capacity() < kPooledLength) return;
  std::lock_guard lock(spare_mu_);
  if (spare_.size() < kSpareBuffers) spare_.push_back(std::move(buffer));
}

bool Framer::next(std::string& packet, std::string& error) {
  if (ready_.empty()) {
    // Packets completed before the stream broke are handed out first. While more bytes are merely
    // awaited, error is left untouched.
    if (!error_.empty()) error = error_;
    return false;
  }
  packet = std::move(ready_.front());
  ready_.pop_front();
  return true;
}

std::string status_text(std::uint32_t code) {
  static constexpr std::array<std::string_view, 9> kTexts = {
      "Ok", "Eof", "No such file", "Permission denied", "Failure", "Bad message", "No connection",
      "Connection lost", "Operation unsupported"};
  if (code < kTexts.size()) return std::string(kTexts[code]);
  return "Unknown status " + std::to_string(code);
}

Request::Request(std::uint8_t type, std::uint32_t id) : Request(type) { u32(id); }

Request::Request(std::uint8_t type) {
  // Room for the length prefix, which take() fills in once the size is known.
  out_.assign(4, '\0');
  out_.push_back(static_cast<char>(type));
}

Request& Request::u32(std::uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out_.push_back(static_cast<char>((v >> s) & 0xff));
  return *this;
}

Request& Request::u64(std::uint64_t v) {
  for (int s = 56; s >= 0; s -= 8) out_.push_back(static_cast<char>((v >> s) & 0xff));
  return *this;
}

Request& Request::str(std::string_view s) {
  u32(static_cast<std::uint32_t>(s.size()));
  out_.append(s);
  return *this;
}

Request& Request::attrs(const Attrs& a) {
  std::uint32_t flags = 0;
  if (a.size) flags |= kAttrSize;
  // One flag covers both ids, so one without the other is not sent; the two times follow the same
  // rule. The fields must follow in the order Reader::attrs reads them.
  if (a.uid && a.gid) flags |= kAttrUidGid;
  if (a.permissions) flags |= kAttrPermissions;
  if (a.atime && a.mtime) flags |= kAttrTimes;
  u32(flags);
  if (a.size) u64(*a.size);
  if (flags & kAttrUidGid) u32(*a.uid).u32(*a.gid);
  if (a.permissions) u32(*a.permissions);
  if (flags & kAttrTimes) u32(*a.atime).u32(*a.mtime);
  return *this;
}

std::string Request::take() {
  // The prefix does not count itself: a packet of only type and id is 9 bytes long and announces
  // 5. The buffer is moved out, so the request is spent afterwards.
  const auto len = static_cast<std::uint32_t>(out_.size() - 4);
  for (int i = 0; i < 4; ++i) out_[i] = static_cast<char>((len >> (24 - 8 * i)) & 0xff);
  return std::move(out_);
}

}  // namespace corvella::ssh::sftp
