// Fuzzes the ssh_config reader: the input is a main file, and up to 33 more
// files it may include (eight of them in one folder, enough for a fan-out
// of files that all include the folder, and 24 in another, enough for a tree
// two files wide and twelve deep), cut from the input at NUL bytes. Every
// host must have a name and an address, a port other than 0, and notes that
// name a file of the fixture and a line inside it, each note once (its own
// and the blocks it names, within their bound); a refused
// config lists no host and names a file of the fixture.
//
// Built with clang's libFuzzer; the reader is kept free of <expected> so
// that this compiler can build it against the system's C++ library.

#include "ssh/ssh_config.hpp"

#include <cstdint>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace fs = std::filesystem;
using corvella::ssh::read_ssh_config;
using corvella::ssh::SshConfigFiles;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  std::map<fs::path, std::string> files;
  const fs::path home = "/home/u";
  static const std::vector<std::string> names = [] {
    std::vector<std::string> out = {"/home/u/.ssh/config",   "/home/u/.ssh/a",        "/home/u/.ssh/conf.d/b",
                                    "/home/u/.ssh/conf.d/c", "/home/u/.ssh/conf.d/d", "/home/u/.ssh/conf.d/e",
                                    "/home/u/.ssh/conf.d/f", "/home/u/.ssh/conf.d/g", "/home/u/.ssh/conf.d/h",
                                    "/home/u/.ssh/conf.d/i"};
    for (int i = 1; i <= 24; ++i)
      out.push_back("/home/u/.ssh/t/" + std::string(i < 10 ? "0" : "") + std::to_string(i));
    return out;
  }();
  std::size_t pos = 0;
  for (const auto& name : names) {
    if (pos > input.size()) break;
    std::size_t end = input.find('\0', pos);
    if (end == std::string::npos) end = input.size();
    files[name] = input.substr(pos, end - pos);
    pos = end + 1;
  }
  SshConfigFiles fs_ops;
  fs_ops.read_text = [&](const fs::path& p) -> std::optional<std::string> {
    auto it = files.find(p.lexically_normal());
    if (it == files.end()) return std::nullopt;
    return it->second;
  };
  fs_ops.list_files = [&](const fs::path& folder) {
    std::vector<fs::path> out;
    for (const auto& [p, text] : files)
      if (p.parent_path() == folder.lexically_normal()) out.push_back(p);
    return out;
  };
  const auto read = read_ssh_config(names[0], files[names[0]], home, fs_ops);
  if (!read.refusal.empty()) {
    bool named = false;
    for (const auto& name : names) named = named || read.refusal.find(name) != std::string::npos;
    if (!named || !read.hosts.empty()) std::abort();
  }
  const auto check_note = [&](const corvella::ssh::SshConfigNote& n) {
    auto it = files.find(n.file);
    if (it == files.end() || n.line == 0) std::abort();
    std::size_t lines = 1;
    for (char c : it->second) lines += c == '\n';
    if (n.line > lines) std::abort();
  };
  for (const auto& b : read.blocks) check_note(b);
  for (const auto& h : read.hosts) {
    if (h.alias.empty() || h.host.empty() || h.port == 0) std::abort();
    std::set<std::tuple<std::string, std::string, std::string, std::uint32_t>> seen;
    for (const auto& n : h.notes) {
      if (!seen.emplace(n.kind, n.detail, n.file, n.line).second) std::abort();
      check_note(n);
    }
    // The blocks a host names: each once, in the order read, and no more than the bound.
    if (h.blocks.size() > corvella::ssh::kHostNamedBlocks) std::abort();
    if (h.more_blocks != 0 && h.blocks.size() != corvella::ssh::kHostNamedBlocks) std::abort();
    for (std::size_t i = 0; i < h.blocks.size(); ++i) {
      if (h.blocks[i] >= read.blocks.size() || (i && h.blocks[i] <= h.blocks[i - 1])) std::abort();
      const auto& n = read.blocks[h.blocks[i]];
      if (!seen.emplace(n.kind, n.detail, n.file, n.line).second) std::abort();
    }
    if (h.blocks.size() + h.more_blocks > read.blocks.size()) std::abort();
  }
  return 0;
}
