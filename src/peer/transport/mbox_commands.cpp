/*
 * Runs the mailbox script's commands on an SSH server and turns their outcomes into the texts the
 * window shows. They share run_on_channel, which sets the time limit and the output cap;
 * ssh_exec_channel adds the translation of errors, while mbox_put does its own to single out a
 * timeout. A verb needs the script in place, so mbox_command connects, installs, works off owed
 * removes and only then runs its command. For the verbs, an answer starting with OK is success and
 * other text is the reason for the failure.
 */
#include "peer/transport/mbox_commands.hpp"

#include "common/shell_quote.hpp"
#include "common/unicode.hpp"
#include "peer/errors.hpp"
#include "peer/transport/letters.hpp"
#include "peer/transport/mbox_script.hpp"
#include "ssh/dial.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <ranges>

namespace corvella::peer {

namespace {

// Bounds the answer that is kept, not the letter sent as input.
constexpr std::size_t kOutputCap = 65536;
// Compared with the SSH layer's error text, so it must stay equal to what exec_command reports at
// its deadline. If they differed, a slow put would be shown as a channel failure.
constexpr std::string_view kExecTimedOut = "timed out";
// A put's time grows by a minute for every whole step of this size.
constexpr std::size_t kPutStep = 8'388'608;

// The SSH layer's failures in the words the window shows.
std::string exec_failure(const std::string& error, std::chrono::seconds limit) {
  // The prefix picks the code and is cut off: "exec failed: denied" becomes execFail with
  // "denied". A text that matches nothing goes whole under "channel".
  static constexpr std::pair<std::string_view, std::string_view> kKinds[] = {
      {"open channel failed: ", "channel"}, {"exec failed: ", "execFail"}, {"send failed: ", "sendFail"}};
  for (const auto& [prefix, code] : kKinds)
    if (error.starts_with(prefix)) return peer_err(code, {std::string_view(error).substr(prefix.size())});
  if (error == kExecTimedOut)
    return peer_err("serverMbox", {"no answer within " + std::to_string(limit.count()) + " s"});
  return peer_err("channel", {error});
}

// The raw answer of the SSH layer: output as text, or its error text.
boost::asio::awaitable<std::expected<std::string, std::string>> run_on_channel(
    const ssh::SharedConnection& connection, std::string command, std::string input,
    std::chrono::seconds limit) {
  ssh::ExecOptions options;
  options.input = std::move(input);
  options.stop_at_eof = true;
  options.stdout_cap = kOutputCap;
  // Fixed before the command starts, so opening the channel, sending the input and waiting for the
  // answer share one limit.
  options.deadline = ssh::Clock::now() + limit;
  auto ran = co_await ssh::exec_command(connection, std::move(command), std::move(options));
  if (!ran) co_return std::unexpected(std::move(ran.error()));
  co_return common::decode_utf8_lossy(ran->out);
}

// The empty check is needed because all_of accepts an empty string.
bool link_of_letters_and_digits(std::string_view link) {
  return !link.empty() && std::all_of(link.begin(), link.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  });
}

}  // namespace

// "E E no box" with a newline becomes "no box". Trimming comes first, so a bare "E " is left as
// "E".
std::string mbox_reason(std::string_view output) {
  std::string_view s = common::trim_white_space(output);
  while (s.starts_with("E ")) s.remove_prefix(2);
  return std::string(s);
}

// `args` is split at blanks and each word quoted by itself, so "put g" reaches the script as two
// arguments and a double blank adds no empty one. A value that contains a blank cannot be passed
// this way.
std::string mbox_host_command(std::string_view link, std::string_view args) {
  // The host's line is read by its login shell on the server: each value
  // goes as one quoted word, so that none of it can run there.
  std::string cmd = "sh ~/.corvella/mbox.sh host ";
  cmd += common::posix_quote(link);
  for (const auto& word : std::views::split(args, ' ')) {
    if (word.empty()) continue;
    cmd += ' ';
    cmd += common::posix_quote(std::string_view(word.begin(), word.end()));
  }
  return cmd;
}

// Success means only that the command ran and its output came back; callers must look for OK
// themselves.
boost::asio::awaitable<std::expected<std::string, std::string>> ssh_exec_channel(
    const ssh::SharedConnection& connection, std::string command, std::string input,
    std::chrono::seconds limit) {
  auto ran = co_await run_on_channel(connection, std::move(command), std::move(input), limit);
  if (!ran) co_return std::unexpected(exec_failure(ran.error(), limit));
  co_return std::move(*ran);
}

