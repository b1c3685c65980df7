/*
 * Runs one agent program per chat and turns its output into events. assistant_start writes the
 * chat's files, spawns the program, enters a ChatRecord in state.chats and launches two
 * coroutines: read_chat for standard output and collect_stderr for the error pipe. assistant_send
 * writes messages into the program's input, and assistant_stop ends it. Start, send and stop of
 * one chat take turns on its line, but read_chat does not. Whoever takes the record out of the
 * table therefore handles the chat's end, and the serial keeps an old reader away from a newer
 * start's record.
 */
#include "assistant/chat.hpp"

#include "assistant/discovery.hpp"
#include "assistant/line_reader.hpp"
#include "assistant/prompt.hpp"
#include "assistant/stream.hpp"
#include "common/atomic_file.hpp"
#include "common/sorted_json.hpp"
#include "common/unicode.hpp"
#include "common/uuid.hpp"
#include "platform/spawn_piped.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include <sys/stat.h>

#include <deque>
#include <mutex>
#include <system_error>

extern char** environ;

namespace corvella::assistant {

namespace asio = boost::asio;
namespace bj = boost::json;
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxChatId = 80;
constexpr std::size_t kStderrLines = 20;
constexpr std::string_view kNotRunning = "this chat is not running";
constexpr std::string_view kNotReading = "claude is not reading its input";

// The last lines a chat program wrote to its standard error.
struct StderrTail {
  // Guards lines and done, which collect_stderr writes and read_chat reads from a separate
  // coroutine.
  std::mutex mu;
  std::deque<std::string> lines;
  bool done = false;

  void add(std::string line) {
    std::lock_guard lock(mu);
    lines.push_back(std::move(line));
    // The 21st line pushes out the first, so the newest 20 remain.
    if (lines.size() > kStderrLines) lines.pop_front();
  }
  std::string joined() {
    std::lock_guard lock(mu);
    std::string out;
    for (const auto& l : lines) {
      if (!out.empty()) out += '\n';
      out += l;
    }
    // Trimming makes a tail of blank lines come out empty, and read_chat then treats it as no
    // error text.
    return std::string(common::trim_white_space(out));
  }
  void finish() {
    std::lock_guard lock(mu);
    done = true;
  }
  bool finished() {
    std::lock_guard lock(mu);
    return done;
  }
};

void emit(const AssistantDeps& deps, bj::object payload) {
  // Without an event sink the payload is dropped silently.
  if (deps.events) deps.events->emit(kEvent, bj::value(std::move(payload)));
}

std::string errno_text(int e) {
  return std::generic_category().message(e);
}

// Our environment for the agent program: no pane session of ours leaks
// into it, and a tool call may wait for the person for a whole day.
std::vector<std::string> chat_environment() {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string_view entry(*e);
    // An inherited MCP_TOOL_TIMEOUT is left out so that the one appended below is the only entry
    // of that name.
    if (entry.starts_with("CORVELLA_SESSION=") || entry.starts_with("MCP_TOOL_TIMEOUT=")) continue;
    env.emplace_back(entry);
  }
  env.emplace_back("MCP_TOOL_TIMEOUT=86400000");
  return env;
}

std::string chat_locale(const std::optional<std::string>& locale) {
  if (!locale || locale->empty()) return "ko";
  // "en-US" passes unchanged, while "en_US" falls back to "ko" because of the underscore.
  for (const char c : *locale)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-'))
      return "ko";
  return *locale;
}

std::expected<void, std::string> make_private_folder(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  // create_directories leaves the mode of an existing folder alone, so the mode is set on every
  // start. errno is read at once, before another call can change it.
  if (!ec && ::chmod(dir.c_str(), 0700) != 0) ec = std::error_code(errno, std::generic_category());
  if (ec) return std::unexpected(dir.string() + ": " + ec.message());
  return {};
}

