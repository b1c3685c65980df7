#pragma once
// The process-list facility over Linux's /proc: the image name is `comm`
// from `stat`, the start time field 22 of `stat` counted from `btime`.

#include "proctable/proc_source.hpp"

#include <memory>
#include <string_view>

namespace corvella::proctable {

class ProcFsSource final : public ProcSource {
 public:
  ProcFsSource();

  std::expected<std::vector<ProcEntry>, std::string> list() override;
  std::optional<std::vector<std::string>> command_line(const ProcInfo& p) override;
  std::optional<std::string> executable(const ProcInfo& p) override;
  std::optional<std::vector<std::string>> environment(const ProcInfo& p) override;
  std::optional<std::string> working_folder(const ProcInfo& p) override;

  // One `stat` line of `pid` as the list reads it (exposed for tests).
  std::optional<ProcEntry> parse_stat(std::uint32_t pid, std::string_view line) const;

 private:
  std::optional<std::uint64_t> start_time_of(std::uint32_t pid) const;
  bool still_same(const ProcInfo& p) const;

  std::uint64_t boot_time_ = 0;  // btime, read once (see the constructor)
  std::uint64_t ticks_per_second_ = 100;
};

std::shared_ptr<ProcSource> make_proc_fs_source();

// NUL-separated items (a final NUL ends the last item, it does not start
// another one), each decoded as UTF-8 with U+FFFD for what does not decode.
std::vector<std::string> split_nul_items(std::string_view bytes);

}  // namespace corvella::proctable
