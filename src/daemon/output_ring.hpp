#pragma once
// The output a session keeps for replay: the last `capacity` bytes of
// everything its shell printed, addressed by absolute byte position (the
// count of bytes since the shell started).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace corvella::daemon {

class OutputRing {
 public:
  explicit OutputRing(std::size_t capacity);

  void append(std::string_view bytes);
  // Total bytes ever appended.
  std::uint64_t position() const { return position_; }
  // The oldest position still held.
  std::uint64_t start() const { return position_ - held(); }
  std::size_t capacity() const { return buf_.size(); }

  // Appends the held bytes [from, position()) to `out`; `from` is raised to
  // start() when it lies before it.
  void copy_from(std::uint64_t from, std::string& out) const;

 private:
  std::size_t held() const {
    return position_ < buf_.size() ? static_cast<std::size_t>(position_) : buf_.size();
  }

  std::string buf_;
  std::uint64_t position_ = 0;
};

}  // namespace corvella::daemon