std::string mcp_config(const fs::path& cli, const std::string& chat_id, const std::string& token) {
  // The id and token placed in env are the pair that serve_assist_op looks for in a request, so
  // they must match the chat's record.
  const bj::value config{{"mcpServers",
                          {{"corvella",
                            {{"args", bj::array{"mcp"}},
                             {"command", cli.string()},
                             {"env", {{"CORVELLA_ASSIST_CHAT", chat_id}, {"CORVELLA_ASSIST_TOKEN", token}}},
                             {"type", "stdio"}}}}}};
  return json::to_sorted_string(config);
}

asio::awaitable<void> collect_stderr(std::shared_ptr<const AssistantDeps> deps,
                                     asio::posix::stream_descriptor pipe, std::shared_ptr<StderrTail> tail) {
  // Drained to the end whatever it holds, so the program never blocks on
  // a full error pipe.
  LineReader reader(pipe, deps->limits.stderr_line_cap, true);
  for (;;) {
    const auto next = co_await reader.next();
    if (next.kind == LineReader::Kind::end) break;
    // Bad bytes are tolerated here, whereas on standard output they end the reading.
    tail->add(common::decode_utf8_lossy(next.text));
  }
  tail->finish();
}

asio::awaitable<void> read_chat(std::shared_ptr<AssistantState> state,
                                std::shared_ptr<const AssistantDeps> deps, std::string chat_id,
                                asio::posix::stream_descriptor pipe, std::shared_ptr<StderrTail> tail,
                                std::uint64_t serial) {
  double last_total_cost = 0;
  // Remembers whether the window has been told anything, so that a failed exit with no error text
  // is reported only when nothing else was.
  bool saw_event = false;
  {
    // The enclosing block ends the reader's life before the pipe it reads from is closed.
    LineReader reader(pipe, deps->limits.line_cap, false);
    for (;;) {
      const auto next = co_await reader.next();
      if (next.kind == LineReader::Kind::end) break;
      if (next.kind == LineReader::Kind::overlong) {
        saw_event = true;
        // The shift by 20 turns bytes into MiB: the default cap of 32 << 20 is reported as 32.
        emit(*deps, assistant_event(chat_id, "error",
                                    {{"message", "claude wrote an output line over " +
                                                     std::to_string(deps->limits.line_cap >> 20) +
                                                     " MiB; it was skipped"}}));
        continue;
      }
      // Invalid UTF-8 ends the chat rather than just this line: control goes on to the closing
      // steps below.
      if (!common::is_valid_utf8(next.text)) break;
      auto items = parse_assistant_stream(last_total_cost, next.text);
      reader.trim();
      for (auto& item : items) {
        saw_event = true;
        emit(*deps, assistant_event_json(chat_id, std::move(item)));
      }
    }
  }
  // After an early break the program may still be writing. With the read end closed its writes
  // fail instead of blocking on a full pipe.
  pipe.close();

  // The end of this chat: only when the table still holds this very start.
  auto record = state->chats.with([&](auto& chats) -> std::optional<ChatRecord> {
    auto it = chats.find(chat_id);
    // A restart under the same id has a different serial. Without this comparison the old reader
    // would remove and end the new program.
    if (it == chats.end() || it->second.serial != serial) return std::nullopt;
    ChatRecord out = std::move(it->second);
    chats.erase(it);
    return out;
  });
  // A stop or restart has already taken the record and deals with the program itself, so a second
  // "closed" event must not come from here.
  if (!record) co_return;
  const std::optional<int> code = co_await record->process->wait_exit(deps->limits.end_wait);
  // No exit code within end_wait means the program outlived its output, or at least could not be
  // seen to exit, so its tree is ended by force.
  if (!code) co_await kill_chat_process(std::move(*record), deps->limits.kill_wait);
  record.reset();
  // Tool calls wait without a time limit, so those still pending must be failed when their chat
  // ends.
  fail_chat_actions(*state, chat_id);

  // An empty optional also differs from 0, so a program that had to be killed takes this branch
  // too.
  if (code != 0) {
    // The error lines are complete once the tree is gone and the pipe drained.
    asio::steady_timer timer(co_await asio::this_coro::executor);
    const auto until = Clock::now() + deps->limits.end_wait;
    // The tail has no way to wake a waiter, so it is polled every 10 ms. The deadline covers a
    // descendant process that still holds the error pipe open.
    while (!tail->finished() && Clock::now() < until) {
      timer.expires_after(std::chrono::milliseconds(10));
      co_await timer.async_wait(asio::use_awaitable);
    }
    const std::string text = tail->joined();
    // The program's own error text is preferred. Failing that, and with no earlier event, an exit
    // code of 1 gives "claude exited (Some(1))" and a missing code gives "claude exited (None)".
    if (!text.empty())
      emit(*deps, assistant_event(chat_id, "error", {{"message", text}}));
    else if (!saw_event)
      emit(*deps,
           assistant_event(chat_id, "error",
                           {{"message", "claude exited (" +
                                            (code ? "Some(" + std::to_string(*code) + ")" : "None") + ")"}}));
  }
  // Sent last, after the error events, with a null code when the exit was not seen.
  emit(*deps, assistant_event(chat_id, "closed", {{"code", code ? bj::value(*code) : bj::value(nullptr)}}));
}

