#include "common/set_aside.hpp"

#include "common/file_error.hpp"

#include <mutex>

namespace corvella::common {

namespace {

struct Noted {
  std::mutex mu;
  std::vector<std::string> files;
  std::function<void()> listener;
};

Noted& noted() {
  static Noted n;
  return n;
}

}  // namespace

std::expected<std::filesystem::path, std::string> set_aside(const std::filesystem::path& file) {
  std::filesystem::path bad = file;
  bad += ".bad";
  std::error_code ec;
  std::filesystem::rename(file, bad, ec);
  if (ec) return std::unexpected(file_error("replace", bad, ec.value()));
  std::function<void()> listener;
  {
    auto& n = noted();
    std::lock_guard lock(n.mu);
    n.files.push_back(bad.string());
    listener = n.listener;
  }
  if (listener) listener();
  return bad;
}

std::vector<std::string> take_set_aside() {
  auto& n = noted();
  std::lock_guard lock(n.mu);
  return std::exchange(n.files, {});
}

void on_set_aside(std::function<void()> listener) {
  auto& n = noted();
  std::lock_guard lock(n.mu);
  n.listener = std::move(listener);
}

}  // namespace corvella::common
