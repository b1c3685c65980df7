#pragma once
// The lines a file holds so far, for reading a log that another process is
// still appending to (a fake agent's JSON lines, a fake tool's `>>` log, a
// server's record of requests). A writer's line may reach the file in more
// than one write, and a reader can come between them: it would see the
// start of a line without its end. Only lines up to the last newline are
// read; an unfinished last line is left for a later read, which finds it
// whole.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace corvella::testing {

// Every finished line of `file` in order, without its newline; empty lines
// included. None while the file is missing.
inline std::vector<std::string> complete_lines(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::vector<std::string> lines;
  for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(text.substr(start, end - start));
  return lines;
}

}  // namespace corvella::testing