// Takes `chat_id`'s record out of the table, if any.
std::optional<ChatRecord> take_record(AssistantState& state, const std::string& chat_id) {
  // Finding and erasing happen in one visit to the table, so of two callers only one gets the
  // record and the duty to end its process.
  return state.chats.with([&](auto& chats) -> std::optional<ChatRecord> {
    auto it = chats.find(chat_id);
    if (it == chats.end()) return std::nullopt;
    ChatRecord out = std::move(it->second);
    chats.erase(it);
    return out;
  });
}

std::vector<std::string> chat_arguments(const fs::path& dir, const std::string& stem,
                                        const std::optional<std::string>& model,
                                        const std::optional<std::string>& resume) {
  // The three paths must match the files that assistant_start writes before it spawns the program.
  std::vector<std::string> args{"-p",
                                "--input-format",
                                "stream-json",
                                "--output-format",
                                "stream-json",
                                "--verbose",
                                "--include-partial-messages",
                                "--tools",
                                "",
                                "--strict-mcp-config",
                                "--mcp-config",
                                (dir / (stem + ".mcp.json")).string(),
                                "--allowedTools",
                                "mcp__corvella",
                                "--append-system-prompt-file",
                                (dir / (stem + ".system-prompt.md")).string(),
                                "--settings",
                                (dir / "settings.json").string()};
  if (model) {
    args.push_back("--model");
    args.push_back(*model);
  }
  if (resume) {
    args.push_back("--resume");
    args.push_back(*resume);
  }
  return args;
}

bool model_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
         c == '-' || c == '[' || c == ']' || c == ':';
}

bool session_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == '-';
}

}  // namespace

std::optional<std::string> valid_model_name(std::string_view model) {
  const auto t = common::trim_white_space(model);
  if (t.empty() || t.size() > 80) return std::nullopt;
  for (const char c : t)
    if (!model_char(c)) return std::nullopt;
  return std::string(t);
}

std::optional<std::string> valid_session_id(std::string_view id) {
  const auto t = common::trim_white_space(id);
  // Length and alphabet are the whole test; the positions of the dashes are not looked at.
  if (t.size() != 36) return std::nullopt;
  for (const char c : t)
    if (!session_char(c)) return std::nullopt;
  return std::string(t);
}

std::string user_line(std::string_view text) {
  const bj::value line{
      {"message", {{"content", bj::array{bj::object{{"text", text}, {"type", "text"}}}}, {"role", "user"}}},
      {"type", "user"}};
  // JSON escapes line feeds inside the text, so a message of several lines still travels as one
  // line, and the feed added here is the only raw one.
  return json::to_sorted_string(line) + "\n";
}

