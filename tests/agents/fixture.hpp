#pragma once
// A throw-away home folder for the agents' stores, with helpers that write
// conversation files and set their times.

#include "agents/opencode_cache.hpp"
#include "agents/reply_cache.hpp"
#include "agents/store_paths.hpp"
#include "support/temp_dir.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace corvella::agents::testing {

namespace fs = std::filesystem;

class TempHome {
 public:
  TempHome() {
    clear_conversation_path_cache();
    clear_reply_cache();
  }
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  const fs::path& path() const { return root_; }
  fs::path operator/(const fs::path& rel) const { return root_ / rel; }

  // Writes `content` at `rel`, creating folders; answers the full path.
  fs::path write(const fs::path& rel, std::string_view content) const {
    const fs::path full = root_ / rel;
    fs::create_directories(full.parent_path());
    std::ofstream(full, std::ios::binary | std::ios::trunc)
        .write(content.data(), std::streamsize(content.size()));
    return full;
  }

  static std::string read(const fs::path& full) {
    std::ifstream in(full, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  void append(const fs::path& rel, std::string_view content) const {
    std::ofstream(root_ / rel, std::ios::binary | std::ios::app)
        .write(content.data(), std::streamsize(content.size()));
  }

 private:
  corvella::testing::TempDir dir_{"corvella-agents"};
  fs::path root_ = dir_.path();
};

// Sets a file's modification time to `ms` after 1970 (negative: before).
inline void set_mtime_ms(const fs::path& file, long long ms) {
  timespec times[2];
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = static_cast<time_t>(ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000));
  times[1].tv_nsec = static_cast<long>((ms - static_cast<long long>(times[1].tv_sec) * 1000) * 1'000'000);
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0) << file;
}

}  // namespace corvella::agents::testing

namespace corvella::agents {
// Readable failures for outcomes.
inline void PrintTo(const OpencodeOutcome& o, std::ostream* os) {
  *os << (o.ok ? "success(" : "failure(") << ::testing::PrintToString(o.text.substr(0, 300)) << ")";
}
}  // namespace corvella::agents
