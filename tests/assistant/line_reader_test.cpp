// Cutting a pipe into lines: what comes out for what went in, with a cap
// small enough to cross.

#include "assistant/line_reader.hpp"

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

namespace corvella::assistant {
namespace {

namespace asio = boost::asio;

// Every answer of a reader over `input` written into a real pipe (by a
// thread of its own, so a long input never waits on a full pipe), with
// `trim` called after each line; overlong lines read as "<overlong:" their
// kept text ">".
std::vector<std::string> lines_of(const std::string& input, std::size_t cap, bool keep_head) {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  std::thread writer([&, fd = fds[1]] {
    for (std::size_t off = 0; off < input.size();) {
      const auto n = ::write(fd, input.data() + off, input.size() - off);
      if (n <= 0) break;
      off += static_cast<std::size_t>(n);
    }
    ::close(fd);
  });
  asio::io_context io;
  asio::posix::stream_descriptor pipe(io, fds[0]);
  auto done = asio::co_spawn(
      io,
      [&]() -> asio::awaitable<std::vector<std::string>> {
        LineReader reader(pipe, cap, keep_head);
        std::vector<std::string> out;
        for (;;) {
          const auto next = co_await reader.next();
          if (next.kind == LineReader::Kind::end) break;
          out.push_back(next.kind == LineReader::Kind::line ? std::string(next.text)
                                                            : "<overlong:" + std::string(next.text) + ">");
          reader.trim();
        }
        co_return out;
      },
      asio::use_future);
  io.run();
  writer.join();
  return done.get();
}

TEST(LineReader, Cases) {
  const std::string long_line(20000, 'a');
  struct Case {
    const char* name;
    std::string input;
    std::size_t cap;
    bool keep_head;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"line ends", "one\r\ntwo\r\r\n\nlast", 1 << 20, false, {"one", "two\r", "", "last"}},
      {"nothing", "", 1 << 20, false, {}},
      {"a long line then short ones in the same write",
       long_line + "\nshort\ntail",
       1 << 20,
       false,
       {long_line, "short", "tail"}},
      {"a long line after a short one, growing the buffer past what was read",
       "short\n" + long_line + "\r\nend",
       1 << 20,
       false,
       {"short", long_line, "end"}},
      {"over the cap: skipped, the next line whole",
       long_line + "\nnext\n",
       10000,
       false,
       {"<overlong:>", "next"}},
      {"over the cap at the end", "ok\n" + long_line, 10000, false, {"ok", "<overlong:>"}},
      {"over the cap, head kept",
       long_line + "\nnext\n",
       4096,
       true,
       {"<overlong:" + std::string(4096, 'a') + ">", "next"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(lines_of(c.input, c.cap, c.keep_head), c.want);
  }
}

}  // namespace
}  // namespace corvella::assistant
