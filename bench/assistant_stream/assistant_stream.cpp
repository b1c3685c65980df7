// Throughput of a chat's output road: stream-JSON lines through a real
// pipe into the chat's line reader, parsed into items and written as event
// payloads, beside `jq -c .` on the same bytes in the same run.
//
// Generates about 200 MB of stream-JSON (text deltas, whole messages, tool
// calls and results, turn results) in a temporary folder, then measures,
// each in a process of its own fed by `cat` through a pipe (wall time,
// peak memory from wait4):
//   ours  this program in its --read mode (the reader, the parser and the
//         event payloads, every payload serialized and dropped)
//   jq    `jq -c .` of the same bytes to /dev/null
// and prints MB/s of both and their ratio (aim: ours at least 3x jq). Then
// the peak memory of reading one 10 MiB delta line, against a run over a
// few short lines (aim: the difference under 4x the line).
//
// Usage: assistant_stream [--mb N] [--keep]

#include "assistant/line_reader.hpp"
#include "assistant/stream.hpp"
#include "common/json.hpp"
#include "common/unicode.hpp"

#include <fmt/format.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/json/serialize.hpp>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
namespace asio = boost::asio;
using namespace corvella;
using Clock = std::chrono::steady_clock;

namespace {

// Reads standard input as a chat's output; answers the payload bytes made.
std::size_t read_mode() {
  asio::io_context io;
  std::size_t bytes = 0, events = 0;
  asio::posix::stream_descriptor in(io, ::dup(0));
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        assistant::LineReader reader(in, 32u << 20, false);
        double total = 0;
        for (;;) {
          const auto next = co_await reader.next();
          if (next.kind == assistant::LineReader::Kind::end) break;
          if (next.kind != assistant::LineReader::Kind::line || !common::is_valid_utf8(next.text)) continue;
          auto items = assistant::parse_assistant_stream(total, next.text);
          reader.trim();
          for (auto& item : items) {
            // Serialized as the window's event sink does.
            bytes += json::to_string(assistant::assistant_event_json("chat-bench", std::move(item))).size();
            ++events;
          }
        }
      },
      asio::detached);
  io.run();
  std::fprintf(stderr, "%zu events, %zu payload bytes\n", events, bytes);
  return bytes;
}

std::string escape(const std::string& s) {
  return boost::json::serialize(boost::json::value(s));
}

// About `want` bytes of chat turns.
void generate(const fs::path& file, std::size_t want) {
  std::ofstream out(file, std::ios::binary);
  std::size_t written = 0;
  const std::string words = "The build passed on both servers; 한국어 텍스트 and 日本語 too. ";
  for (int turn = 0; written < want; ++turn) {
    std::string lines;
    lines +=
        R"({"type":"system","subtype":"init","session_id":"0f8e2d4c-1b3a-4c5d-9e8f-a1b2c3d4e5f6","model":"bench","mcp_servers":[{"name":"corvella","status":"connected"}],"tools":["mcp__corvella__list_tabs"]})"
        "\n";
    for (int d = 0; d < 40; ++d)
      lines +=
          R"({"type":"stream_event","event":{"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":)" +
          escape(words.substr(0, 20 + (d * 7) % 60)) + "}}}\n";
    lines +=
        R"({"type":"assistant","message":{"id":"msg","role":"assistant","content":[{"type":"text","text":)" +
        escape(words + words + words) + R"(},{"type":"tool_use","id":"toolu_)" + std::to_string(turn) +
        R"(","name":"mcp__corvella__list_tabs","input":{"filter":"all","limit":20}}]}})"
        "\n";
    lines +=
        R"({"type":"user","message":{"role":"user","content":[{"type":"tool_result","tool_use_id":"toolu_)" +
        std::to_string(turn) + R"(","content":[{"type":"text","text":)" + escape(words + words) + "}]}]}}\n";
    lines +=
        R"({"type":"result","subtype":"success","is_error":false,"total_cost_usd":)" +
        std::to_string(0.01 * turn) +
        R"(,"session_id":"0f8e2d4c-1b3a-4c5d-9e8f-a1b2c3d4e5f6","result":"done","usage":{"input_tokens":120,"cache_read_input_tokens":4000,"cache_creation_input_tokens":30,"output_tokens":512}})"
        "\n";
    out << lines;
    written += lines.size();
  }
}

struct Run {
  int status = -1;
  double seconds = 0;
  long peak_kb = 0;
};

// `sh -c "cat FILE | CMD"`, its output dropped.
Run run_piped(const fs::path& file, const std::string& cmd) {
  const std::string line = "cat '" + file.string() + "' | " + cmd + " > /dev/null";
  Run r;
  const auto t0 = Clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::execl("/bin/sh", "sh", "-c", line.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  r.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  r.status = status;
  r.peak_kb = usage.ru_maxrss;
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t mb = 200;
  bool keep = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--read") == 0) return read_mode() > 0 ? 0 : 1;
    if (std::strcmp(argv[i], "--mb") == 0 && i + 1 < argc) mb = std::strtoul(argv[++i], nullptr, 10);
    if (std::strcmp(argv[i], "--keep") == 0) keep = true;
  }
  const std::string self = fs::canonical("/proc/self/exe").string();
  char tmpl[] = "/tmp/assistant-stream-XXXXXX";
  const fs::path dir = ::mkdtemp(tmpl);
  const fs::path stream = dir / "stream.jsonl";
  generate(stream, mb << 20);
  const double size_mb = static_cast<double>(fs::file_size(stream)) / (1 << 20);
  run_piped(stream, "cat");  // the page cache warm for both

  const Run ours = run_piped(stream, "'" + self + "' --read");
  const Run jq = run_piped(stream, "jq -c .");
  fmt::print("stream: {:.0f} MB\n", size_mb);
  fmt::print("ours: {:.2f} s, {:.0f} MB/s, peak {} MB\n", ours.seconds, size_mb / ours.seconds,
             ours.peak_kb / 1024);
  if (jq.status == 0) {
    fmt::print("jq -c: {:.2f} s, {:.0f} MB/s, peak {} MB\n", jq.seconds, size_mb / jq.seconds,
               jq.peak_kb / 1024);
    fmt::print("ours / jq: {:.1f}x (aim: at least 3x)\n", jq.seconds / ours.seconds);
  } else {
    fmt::print("jq did not run (status {}); install it with scripts/bootstrap --bench\n", jq.status);
  }

  // One 10 MiB delta line against a few short lines.
  const fs::path small = dir / "small.jsonl";
  const fs::path big = dir / "big.jsonl";
  generate(small, 4096);
  {
    std::ofstream out(big, std::ios::binary);
    out << R"({"type":"stream_event","event":{"type":"content_block_delta","delta":{"type":"text_delta","text":")"
        << std::string(10u << 20, 'x') << "\"}}}\n";
  }
  const Run base = run_piped(small, "'" + self + "' --read");
  const Run line = run_piped(big, "'" + self + "' --read");
  const double extra_mb = static_cast<double>(line.peak_kb - base.peak_kb) / 1024;
  fmt::print("10 MiB line: peak {} MB, {:.1f} MB above the short lines: {:.1f}x the line (aim: under 4x)\n",
             line.peak_kb / 1024, extra_mb, extra_mb / 10);
  if (keep)
    fmt::print("kept {}\n", dir.string());
  else
    fs::remove_all(dir);
  return 0;
}
