/*
 * Builds JSON-lines chat logs from one seeded random generator, so the same build given the same
 * arguments produces the same bytes. Each session is put together in memory as a chain of records,
 * every one naming the uuid of the record before it, and is then written out as one file. Token
 * counts are added to the returned totals as the records are made, which gives a reader of the
 * tree known sums to be checked against. Adding, removing or moving a random draw changes
 * everything generated after it.
 */
#include "corpus.hpp"

#include <fmt/format.h>

#include <ctime>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace corvella::usage::bench {

namespace fs = std::filesystem;

namespace {

// These words go into JSON strings unescaped, so an entry must not hold a quote, a backslash or a
// control character.
constexpr const char* kWords[] = {
    "the",    "function", "returns", "value",  "error",  "file",     "test",    "should", "when",   "config",
    "build",  "module",   "import",  "string", "array",  "object",   "async",   "await",  "cache",  "server",
    "client", "request",  "handler", "path",   "update", "refactor", "compile", "branch", "commit", "review",
};
constexpr const char* kModels[] = {"claude-sonnet-4-5-20250929", "claude-opus-4-1-20250805",
                                   "claude-haiku-4-5-20251001"};
constexpr const char* kTools[] = {"Read", "Edit", "Bash", "Grep", "Write", "TodoWrite"};

class Gen {
 public:
  explicit Gen(std::uint64_t seed) : rng_(seed) {}
  // Gives 0 to n - 1 inclusive. n must be at least 1, as n - 1 would wrap around for 0.
  std::uint64_t below(std::uint64_t n) {
    return std::uniform_int_distribution<std::uint64_t>(0, n - 1)(rng_);
  }
  std::string hex(int n) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string s;
    for (int i = 0; i < n; ++i) s.push_back(kHex[below(16)]);
    return s;
  }
  // The fixed 4 and a stand where a random (version 4) UUID keeps its version and variant.
  std::string uuid() { return hex(8) + "-" + hex(4) + "-4" + hex(3) + "-a" + hex(3) + "-" + hex(12); }
  std::string base62(int n) {
    static constexpr char kChars[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    std::string s;
    for (int i = 0; i < n; ++i) s.push_back(kChars[below(62)]);
    return s;
  }
  // JSON-escaped prose of about `bytes` bytes, with line breaks, quotes
  // and a few non-ASCII characters the way code and chat text has them.
  std::string text(std::size_t bytes) {
    // Breaks and quotes are added as escape sequences, never as raw characters, so a record stays
    // on one line. The length counts escaped bytes and may pass the request by the last word and
    // its separator.
    std::string s;
    while (s.size() < bytes) {
      s += kWords[below(std::size(kWords))];
      const auto r = below(40);
      if (r == 0)
        s += "\\n";
      else if (r == 1)
        s += "\\\"x\\\"";
      else if (r == 2)
        s += " \xC3\xA9t\xC3\xA9";
      else if (r == 3)
        s += "\\tconst x = {a: 1};\\n";
      else
        s += ' ';
    }
    return s;
  }

 private:
  std::mt19937_64 rng_;
};

// Formats in UTC, whatever the machine's time zone: 1500 gives 1970-01-01T00:00:01.500Z.
std::string iso(std::int64_t ms) {
  const std::time_t secs = ms / 1000;
  std::tm tm{};
  gmtime_r(&secs, &tm);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, ms % 1000);
}

struct Session {
  std::string id, cwd, branch;
  std::string parent;
};

// Returns the leading fields without the opening brace, which the caller adds along with the rest
// of the record. The caller must also write uuid_out as the record's uuid and then store it in
// s.parent, or the chain breaks.
std::string head(Gen& g, const Session& s, std::string& uuid_out) {
  uuid_out = g.uuid();
  return fmt::format(
      R"("parentUuid":{},"isSidechain":false,"userType":"external","cwd":"{}","sessionId":"{}","version":"2.0.14","gitBranch":"{}")",
      s.parent.empty() ? "null" : "\"" + s.parent + "\"", s.cwd, s.id, s.branch);
}

}  // namespace