asio::awaitable<std::expected<void, std::string>> assistant_start(std::shared_ptr<AssistantState> state,
                                                                  std::shared_ptr<const AssistantDeps> deps,
                                                                  StartRequest req) {
  // The limit counts bytes, not characters.
  if (req.chat_id.empty() || req.chat_id.size() > kMaxChatId) co_return std::unexpected("bad chat id");
  auto line = state->line_for(req.chat_id);
  // Holding the chat's line across the whole start keeps a send or stop for the same id from
  // running between its steps. The turn gives the line back on every return path.
  co_await line->lock();
  const LineTurn turn(line);

  // Taking the old record out before killing its program makes the old read_chat find nothing and
  // end without a "closed" event.
  if (auto old = take_record(*state, req.chat_id))
    co_await kill_chat_process(std::move(*old), deps->limits.kill_wait);
  fail_chat_actions(*state, req.chat_id);
  state->tools.with([&](auto& tools) { tools[req.chat_id] = req.tools; });

  // From here on a failure leaves the chat not running, since the earlier program has already been
  // ended.
  const auto claude = find_claude_cli(deps->home);
  if (!claude) co_return std::unexpected("Claude Code (claude) is not installed on this PC");
  const auto cli = find_companion_cli(deps->program);
  if (!cli) co_return std::unexpected("the bundled corvella CLI was not found");
  const fs::path dir = assistant_dir(deps->home);
  if (auto made = make_private_folder(dir); !made) co_return std::unexpected(made.error());
  const std::string stem = chat_file_stem(req.chat_id);
  // Each start gets a new token, which goes into both the config file and the record. A program
  // left from an earlier start can then no longer pass serve_assist_op.
  const std::string token = common::new_uuid_v4();
  // Mode 0600 because this file contains the token.
  if (auto w = common::write_atomic(dir / (stem + ".mcp.json"), mcp_config(*cli, req.chat_id, token), 0600);
      !w)
    co_return std::unexpected(w.error());
  // One prompt file per chat: chats starting together may differ in locale.
  if (auto w =
          common::write_atomic(dir / (stem + ".system-prompt.md"), system_prompt(chat_locale(req.locale)));
      !w)
    co_return std::unexpected(w.error());
  if (auto w = common::write_atomic(dir / "settings.json", R"({"disableAllHooks":true})"); !w)
    co_return std::unexpected(w.error());

  // A model or session id that fails its check is dropped, not refused: the chat starts without
  // that option.
  const auto model = req.model ? valid_model_name(*req.model) : std::nullopt;
  const auto resume = req.resume_session_id ? valid_session_id(*req.resume_session_id) : std::nullopt;
  auto child = platform::spawn_piped({.program = *claude,
                                      .args = chat_arguments(dir, stem, model, resume),
                                      .env = chat_environment(),
                                      .cwd = dir});
  if (!child) co_return std::unexpected("could not start claude: " + errno_text(child.error()));

  const auto ex = state->executor();
  // The record takes over the pidfd and the input pipe. release() hands the raw descriptor to the
  // stream, which closes it from then on.
  ChatRecord record{
      .process = std::make_shared<ChatProcess>(child->pid, std::move(child->pidfd)),
      .token = token,
      .input = std::make_shared<ChatInput>(asio::posix::stream_descriptor(ex, child->in.release())),
      .serial = state->draw()};
  // Copied now because the record is moved into the table below, while read_chat still needs the
  // number.
  const std::uint64_t serial = record.serial;
  auto replaced = state->chats.with([&](auto& chats) {
    std::optional<ChatRecord> out;
    // insert_or_assign alone would overwrite a record still present, and its program would never
    // reach kill_chat_process.
    if (auto it = chats.find(req.chat_id); it != chats.end()) out = std::move(it->second);
    chats.insert_or_assign(req.chat_id, std::move(record));
    return out;
  });
  if (replaced) co_await kill_chat_process(std::move(*replaced), deps->limits.kill_wait);

  auto tail = std::make_shared<StderrTail>();
  asio::co_spawn(ex, collect_stderr(deps, asio::posix::stream_descriptor(ex, child->err.release()), tail),
                 asio::detached);
  // Launched only after the record is in the table. Otherwise a program that exits at once could
  // be read to its end before there was a record to close.
  asio::co_spawn(ex,
                 read_chat(state, deps, req.chat_id, asio::posix::stream_descriptor(ex, child->out.release()),
                           tail, serial),
                 asio::detached);
  co_return std::expected<void, std::string>{};
}

