/*
 * Reads the pipe into one buffer and hands out its lines as views, without copying them. The
 * unread bytes lie between begin_ and end_, and those before scanned_ are known to hold no line
 * feed, so a long line is not searched again after each read.
 */
#include "assistant/line_reader.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <cstring>

namespace corvella::assistant {

namespace asio = boost::asio;

// `skip` is 1 to step over a line feed and 0 at the end of the stream. For "abc\r\n", stop is 4
// and the text is "abc".
LineReader::Next LineReader::cut(std::size_t stop, std::size_t skip) {
  std::size_t len = stop - begin_;
  const char* start = buf_.get() + begin_;
  begin_ = stop + skip;
  scanned_ = begin_;
  if (skipping_) {
    skipping_ = false;
    return {Kind::overlong, head_};
  }
  if (len > 0 && start[len - 1] == '\r') --len;
  return {Kind::line, std::string_view(start, len)};
}

void LineReader::resize(std::size_t size) {
  auto fresh = std::make_unique_for_overwrite<char[]>(size);
  std::memcpy(fresh.get(), buf_.get() + begin_, end_ - begin_);
  buf_ = std::move(fresh);
  size_ = size;
  scanned_ -= begin_;
  end_ -= begin_;
  begin_ = 0;
}

void LineReader::trim() {
  if (size_ <= kLineStart || end_ - begin_ > kLineStart) return;
  resize(kLineStart);
}

asio::awaitable<LineReader::Next> LineReader::next() {
  for (;;) {
    if (const void* lf = std::memchr(buf_.get() + scanned_, '\n', end_ - scanned_)) {
      const auto at = static_cast<std::size_t>(static_cast<const char*>(lf) - buf_.get());
      co_return cut(at, 1);
    }
    scanned_ = end_;
    if (end_ - begin_ > cap_) {
      // No line feed within the cap: keep (at most) the head, drop the rest.
      if (!skipping_) head_ = keep_head_ ? std::string(buf_.get() + begin_, cap_) : std::string();
      skipping_ = true;
      begin_ = end_ = scanned_ = 0;
    }
    if (eof_) {
      if (begin_ < end_ || skipping_) co_return cut(end_, 0);
      co_return Next{Kind::end, {}};
    }
    trim();
    if (begin_ > 0) {
      std::memmove(buf_.get(), buf_.get() + begin_, end_ - begin_);
      end_ -= begin_;
      scanned_ -= begin_;
      begin_ = 0;
    }
    // At most cap_ bytes are unread here, so the new size is always larger: with a cap of 20000 it
    // goes 8192, 16384, 28192.
    if (end_ == size_) resize(std::min(size_ * 2, cap_ + kLineStart));
    auto [ec, n] = co_await pipe_.async_read_some(asio::buffer(buf_.get() + end_, size_ - end_),
                                                  asio::as_tuple(asio::use_awaitable));
    end_ += n;
    // The loop goes round once more, so bytes still in the buffer come out before `end`.
    if (ec) eof_ = true;
  }
}

}  // namespace corvella::assistant
