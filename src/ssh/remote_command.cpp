/*
 * Runs short commands and turns the raw bytes they print into text, either over a shared SSH
 * connection or as a local process. probe_exec picks the side from the server id and passes both
 * outputs through the same cap and decoding, so its caller cannot tell them apart. Failures travel
 * as text in std::unexpected, while run_remote_command hands the exit status back as data for its
 * caller to judge.
 */
#include "ssh/remote_command.hpp"

#include "common/blocking.hpp"
#include "common/file_error.hpp"
#include "common/unicode.hpp"


namespace corvella::ssh {

namespace asio = boost::asio;

// Works backwards, cutting off one line per round, so a long error output is only read from its
// tail. "denied\n\n" yields two blank lines first and then "denied".
std::string last_error_line(std::string_view err) {
  while (!err.empty()) {
    const std::size_t nl = err.rfind('\n');
    std::string_view line = nl == std::string_view::npos ? err : err.substr(nl + 1);
    const std::string_view trimmed = common::trim_white_space(line);
    if (!trimmed.empty()) return std::string(trimmed);
    // No newline left means the first line was blank too. Without this break, substr(0, npos)
    // would keep `err` unchanged and the loop would never end.
    if (nl == std::string_view::npos) break;
    err = err.substr(0, nl);
  }
  return {};
}

asio::awaitable<std::expected<RemoteCommandOutput, std::string>> run_remote_command(const SharedConnection& connection,
                                                                                   std::string command,
                                                                                   std::string input,
                                                                                   std::chrono::milliseconds limit) {
  ExecOptions options;
  options.input = std::move(input);
  // A command that reads to end-of-file would otherwise wait until the deadline, even when there
  // is no input.
  options.close_input = true;
  options.stdout_cap = kCheckOutputCap;
  options.stderr_cap = 16384;
  options.deadline = Clock::now() + limit;
  auto ran = co_await exec_command(connection, std::move(command), std::move(options));
  if (!ran) co_return std::unexpected(ran.error());
  co_return RemoteCommandOutput{.stdout_text = common::decode_utf8_lossy(ran->out),
                                .exit_status = ran->exit_status,
                                .stderr_line = last_error_line(common::decode_utf8_lossy(ran->err))};
}

// The cap counts bytes before decoding, so the text may come out longer than the cap where
// replacement characters stand in for single bytes.
std::string capped_output_text(std::string_view bytes) {
  return common::decode_utf8_lossy(bytes.substr(0, std::min(bytes.size(), kCheckOutputCap)));
}

platform::CaptureRequest local_check_command(std::string script, std::string_view /*shell*/,
                                             std::chrono::milliseconds limit) {
  platform::CaptureRequest request;
  request.program = "/bin/sh";
  request.args = {"-c", std::move(script)};
  request.limit = limit;
  request.out_keep = kCheckOutputCap;
  request.err_keep = 0;  // not looked at
  return request;
}

asio::awaitable<std::expected<std::string, std::string>> probe_exec(const ServerReach& reach,
                                                                    std::optional<std::string> server_id,
                                                                    std::string script, std::string shell,
                                                                    ProbeLimits limits) {
  if (server_id && !server_id->empty()) {
    const auto deadline = Clock::now() + limits.server;
    auto out = co_await server_exec(reach, std::move(*server_id), std::move(script),
                                      ServerExecOptions{.deadline = deadline});
    if (!out) co_return std::unexpected(server_call_failure(std::move(out.error()), deadline));
    co_return capped_output_text(*out);
  }
  auto request = local_check_command(std::move(script), shell, limits.local);
  // The job owns its request, so it needs none of this function's locals while it runs.
  auto job = [request = std::move(request)] { return platform::run_captured(request); };
  auto ran = co_await common::run_blocking(reach.blocking, std::move(job));
  // Two layers can fail: the outer one with a text from run_blocking, the inner one with an error
  // code from the run itself.
  if (!ran) co_return std::unexpected("cannot run the check: " + ran.error());
  if (!*ran) co_return std::unexpected("cannot run the check: " + common::os_error(ran->error()));
  // Only this end counts as an error; after any other, the script's output is the answer.
  if ((*ran)->end == platform::CapturedRun::End::timed_out)
    co_return std::unexpected(std::string("the check did not finish in time"));
  co_return capped_output_text((*ran)->out);
}

}  // namespace corvella::ssh
