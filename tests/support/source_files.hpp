#pragma once
// The checkout's own files, one at a time, for the tests that hold a rule
// over the whole tree: a call made only in its known places, a pattern no
// file may hold.
//
// Every such test walks by this one function, so that a walk which finds
// nothing fails instead of passing: a rule checked over a moved or empty
// folder would hold of any tree.

#include "support/build_paths.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace corvella::testing {

struct SourceFile {
  std::filesystem::path path;  // where it is
  std::string rel;             // its path below the folder walked, names joined by '/'
  std::string text;            // its bytes
};

using SourceVisit = std::function<void(const SourceFile&)>;

// Calls `visit` with every regular file below `folder` whose extension, as
// path::extension gives it ("" for none), is one of `extensions`, in the
// order of their relative paths, so that what a test reports first is the
// same on every machine. Folders named in `skipped` are not entered, at any
// depth. A folder that is missing, or holds no such file, fails the running
// test, and so does a file that cannot be read.
inline void walk_sources(const std::filesystem::path& folder, const std::vector<std::string>& extensions,
                         const std::set<std::string>& skipped, const SourceVisit& visit) {
  namespace fs = std::filesystem;
  if (!fs::is_directory(folder)) {
    ADD_FAILURE() << "no folder to scan at " << folder;
    return;
  }
  std::vector<std::pair<std::string, fs::path>> files;
  for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
    if (it->is_directory() && skipped.contains(it->path().filename().string())) {
      it.disable_recursion_pending();
      continue;
    }
    if (!it->is_regular_file()) continue;
    const std::string ext = it->path().extension().string();
    if (std::find(extensions.begin(), extensions.end(), ext) == extensions.end()) continue;
    files.emplace_back(it->path().lexically_relative(folder).generic_string(), it->path());
  }
  if (files.empty()) {
    ADD_FAILURE() << "no file to scan below " << folder;
    return;
  }
  std::sort(files.begin(), files.end());
  for (auto& [rel, path] : files) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      ADD_FAILURE() << "cannot read " << path;
      continue;
    }
    visit(SourceFile{path, std::move(rel), {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()}});
  }
}

inline void walk_sources(const std::filesystem::path& folder, const std::vector<std::string>& extensions,
                         const SourceVisit& visit) {
  walk_sources(folder, extensions, {}, visit);
}

// walk_sources over the checkout's src/.
inline void walk_src(const std::vector<std::string>& extensions, const SourceVisit& visit) {
  walk_sources(source_dir() / "src", extensions, visit);
}

}  // namespace corvella::testing
