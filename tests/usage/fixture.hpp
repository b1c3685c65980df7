/*
 * Gives a test a home folder of its own on disk and the means to fill it. TempHome creates the
 * folder and clears the environment variables that would lead the scan elsewhere; its destructor
 * deletes the folder and puts the variables back. The environment belongs to the whole process, so
 * two of these must not overlap in time.
 */
#pragma once
// A temporary home folder with agent logs, for the scan tests.

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace corvella::usage::testing {

namespace fs = std::filesystem;

class TempHome {
 public:
  TempHome() {
    std::string tmpl = (fs::temp_directory_path() / "usage-home-XXXXXX").string();
    // mkdtemp writes the final name over the X characters, so it needs a writable buffer.
    root_ = mkdtemp(tmpl.data());
    // The scan honours these; a test sets the ones it wants.
    for (const char* name : {"CLAUDE_CONFIG_DIR", "CODEX_HOME", "XDG_DATA_HOME"}) {
      // The value is copied before unsetenv, and an unset variable is kept apart from an empty one
      // so that the destructor can restore either.
      if (const char* v = std::getenv(name))
        saved_.push_back({name, std::string(v)});
      else
        saved_.push_back({name, std::nullopt});
      unsetenv(name);
    }
  }
  ~TempHome() {
    std::error_code ec;
    // The overload with an error code reports a failure there instead of throwing out of the
    // destructor.
    fs::remove_all(root_, ec);
    for (const auto& [name, value] : saved_) {
      if (value)
        setenv(name.c_str(), value->c_str(), 1);
      else
        unsetenv(name.c_str());
    }
  }
  // A copy would delete the folder and restore the variables a second time.
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  const fs::path& path() const { return root_; }

  // Writes (replaces) a file below the home, making its folders.
  fs::path write(const fs::path& rel, const std::string& text) const {
    const fs::path p = root_ / rel;
    fs::create_directories(p.parent_path());
    // The temporary stream closes at the end of the statement, so the text is in the file before
    // the path is returned.
    std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
    return p;
  }
  // Unlike write, this makes no folders; the parent must exist.
  fs::path append(const fs::path& rel, const std::string& text) const {
    const fs::path p = root_ / rel;
    std::ofstream(p, std::ios::binary | std::ios::app) << text;
    return p;
  }
  void mkdir(const fs::path& rel) const { fs::create_directories(root_ / rel); }

 private:
  fs::path root_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Sets a file's last-write time (milliseconds since the epoch).
inline void set_mtime(const fs::path& p, std::int64_t ms) {
  // Entry 0 is the access time and entry 1 the modification time; both get the same value. For
  // 1500 ms that is 1 s and 500,000,000 ns. ms must not be negative.
  timespec times[2];
  times[0].tv_sec = times[1].tv_sec = ms / 1000;
  times[0].tv_nsec = times[1].tv_nsec = (ms % 1000) * 1'000'000;
  utimensat(AT_FDCWD, p.c_str(), times, 0);
}

// One Claude assistant line with a usage block.
inline std::string claude_line(std::int64_t ts_ms, std::uint64_t input, const std::string& id = "",
                               const std::string& cwd = "/w/app",
                               const std::string& model = "claude-sonnet-4-5") {
  // The output is fixed at 1 token. An empty id also empties the request id, so that the line
  // carries nothing to tell duplicates by.
  return fmt::format(
      R"({{"parentUuid":null,"cwd":"{}","sessionId":"s","type":"assistant","timestamp":{},"requestId":"{}",)"
      R"("message":{{"id":"{}","model":"{}","role":"assistant","content":[{{"type":"text","text":"ok"}}],)"
      R"("usage":{{"input_tokens":{},"output_tokens":1}}}}}})"
      "\n",
      cwd, ts_ms, id.empty() ? "" : "req_" + id, id, model, input);
}

}  // namespace corvella::usage::testing
