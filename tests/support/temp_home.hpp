#pragma once
// A private configuration folder for one test: XDG_CONFIG_HOME points into
// a fresh temporary folder, so the store file and the autostart entry land
// there; removed (and the variable restored) afterwards.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace corvella::testing {

class TempConfigHome {
 public:
  TempConfigHome() {
    char tmpl[] = "/tmp/corvella-config-XXXXXX";
    root_ = ::mkdtemp(tmpl);
    if (const char* old = std::getenv("XDG_CONFIG_HOME")) saved_ = old;
    ::setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
  }
  ~TempConfigHome() {
    if (saved_)
      ::setenv("XDG_CONFIG_HOME", saved_->c_str(), 1);
    else
      ::unsetenv("XDG_CONFIG_HOME");
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  TempConfigHome(const TempConfigHome&) = delete;
  TempConfigHome& operator=(const TempConfigHome&) = delete;

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path config_home() const { return root_ / "config"; }
  std::filesystem::path store() const { return root_ / "config" / "corvella" / "servers.toml"; }

  void write_store(const std::string& text) const {
    std::filesystem::create_directories(store().parent_path());
    std::ofstream(store(), std::ios::binary) << text;
  }

 private:
  std::filesystem::path root_;
  std::optional<std::string> saved_;
};

inline std::string read_text(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace corvella::testing
