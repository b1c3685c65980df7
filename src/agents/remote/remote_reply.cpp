/*
 * Finds the reply to a prompt in a conversation stored on a server. read_remote_reply takes a
 * known path and goes through the shared reply cache, which may spare the read or shorten it;
 * read_remote_transcript looks the file up by agent and id and does without that cache. File reads
 * end at the size one STAT gave, so text added meanwhile is left for the next call.
 * pane_remote_transcript runs the second on a live connection and carries its result through JSON
 * and back.
 */
#include "agents/remote/remote_reply.hpp"

#include "agents/opencode_export.hpp"
#include "agents/reply_cache.hpp"
#include "agents/reply_rules.hpp"
#include "agents/remote/remote_lookup.hpp"
#include "agents/remote/remote_opencode.hpp"
#include "agents/remote/remote_store.hpp"
#include "agents/since_prompt.hpp"
#include "ssh/live_connections.hpp"

namespace corvella::agents::remote {

namespace asio = boost::asio;

namespace {

ReplyStamp stamp_of(const ssh::sftp::Attrs& attrs) {
  if (!attrs.mtime) return std::nullopt;
  return std::uint64_t(*attrs.mtime);
}

// The awaitable twin of reply_tail_search: growing tail windows until the
// key is found, a Missing entry remembered when it never is.
asio::awaitable<RemoteReply> remote_tail_search(const ssh::RemoteScan& scan, ssh::SftpFile& file,
                                                const std::string& cache_path, const std::string& key,
                                                std::uint64_t size, ReplyStamp stamp) {
  for (const std::uint64_t window : REPLY_TAIL_STEPS) {
    // With 1000 bytes, a window of 300 starts at 700 and one of 4000 at 0. Each step reads its
    // whole window again, not only the part in front of the last one.
    const std::uint64_t start = window <= size ? size - window : 0;
    const std::string bytes = co_await read_range(scan, file, start, size);
    if (auto answer = reply_from_tail(cache_path, key, size, stamp, start, bytes)) co_return std::move(answer->reply);
    // This window already reached the start of the file, so a larger one would read the same
    // bytes.
    if (window >= size) break;
  }
  // Reached only when no window gave an answer; the size and stamp kept with the entry say which
  // state of the file that was true for.
  reply_cache_put(cache_path, key, ReplyMissing{stamp, size});
  co_return std::nullopt;
}

std::string not_found_text(const std::optional<std::string>& prompt) {
  return std::string(prompt ? kPromptNotFound : kNoPromptYet);
}

asio::awaitable<RemoteReply> opencode_transcript(const ssh::RemoteScan& scan, std::string id,
                                                 const std::optional<std::string>& prompt) {
  const OpencodeOutcome exported = co_await remote_opencode_export(scan, std::move(id));
  if (!exported.ok) co_return std::unexpected(exported.text);
  auto found = reply_after_prompt_text(exported.text, prompt);
  if (!found) co_return std::unexpected(not_found_text(prompt));
  co_return std::move(found->reply);
}

}  // namespace

asio::awaitable<RemoteReply> read_remote_reply(const ssh::RemoteScan& scan, std::string server_id, std::string path,
                                               std::string key) {
  const std::string home = co_await ssh::resolve_remote_home(scan);
  if (!remote_path_allowed(home, path)) co_return std::unexpected(std::string(kOutsideStores));
  // Needed even for a cached reply, as size and time go into the plan. A cached answer thus costs
  // this request but no open.
  auto attrs = co_await scan.sftp->stat(path, scan.deadline);
  if (!attrs) co_return std::unexpected("stat " + path + ": " + attrs.error().text);
  const std::uint64_t size = attrs->size.value_or(0);
  const ReplyStamp stamp = stamp_of(*attrs);
  // The server id keeps equal paths on two servers apart in the cache.
  const std::string cache_path = "ssh:" + server_id + ":" + path;

  const ReplyPlan plan = reply_cache_plan(cache_path, key, size, stamp);
  if (const auto* cached = std::get_if<PlanCached>(&plan)) co_return cached->reply;
  auto file = co_await open_checked(scan, path, *attrs);
  if (!file) co_return std::unexpected(std::move(file.error()));
  // Only the bytes from the offset on are read here. If they yield no answer, the tail search
  // below runs on the same open file.
  if (const auto* from = std::get_if<PlanReadFrom>(&plan)) {
    const std::string bytes = co_await read_range(scan, **file, from->offset, size);
    if (auto answer = reply_from_appended_text(cache_path, key, size, stamp, from->offset, bytes))
      co_return std::move(answer->reply);
  }
  co_return co_await remote_tail_search(scan, **file, cache_path, key, size, stamp);
}

asio::awaitable<RemoteReply> read_remote_transcript(const ssh::RemoteScan& scan, std::string agent,
                                                    std::string conversation_id, std::string cwd,
                                                    std::optional<std::string> prompt) {
  if (agent == "opencode") co_return co_await opencode_transcript(scan, std::move(conversation_id), prompt);
  auto path = co_await find_remote_conversation_file(scan, std::move(agent), conversation_id, std::move(cwd));
  if (!path)
    co_return std::unexpected("its conversation (" + conversation_id + ") has no transcript on the server yet");
  auto attrs = co_await scan.sftp->stat(*path, scan.deadline);
  if (!attrs) co_return std::unexpected("stat " + *path + ": " + attrs.error().text);
  auto file = co_await open_checked(scan, *path, *attrs);
  if (!file) co_return std::unexpected(std::move(file.error()));
  const std::uint64_t size = attrs->size.value_or(0);
  for (const std::uint64_t window : REPLY_TAIL_STEPS) {
    const std::uint64_t start = window <= size ? size - window : 0;
    const std::string bytes = co_await read_range(scan, **file, start, size);
    // A window that begins past the start of the file may begin in the middle of a line, hence
    // skip_first_line, which is given start.
    if (auto found = reply_after_prompt_text(skip_first_line(bytes, start), prompt)) co_return std::move(found->reply);
    if (window >= size) break;
  }
  // Also the result when the prompt lies in front of the largest window.
  co_return std::unexpected(not_found_text(prompt));
}

// Three states go through one JSON value: an error stays an error, no reply becomes null, and a
// reply becomes a string. pane_remote_transcript undoes this and relies on there being no other
// kind.
ssh::ServerSftpAnswer reply_answer(RemoteReply reply) {
  if (!reply) return std::unexpected(ssh::ServerSftpFailure{std::move(reply.error())});
  if (!*reply) return boost::json::value(nullptr);
  return boost::json::value(std::move(**reply));
}

// An empty outer optional means the server has no live connection; within it are an error, no
// reply, or the reply.
asio::awaitable<std::optional<RemoteReply>> pane_remote_transcript(std::string server_id, std::string agent,
                                                                   std::string conversation_id, std::string cwd,
                                                                   std::optional<std::string> prompt,
                                                                   std::chrono::milliseconds limit,
                                                                   ssh::SftpSettings settings) {
  if (!ssh::find_live_connection(server_id)) co_return std::nullopt;
  // The job owns its strings and passes copies of them on, so it does not depend on this
  // function's parameters and keeps its values if it is run again.
  ssh::ServerSftpJob job = [agent = std::move(agent), id = std::move(conversation_id), cwd = std::move(cwd),
                            prompt = std::move(prompt)](const ssh::RemoteScan& scan)
      -> asio::awaitable<ssh::ServerSftpAnswer> {
    co_return reply_answer(co_await read_remote_transcript(scan, agent, id, cwd, prompt));
  };
  const ssh::ServerSftpLimits limits{.live = limit, .retry_after_live_limit = false, .live_only = true};
  // A pane's connection only: the reach of a fresh one is never used.
  const ssh::ServerReach no_fresh_connection;
  auto pending = ssh::with_server_sftp(no_fresh_connection, std::move(server_id), std::move(job), limits,
                                       std::move(settings));
  auto answer = co_await std::move(pending);
  if (!answer) {
    // This text and the one below are matched exactly, so they must stay the same as those
    // with_server_sftp gives.
    if (answer.error() == "timed out") co_return RemoteReply(std::unexpected(std::string(kTranscriptTimedOut)));
    // The pane's connection went between the look-up and the call.
    if (answer.error() == "not connected") co_return std::nullopt;
    co_return RemoteReply(std::unexpected(std::move(answer.error())));
  }
  if (answer->is_null()) co_return RemoteReply(std::optional<std::string>());
  co_return RemoteReply(std::string(answer->as_string()));
}

}  // namespace corvella::agents::remote