CorpusTotals write_claude_corpus(const fs::path& root, std::uint64_t target_bytes, std::int64_t now_ms) {
  Gen g(20250102);
  CorpusTotals t;
  const std::int64_t start = now_ms - 20 * 3'600'000LL;
  std::vector<std::string> projects;
  for (int p = 0; p < 24; ++p) projects.push_back(fmt::format("/home/dev/work/project-{}", p));

  std::string buf;
  // Checked only between sessions, so the last file is always whole and the total can pass the
  // target by about one session.
  while (t.bytes < target_bytes) {
    const auto& cwd = projects[g.below(projects.size())];
    Session s{g.uuid(), cwd, g.below(3) == 0 ? "main" : "feature/" + g.hex(6), ""};
    std::string slug = cwd;
    // "/home/dev/work/project-3" becomes "-home-dev-work-project-3".
    for (char& c : slug)
      if (c == '/') c = '-';
    const fs::path dir = root / "projects" / slug;
    fs::create_directories(dir);
    // Sessions of 0.2 to 2.2 MB.
    const std::uint64_t session_bytes = 200'000 + g.below(2'000'000);
    // Starts fall 20 to 5 hours before now. A long session could still run past the present, so
    // later stamps are held at one second before now; they may then repeat but never go backwards.
    std::int64_t ts = start + static_cast<std::int64_t>(g.below(15 * 3'600'000ULL));
    buf.clear();
    std::string uuid;
    while (buf.size() < session_bytes) {
      ts += 1000 + static_cast<std::int64_t>(g.below(20'000));
      if (ts > now_ms - 1000) ts = now_ms - 1000;
      // The user: a prompt or a tool result (often large).
      std::string line = "{" + head(g, s, uuid);
      if (g.below(4) == 0) {
        line += fmt::format(
            R"(,"type":"user","message":{{"role":"user","content":"{}"}},"uuid":"{}","timestamp":"{}"}})",
            g.text(100 + g.below(600)), uuid, iso(ts));
      } else {
        // One result in eight may reach about 30 kB, the others about 4.5 kB.
        const std::string content = g.text(500 + g.below(g.below(8) == 0 ? 30'000 : 4000));
        line += fmt::format(
            R"(,"type":"user","message":{{"role":"user","content":[{{"tool_use_id":"toolu_{}","type":"tool_result","content":"{}"}}]}},"uuid":"{}","timestamp":"{}","toolUseResult":{{"stdout":"{}","stderr":"","interrupted":false}}}})",
            g.base62(24), content, uuid, iso(ts), content.substr(0, content.size() / 2));
      }
      buf += line;
      buf += '\n';
      ++t.lines;
      s.parent = uuid;

      // The assistant: one message written as one to three lines (thinking,
      // text, tool call) that repeat its id, request id and usage.
      const std::string msg_id = "msg_01" + g.base62(22);
      const std::string req_id = "req_011C" + g.base62(20);
      // The first model gets 7 draws in 10 plus a third of the rest, about 80%; the other two get
      // about 10% each.
      const char* model = kModels[g.below(10) < 7 ? 0 : g.below(3)];
      // Drawn once, before the block loop, so all lines of a message carry equal counts. A reader
      // that adds up every line counts a three-line message three times.
      const std::uint64_t in = 1 + g.below(30), out = 20 + g.below(2000), cw = g.below(4000),
                          cr = 10'000 + g.below(150'000);
      const auto blocks = 1 + g.below(3);
      for (std::uint64_t b = 0; b < blocks; ++b) {
        ts += 200 + static_cast<std::int64_t>(g.below(3000));
        if (ts > now_ms - 1000) ts = now_ms - 1000;
        std::string content;
        // The last block is the tool call and those before it are text, so a one-block message is
        // a tool call alone.
        if (b + 1 < blocks) {
          content = fmt::format(R"([{{"type":"text","text":"{}"}}])", g.text(80 + g.below(1500)));
        } else {
          const char* tool = kTools[g.below(std::size(kTools))];
          content = fmt::format(
              R"([{{"type":"tool_use","id":"toolu_{}","name":"{}","input":{{"file_path":"{}/src/{}.ts","old_string":"{}","new_string":"{}"}}}}])",
              g.base62(24), tool, cwd, g.hex(6), g.text(40 + g.below(800)), g.text(40 + g.below(1600)));
        }
        line = "{" + head(g, s, uuid);
        // cw is passed twice: as the cache creation total and as its 5-minute part. With the
        // 1-hour part at 0, the two agree.
        line += fmt::format(
            R"(,"message":{{"id":"{}","type":"message","role":"assistant","model":"{}","content":{},"stop_reason":null,"stop_sequence":null,"usage":{{"input_tokens":{},"cache_creation_input_tokens":{},"cache_read_input_tokens":{},"cache_creation":{{"ephemeral_5m_input_tokens":{},"ephemeral_1h_input_tokens":0}},"output_tokens":{},"service_tier":"standard"}}}},"requestId":"{}","type":"assistant","uuid":"{}","timestamp":"{}"}})",
            msg_id, model, content, in, cw, cr, cw, out, req_id, uuid, iso(ts));
        buf += line;
        buf += '\n';
        ++t.lines;
        s.parent = uuid;
      }
      // Outside the block loop, so a message counts once however many lines it took.
      ++t.messages;
      t.input += in;
      t.output += out;
      t.cache_write += cw;
      t.cache_read += cr;

      // A summary counts as a line but not as a message, and leaves s.parent alone, so the next
      // prompt still follows the last assistant line.
      if (g.below(200) == 0) {
        buf += fmt::format(R"({{"type":"summary","summary":"{}","leafUuid":"{}"}})", g.text(60), uuid);
        buf += '\n';
        ++t.lines;
      }
    }
    std::ofstream(dir / (s.id + ".jsonl"), std::ios::binary) << buf;
    t.bytes += buf.size();
    ++t.files;
  }
  return t;
}

}  // namespace corvella::usage::bench