// Whole division: 8,388,607 bytes give 120 s, 8,388,608 give 180 s and 20,000,000 give 240 s.
std::chrono::seconds mbox_put_limit(std::size_t letter_bytes) {
  return std::chrono::seconds(120 + 60 * (letter_bytes / kPutStep));
}

boost::asio::awaitable<std::expected<void, std::string>> mbox_put(const ssh::SharedConnection& connection,
                                                                  std::string put_command,
                                                                  const Letter& letter) {
  std::string text = letter_text(letter);
  // Worked out before the call, because the text is moved into it.
  const auto limit = mbox_put_limit(text.size());
  auto out = co_await run_on_channel(connection, std::move(put_command), std::move(text), limit);
  // A put past its limit may still land; the other side drops the repeat by its id.
  if (!out && out.error() == kExecTimedOut) co_return std::unexpected(peer_err("putSlow"));
  if (!out) co_return std::unexpected(exec_failure(out.error(), limit));
  if (out->size() >= 2 && out->starts_with("OK")) co_return std::expected<void, std::string>{};
  co_return std::unexpected(peer_err("mbox", {mbox_reason(*out)}));
}

boost::asio::awaitable<std::expected<void, std::string>> mbox_install(
    const ssh::SharedConnection& connection) {
  // Uploaded beside the old script and then moved over it, so a command starting meanwhile finds
  // the old or the new one, not a half-written file. The && chain prints OK only when every step
  // worked.
  auto out =
      co_await ssh_exec_channel(connection,
                                "sh -c 'mkdir -p ~/.corvella && cat > ~/.corvella/mbox.sh.new && mv -f "
                                "~/.corvella/mbox.sh.new ~/.corvella/mbox.sh && echo OK'",
                                std::string(mbox_script()), kMboxVerbLimit);
  if (!out) co_return std::unexpected(std::move(out.error()));
  // The whole answer must be OK here, not just its start; anything extra the server prints fails
  // the install and is shown as the reason.
  if (common::trim_white_space(*out) != "OK")
    co_return std::unexpected(peer_err("mboxInstall", {common::trim_white_space(*out)}));
  co_return std::expected<void, std::string>{};
}

// Call it after mbox_install, since the removes run the script. It reports nothing back, so a
// failure cannot stop the caller's own work.
boost::asio::awaitable<void> mbox_retry_cleanups(const ssh::SharedConnection& connection,
                                                 std::string server_id, std::shared_ptr<OwedCleanups> owed) {
  if (!owed) co_return;
  for (const auto& entry : owed->read()) {
    // A link id is letters and digits; anything else would reach the shell.
    if (entry.serverId != server_id || !link_of_letters_and_digits(entry.link)) continue;
    auto out =
        co_await ssh_exec_channel(connection, mbox_host_command(entry.link, "remove"), "", kMboxVerbLimit);
    // A failed remove stays owed for the next time.
    if (out && out->starts_with("OK")) owed->remove(server_id, entry.link);
  }
}

boost::asio::awaitable<std::expected<std::string, std::string>> mbox_command(const MailboxServers& servers,
                                                                             std::string server_id,
                                                                             std::string link,
                                                                             std::string args) {
  auto params = servers.reach.server_params(server_id);
  if (!params) co_return std::unexpected(std::move(params.error()));
  // A new connection each time: a pane's connection may be about to close.
  auto connection = co_await ssh::open_ssh_connection(*params, servers.reach.dial);
  if (!connection) co_return std::unexpected(std::move(connection.error()));
  // Repeated on each call, so the removes and the command below run the script this program
  // carries, whatever the server held before.
  auto installed = co_await mbox_install(*connection);
  if (!installed) co_return std::unexpected(std::move(installed.error()));
  co_await mbox_retry_cleanups(*connection, server_id, servers.owed);
  auto out = co_await ssh_exec_channel(*connection, mbox_host_command(link, args), "", kMboxVerbLimit);
  if (!out) co_return std::unexpected(std::move(out.error()));
  // The caller gets the output with its leading OK still in place.
  if (out->size() >= 2 && out->starts_with("OK")) co_return std::move(*out);
  co_return std::unexpected(peer_err("serverMbox", {mbox_reason(*out)}));
}

}  // namespace corvella::peer
