#include "git/local_run.hpp"

#include "common/unicode.hpp"

#include <fmt/format.h>

#include <cstring>

namespace corvella::git {

namespace {

constexpr std::size_t kOutHead = 262144;
constexpr std::size_t kErrTail = 4000;
constexpr std::size_t kRunTail = 6000;

bool is_continuation(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

}  // namespace

platform::CaptureRequest run_git(const std::filesystem::path& cwd) {
  platform::CaptureRequest r;
  // Looked up here because the spawn takes a path; when git is missing the
  // bare name fails to start with the system's own reason.
  r.program = platform::find_on_path("git").value_or("git");
  r.args = {"-c", "core.quotepath=off"};
  r.cwd = cwd;
  r.err_keep = SIZE_MAX;
  return r;
}

std::expected<LocalRun, std::string> run_local_capped(platform::CaptureRequest command,
                                                      std::optional<std::chrono::milliseconds> limit) {
  command.limit = limit;
  auto ran = platform::run_captured(command);
  if (!ran) return std::unexpected(fmt::format("cannot run it: {}", std::strerror(ran.error())));
  LocalRun r;
  switch (ran->end) {
    case platform::CapturedRun::End::timed_out:
      r.timed_out = true;
      return r;
    case platform::CapturedRun::End::signalled:
      r.code = 128 + ran->code;
      break;
    case platform::CapturedRun::End::exited:
      r.code = ran->code;
      break;
  }
  r.out = std::move(ran->out);
  r.err = std::move(ran->err);
  return r;
}

std::string_view tail_at_char_boundary(std::string_view text, std::size_t n) {
  if (text.size() <= n) return text;
  std::size_t start = text.size() - n;
  while (start < text.size() && is_continuation(text[start])) ++start;
  return text.substr(start);
}

std::string_view head_at_char_boundary(std::string_view text, std::size_t n) {
  if (text.size() <= n) return text;
  std::size_t cut = n;
  while (cut > 0 && is_continuation(text[cut])) --cut;
  return text.substr(0, cut);
}

std::expected<FanoutResult, std::string> fanout_git_local(
    const std::filesystem::path& cwd, const std::vector<std::string>& args,
    const std::vector<std::pair<std::string, std::string>>& env, std::chrono::milliseconds limit) {
  auto command = run_git(cwd);
  command.args.insert(command.args.end(), args.begin(), args.end());
  for (const auto& [name, value] : env) command.env.push_back(name + "=" + value);
  // One byte past the head is kept: it tells whether the cut splits a character.
  command.out_keep = kOutHead + 1;
  // And one byte before the tail, for the same reason at its start.
  command.err_keep = kErrTail + 1;
  command.err_tail = true;
  auto ran = run_local_capped(std::move(command), limit);
  if (!ran) return std::unexpected(ran.error());
  FanoutResult r;
  r.code = ran->code;
  r.timed_out = ran->timed_out;
  r.out = common::decode_utf8_lossy(head_at_char_boundary(ran->out, kOutHead));
  r.err = common::decode_utf8_lossy(tail_at_char_boundary(ran->err, kErrTail));
  return r;
}

std::expected<FanoutResult, std::string> fanout_run_local(const std::filesystem::path& cwd,
                                                          const std::string& line,
                                                          std::chrono::milliseconds limit) {
  platform::CaptureRequest command;
  command.program = "/bin/sh";
  command.args = {"-c", line};
  command.cwd = cwd;
  // Only the last 6000 bytes of output-then-errors are answered, so the
  // last 6000 of each stream (and the byte before, which tells whether the
  // cut splits a character) are all that can reach it.
  command.out_keep = command.err_keep = kRunTail + 1;
  command.out_tail = command.err_tail = true;
  auto ran = run_local_capped(std::move(command), limit);
  if (!ran) return std::unexpected(ran.error());
  FanoutResult r;
  r.code = ran->code;
  r.timed_out = ran->timed_out;
  std::string both = std::move(ran->out);
  if (!ran->err.empty()) both.append("\n").append(ran->err);
  r.out = common::decode_utf8_lossy(tail_at_char_boundary(both, kRunTail));
  return r;
}

}  // namespace corvella::git