asio::awaitable<std::expected<void, std::string>> assistant_send(std::shared_ptr<AssistantState> state,
                                                                 std::shared_ptr<const AssistantDeps> deps,
                                                                 std::string chat_id, std::string text) {
  auto line = state->line_for(chat_id);
  co_await line->lock();
  const LineTurn turn(line);
  // The shared pointer is copied out so that the write does not occupy the table, and so that the
  // pipe stays valid if read_chat removes the record meanwhile.
  auto input = state->chats.with([&](auto& chats) -> std::shared_ptr<ChatInput> {
    auto it = chats.find(chat_id);
    return it == chats.end() ? nullptr : it->second.input;
  });
  if (!input) co_return std::unexpected(std::string(kNotRunning));
  if (input->broken) co_return std::unexpected(std::string(kNotReading));

  using namespace asio::experimental::awaitable_operators;
  const std::string bytes = user_line(text);
  asio::steady_timer timer(co_await asio::this_coro::executor, deps->limits.send_wait);
  // Whichever finishes first cancels the other. as_tuple turns errors into values, so a failed
  // write also counts as finished and is reported at once instead of leaving the timer to run out.
  // The buffer refers to bytes, which lives in this coroutine until the write is over.
  auto outcome =
      co_await (asio::async_write(input->pipe, asio::buffer(bytes), asio::as_tuple(asio::use_awaitable)) ||
                timer.async_wait(asio::as_tuple(asio::use_awaitable)));
  if (outcome.index() == 1) {
    // The cancelled write may have left part of a line in the pipe, and another message would be
    // glued to it. Sends are therefore refused until a new start brings a fresh ChatInput.
    input->broken = true;
    co_return std::unexpected(std::string(kNotReading));
  }
  const auto [ec, n] = std::get<0>(outcome);
  if (ec) co_return std::unexpected(ec.message());
  co_return std::expected<void, std::string>{};
}

asio::awaitable<void> assistant_stop(std::shared_ptr<AssistantState> state,
                                     std::shared_ptr<const AssistantDeps> deps, std::string chat_id) {
  auto line = state->line_for(chat_id);
  co_await line->lock();
  const LineTurn turn(line);
  auto record = take_record(*state, chat_id);
  // Done even when no record was found, so that no tool call stays waiting for this chat.
  fail_chat_actions(*state, chat_id);
  if (!record) co_return;
  co_await kill_chat_process(std::move(*record), deps->limits.kill_wait);
  // The reader finds its record gone and stays silent, so this is where the window learns of the
  // end. The code is null because the program was stopped and not left to exit.
  emit(*deps, assistant_event(chat_id, "closed", {{"code", nullptr}}));
}

void stop_all_chats(AssistantState& state) {
  // Emptying the table first means the readers find no record when their pipes end, so they
  // neither end a program a second time nor emit "closed".
  auto all = state.chats.with([](auto& chats) {
    std::vector<ChatRecord> out;
    for (auto& [id, record] : chats) out.push_back(std::move(record));
    chats.clear();
    return out;
  });
  // Every tree first, then each exit: a slow one delays nobody's kill.
  for (auto& record : all) record.process->kill_tree();
  all.clear();
}

}  // namespace corvella::assistant
