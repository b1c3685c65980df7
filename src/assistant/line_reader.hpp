#pragma once
// Cutting a child's output pipe into lines. The buffer starts small and
// grows with the longest line up to a cap; a longer line is read through
// without being kept, so a runaway line costs no memory and the lines
// after it arrive intact.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace corvella::assistant {

inline constexpr std::size_t kLineStart = 8 * 1024;

class LineReader {
 public:
  enum class Kind { line, overlong, end };
  struct Next {
    Kind kind;
    // The line without its line feed and one carriage return before it;
    // valid until the next call. For an overlong line: its first `cap`
    // bytes when `keep_head` is set, else empty.
    std::string_view text;
  };

  LineReader(boost::asio::posix::stream_descriptor& pipe, std::size_t cap, bool keep_head)
      : pipe_(pipe), cap_(cap), keep_head_(keep_head) {}

  // The next line; at the end of the stream a last line without a line
  // feed still comes, then `end` (also after a read error).
  boost::asio::awaitable<Next> next();

  // Gives back the room a long line took once its text is no longer
  // needed (the last answer's `text` is invalid afterwards), keeping what
  // was read past it.
  void trim();

 private:
  Next cut(std::size_t stop, std::size_t skip);
  // A buffer of `size` bytes holding the unread bytes at its start.
  void resize(std::size_t size);

  boost::asio::posix::stream_descriptor& pipe_;
  std::size_t cap_;
  bool keep_head_;

  // Allocated without filling: only bytes read from the pipe are looked
  // at, and pages never written to cost no memory, so a long line takes
  // about its own length even while the buffer doubles.
  std::unique_ptr<char[]> buf_ = std::make_unique_for_overwrite<char[]>(kLineStart);
  std::size_t size_ = kLineStart;
  std::size_t begin_ = 0, end_ = 0, scanned_ = 0;
  bool eof_ = false;
  bool skipping_ = false;  // inside an overlong line whose start is gone
  std::string head_;       // what is kept of the overlong line
};

}  // namespace corvella::assistant
