/*
 * Fills a folder with made-up conversation stores in three layouts, so that a listing can be timed
 * over many files without their full size on disk. For each file a generator returns the opening
 * JSON lines; the writer stores them, stretches the file to a drawn size and backdates it. One
 * random sequence with a fixed seed feeds heads, sizes and ages, so an added or dropped draw
 * shifts the values after it.
 */
#include "conversations/store_home.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>

namespace corvella::bench {

namespace fs = std::filesystem;

namespace {

void write_file(const fs::path& path, const std::string& head, std::uint64_t size, std::int64_t mtime_s) {
  fs::create_directories(path.parent_path());
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    std::perror(path.c_str());
    std::exit(1);
  }
  if (::write(fd, head.data(), head.size()) != static_cast<ssize_t>(head.size())) std::exit(1);
  // The rest of the file is a hole: the listing must never need it.
  if (size > head.size() && ::ftruncate(fd, static_cast<off_t>(size)) != 0) std::exit(1);
  ::close(fd);
  // Sets the modification time and leaves the access time alone. It comes last because the write
  // and the truncate each stamp the file with the current time.
  timespec times[2] = {{0, UTIME_OMIT}, {mtime_s, 0}};
  ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

std::string claude_head(int i, std::mt19937& rng) {
  std::string out = "{\"type\":\"summary\",\"summary\":\"work item " + std::to_string(i) + "\"}\n";
  // The bound is drawn again at each check, giving 3 to 22 user lines: k = 2 passes even on a draw
  // of 0, k = 22 fails even on 19.
  for (int k = 0; k < 3 + static_cast<int>(rng() % 20); ++k)
    out += "{\"type\":\"user\",\"sessionId\":\"claude-" + std::to_string(100000 + i) +
           "\",\"cwd\":\"/home/dev/project" + std::to_string(i % 40) +
           "\",\"message\":{\"content\":\"please look at part " + std::to_string(k) + " of the build " +
           std::string(200, 'x') + "\"}}\n";
  return out;
}

std::string codex_head(int i) {
  return "{\"type\":\"session_meta\",\"payload\":{\"id\":\"codex-" + std::to_string(100000 + i) +
         "\",\"cwd\":\"/home/dev/service" + std::to_string(i % 30) + "\",\"source\":\"cli\"}}\n" +
         "{\"type\":\"event_msg\",\"payload\":{\"type\":\"user_message\",\"message\":\"fix test " +
         std::to_string(i) + "\"}}\n";
}

std::string gemini_head(int i) {
  return "{\"sessionId\":\"gemini-" + std::to_string(100000 + i) + "\",\"projectHash\":\"h" +
         std::to_string(i % 20) + "\"}\n{\"id\":\"m1\",\"type\":\"user\",\"content\":\"explain module " +
         std::to_string(i) + "\"}\n";
}

}  // namespace

void build_home(const fs::path& home) {
  if (fs::exists(home / ".ready")) return;
  std::printf("building the synthetic home in %s ...\n", home.c_str());
  std::mt19937 rng(42);
  const std::int64_t now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  auto size = [&] { return 200'000 + rng() % 1'000'000; };  // 0.2 to 1.2 MB each
  auto when = [&] { return now - static_cast<std::int64_t>(rng() % (90 * 86400)); };
  for (int i = 0; i < 2000; ++i)
    write_file(home / ".claude/projects" / ("-home-dev-project" + std::to_string(i % 40)) /
                   ("claude-" + std::to_string(100000 + i) + ".jsonl"),
               claude_head(i, rng), size(), when());
  // Month and day both follow i: i = 13 lands in 2/14, and the pairs repeat after 84 files.
  for (int i = 0; i < 2000; ++i)
    write_file(home / ".codex/sessions/2025" / std::to_string(1 + i % 12) / std::to_string(1 + i % 28) /
                   ("rollout-2025-x-codex-" + std::to_string(100000 + i) + ".jsonl"),
               codex_head(i), size(), when());
  for (int i = 0; i < 1000; ++i) {
    const fs::path project = home / ".gemini/tmp" / ("h" + std::to_string(i % 20));
    write_file(project / "chats" / ("session-" + std::to_string(i) + ".jsonl"), gemini_head(i), size(),
               when());
    // Has to follow write_file, which creates the project folder; an ofstream creates none.
    if (!fs::exists(project / ".project_root"))
      std::ofstream(project / ".project_root") << "/home/dev/g" << i % 20;
  }
  // Written last, so a build cut short is redone over the same paths. After changing a generator,
  // delete this marker or the old files stay in use.
  std::ofstream(home / ".ready") << "5000 files\n";
}


}  // namespace corvella::bench
