#pragma once
// Real git repositories in temporary folders. git's global configuration
// is kept private: HOME and XDG_CONFIG_HOME point at a fresh folder for the
// whole test program, and commits name a test author through the
// environment.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace corvella::git::testing {

namespace fs = std::filesystem;

inline fs::path make_dir(const char* tag) {
  std::string tmpl = std::string("/tmp/corvella-") + tag + "-XXXXXX";
  return fs::path(::mkdtemp(tmpl.data()));
}

class PrivateGitHome : public ::testing::Environment {
 public:
  void SetUp() override {
    home_ = make_dir("githome");
    ::setenv("HOME", home_.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home_ / "config").c_str(), 1);
    ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    ::setenv("GIT_AUTHOR_NAME", "Test", 1);
    ::setenv("GIT_AUTHOR_EMAIL", "test@example.invalid", 1);
    ::setenv("GIT_COMMITTER_NAME", "Test", 1);
    ::setenv("GIT_COMMITTER_EMAIL", "test@example.invalid", 1);
    // Server tests hand their repositories to the test accounts; the tests'
    // own git (as root) still works in them.
    std::ofstream(home_ / ".gitconfig") << "[safe]\n\tdirectory = *\n";
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(home_, ec);
  }

 private:
  fs::path home_;
};

inline std::string shell_quoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Runs a test-made shell line; its output.
inline std::string sh_out(const std::string& line) {
  std::string out;
  if (FILE* p = ::popen(line.c_str(), "r")) {
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

inline void write_file(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

inline std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A repository with one commit of README, in a folder of its own.
class Repo {
 public:
  explicit Repo(const std::string& name = "repo") {
    root_ = make_dir("gitrepo");
    dir_ = root_ / name;
    fs::create_directories(dir_);
    git("init -q -b main");
    write_file(dir_ / "README", "hello\n");
    git("add README");
    git("commit -q -m first");
  }
  ~Repo() {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  const fs::path& dir() const { return dir_; }
  const fs::path& root() const { return root_; }
  // git in the repository with a test-made argument line.
  std::string git(const std::string& args) const {
    return sh_out("git -C " + shell_quoted(dir_.string()) + " " + args + " 2>&1");
  }
  std::string line(const std::string& args) const {
    auto out = git(args);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
  }

 private:
  fs::path root_, dir_;
};

}  // namespace corvella::git::testing
