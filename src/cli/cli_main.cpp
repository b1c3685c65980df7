/*
 * Runs one command from the process arguments to its exit code. cli_main passes the words to
 * prepare, which gives either a finished Outcome or a Prepared line to send; a detached worker
 * sends the line, and finish turns the answer, the failure or the elapsed time into an Outcome.
 * Output is collected in that Outcome and written once at the end, just before the process ends
 * without running destructors. The word "mcp" leaves this path at the start for a server loop of
 * its own.
 */
#include "cli/cli_main.hpp"

#include "cli/budget.hpp"
#include "cli/json_text.hpp"
#include "cli/mcp.hpp"
#include "cli/print_reply.hpp"
#include "cli/usage_text.hpp"
#include "common/visible_text.hpp"

#include <unistd.h>
#include <boost/json/serialize.hpp>

#include <chrono>
#include <cstdio>
#include <future>
#include <thread>

namespace corvella::cli {

namespace bj = boost::json;

namespace {

Outcome usage(int code, std::string head = "") {
  return Outcome{code, "", std::move(head) + std::string(kUsageText)};
}

std::string size_message(std::string_view command, std::size_t kb) {
  const std::string k = std::to_string(kb);
  if (command == "send" || command == "fetch")
    return "too many paths (" + k +
           " KB of request, the limit is 64 KB) — send the folder instead of every file in it";
  if (command == "prompt" || command == "ask")
    return "prompt too large (" + k +
           " KB, the limit is 64 KB) — put the details in a file the helper can read (corvella send) and "
           "prompt with "
           "its path";
  return "request too large (" + k + " KB, the limit is 64 KB)";
}

// write may take only part of the bytes, so the loop goes on from where it stopped. Writing
// straight to the descriptor also matters because _Exit need not flush stdio buffers.
void write_all(int fd, const std::string& s) {
  for (std::size_t done = 0; done < s.size();) {
    const ssize_t n = ::write(fd, s.data() + done, s.size() - done);
    if (n <= 0) return;  // the reader has gone; nothing else is printed
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace

std::variant<Outcome, Prepared> prepare(const Words& argv, const RequestInputs& in) {
  if (argv.empty()) return usage(2);
  if (argv[0] == "--help" || argv[0] == "-h" || argv[0] == "help") return usage(0);
  Prepared p;
  Words words;
  // --json is accepted at any place and removed before the command word is picked, so "--json
  // list" and "list --json" are the same.
  for (const auto& w : argv) {
    if (w == "--json")
      p.raw = true;
    else
      words.push_back(w);
  }
  // Needed a second time: "--json" alone passes the first check and leaves no command.
  if (words.empty()) return usage(2);
  p.command = words[0];
  const Words args(words.begin() + 1, words.end());
  auto request = build_request(p.command, args, in);
  if (!request) return usage(2, "corvella: " + request.error() + "\n");
  p.budget = command_budget(p.command, args);
  (*request)["budget"] = p.budget;
  p.line = request_line(*request);
  // Measured on the finished line, because the budget and JSON escapes add to its length.
  if (p.line.size() > kLineLimit)
    return Outcome{2, "", "corvella: " + size_message(p.command, p.line.size() / 1024) + "\n"};
  return p;
}

// The answer has three states: empty when the time ran out, an error when the transport failed,
// and a value when a reply came. The checks run in that knowledge, so answer->error() is reached
// only once the first two are settled.
Outcome finish(const Prepared& p, const std::optional<Answer>& answer, const std::string& session) {
  if (answer && *answer) {
    const bj::value& reply = **answer;
    Outcome o;
    if (p.raw) {
      o.out = json_as_printed(reply) + "\n";
    } else {
      Printed printed = print_reply(p.command, reply);
      o.out = std::move(printed.out);
      o.err = std::move(printed.err);
    }
    const bj::object* obj = reply.if_object();
    const bj::value* ok = obj ? obj->if_contains("ok") : nullptr;
    // The exit code follows "ok" with --json as well; a reply without a boolean "ok" counts as
    // failed.
    o.code = ok && ok->is_bool() && ok->get_bool() ? 0 : 1;
    return o;
  }
  // Outside the program's reach, whoami still knows the pane it runs in.
  if (p.command == "whoami") return Outcome{0, common::shown_text(session) + "\n", ""};
  if (!answer)
    return Outcome{
        1, "",
        "corvella: Corvella did not answer within " + std::to_string(p.budget) +
            "s.\n  Check that this pane is still open in the app, and that no approval dialog is waiting "
            "for a click.\n"};
  if (answer->error().closed)
    return Outcome{
        1, "",
        "corvella: Corvella closed the connection without answering.\n  The app may be restarting — try "
        "again in a moment.\n"};
  return Outcome{1, "",
                 "corvella: cannot reach Corvella (" + answer->error().text +
                     ").\n  Is the app running? Coordination is enabled in Settings?\n"};
}

int cli_main(int argc, char** argv) {
  Words words(argv + 1, argv + argc);
  if (!words.empty() && words[0] == "mcp") std::_Exit(mcp_main());
  const RequestInputs in = process_inputs();
  auto prepared = prepare(words, in);
  Outcome outcome;
  if (auto* early = std::get_if<Outcome>(&prepared)) {
    outcome = std::move(*early);
  } else {
    const Prepared& p = std::get<Prepared>(prepared);
    std::optional<Answer> answer;
    auto path = socket_path_from_env();
    if (!path) {
      // A missing socket path is wrapped as a transport error, so finish reports it like an
      // unreachable program.
      answer = Answer(std::unexpected(TransportError{false, path.error()}));
    } else {
      // The worker carries the request with no time limit of its own; the
      // budget bounds the wait here, and a worker still busy then ends with
      // the process.
      std::promise<Answer> promise;
      // The future has to be taken before the promise is moved into the worker.
      auto future = promise.get_future();
      // The worker owns copies of the path and the line, as it is detached and may still run after
      // the wait has ended.
      std::thread([promise = std::move(promise), path = *path, line = p.line]() mutable {
        promise.set_value(pipe_request(path, line));
      }).detach();
      // A hundred years are 3153600000 seconds, about 3.2e18 nanoseconds, which still fits a
      // signed 64-bit count. Longer budgets could overflow inside wait_for, so they wait without a
      // limit.
      const bool bounded = p.budget < 100ull * 365 * 24 * 3600;
      const auto ready = bounded ? future.wait_for(std::chrono::seconds(p.budget))
                                 : (future.wait(), std::future_status::ready);
      if (ready == std::future_status::ready) answer = future.get();
    }
    outcome = finish(p, answer, in.session);
  }
  write_all(STDERR_FILENO, outcome.err);
  write_all(STDOUT_FILENO, outcome.out);
  // No static destructors while a detached worker may still run.
  std::_Exit(outcome.code);
}

}  // namespace corvella::cli
