/*
 * Serves the Model Context Protocol over standard input and output, one JSON message per line.
 * mcp_main reads and parses the lines and gives each message to a thread of its own, where
 * mcp_answer forms the reply and asks the app through a CallApp for the tool methods. The threads
 * share the output lock and a semaphore that limits how many run at once. Replies can leave in
 * another order than their requests came, and the copied id pairs them.
 */
#include "cli/mcp.hpp"

#include "cli/json_text.hpp"
#include "cli/pipe_client.hpp"
#include "cli/utf8.hpp"

#include <unistd.h>
#include <boost/json/parse.hpp>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <list>
#include <memory>
#include <mutex>
#include <semaphore>
#include <thread>

namespace corvella::cli {

namespace bj = boost::json;

namespace {

constexpr std::array<std::string_view, 4> kVersions = {"2024-11-05", "2025-03-26", "2025-06-18",
                                                       "2025-11-25"};
constexpr std::string_view kNewest = "2025-11-25";
// Calls wait on the person as long as they like, so each has its own
// thread; past this many in flight the reader waits for one to end.
constexpr std::ptrdiff_t kInFlight = 64;

// With an error code passed in, a path that does not exist gives null instead of an exception.
const bj::value* at(const bj::value& v, std::string_view pointer) {
  bj::error_code ec;
  return v.find_pointer(pointer, ec);
}

// The compact form has no raw line feed, since JSON escapes those inside strings, so an answer
// stays one line.
std::string answer_line(bj::object answer) {
  return compact_sorted(answer);
}

std::string result(const bj::value& id, bj::value value) {
  return answer_line(bj::object{{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(value)}});
}

std::string error(const bj::value& id, int code, std::string_view message) {
  return answer_line(bj::object{
      {"jsonrpc", "2.0"}, {"id", id}, {"error", bj::object{{"code", code}, {"message", message}}}});
}

std::string str_or(const bj::value* v, std::string_view fallback) {
  return v && v->is_string() ? std::string(v->get_string()) : std::string(fallback);
}

bool reply_ok(const bj::value& reply) {
  const bj::value* ok = reply.is_object() ? reply.get_object().if_contains("ok") : nullptr;
  return ok && ok->is_bool() && ok->get_bool();
}

// An unset variable and one that is not UTF-8 both give "", which mcp_main treats as missing.
std::string text_env(const char* name) {
  const char* v = std::getenv(name);
  return v && is_utf8(v) ? std::string(v) : std::string();
}

void write_line(std::mutex& out, const std::string& line) {
  // The lock is held for the whole loop, because a line may need several writes and another
  // thread's answer must not land between them.
  std::lock_guard lock(out);
  std::string bytes = line + "\n";
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t n = ::write(STDOUT_FILENO, bytes.data() + done, bytes.size() - done);
    if (n <= 0) return;  // the client has gone; nothing else can be told
    done += static_cast<std::size_t>(n);
  }
}

// The returned function owns the chat and the token and adds them to each request. Transport
// failures become plain text, so mcp_answer need not know about sockets.
CallApp socket_caller(std::string chat, std::string token) {
  return [chat = std::move(chat),
          token = std::move(token)](bj::object request) -> std::expected<bj::value, std::string> {
    request["op"] = "assist";
    request["chat"] = chat;
    request["token"] = token;
    auto path = socket_path_from_env();
    if (!path) return std::unexpected("cannot reach Corvella (" + path.error() + ")");
    auto reply = pipe_request(*path, request_line(request));
    if (!reply) return std::unexpected("cannot reach Corvella (" + reply.error().text + ")");
    return std::move(*reply);
  };
}

}  // namespace

// The view returned points into kVersions or kNewest, not into the message, so it stays valid
// after the message is gone. An unknown version is answered with the newest one.
std::string_view mcp_protocol_version(const bj::value* asked) {
  if (asked && asked->is_string())
    for (const auto v : kVersions)
      if (asked->get_string() == v) return v;
  return kNewest;
}

std::string mcp_parse_error(std::string_view description) {
  // The id is null because a line that did not parse has none to copy.
  return error(nullptr, -32700, description);
}

std::optional<std::string> mcp_answer(const bj::value& message, const CallApp& call_app) {
  const bj::object* o = message.if_object();
  const bj::value* id = o ? o->if_contains("id") : nullptr;
  // A message without an id is a notification in JSON-RPC and gets no answer. A message that is
  // not an object ends here too, so o is not null below.
  if (!id) return std::nullopt;
  const std::string method = str_or(o->if_contains("method"), "");
  if (method.empty()) return std::nullopt;

  if (method == "initialize")
    return result(
        *id, bj::object{{"protocolVersion", mcp_protocol_version(at(message, "/params/protocolVersion"))},
                        {"capabilities", bj::object{{"tools", bj::object{{"listChanged", false}}}}},
                        {"serverInfo", bj::object{{"name", "corvella"}, {"version", "0.1.0"}}},
                        {"instructions", "Tools that operate the Corvella app the person is using."}});
  if (method == "ping") return result(*id, bj::object{});
  if (method == "resources/list") return result(*id, bj::object{{"resources", bj::array{}}});
  if (method == "prompts/list") return result(*id, bj::object{{"prompts", bj::array{}}});
  if (method == "tools/list") {
    auto reply = call_app(bj::object{{"list", true}});
    if (!reply) return error(*id, -32603, reply.error());
    // A refusal by the app becomes a protocol error here, as there is no list to return.
    if (!reply_ok(*reply)) {
      const bj::object* r = reply->if_object();
      return error(*id, -32603, str_or(r ? r->if_contains("error") : nullptr, "refused"));
    }
    const bj::value* tools = reply->get_object().if_contains("tools");
    return result(*id, bj::object{{"tools", tools ? *tools : bj::value(bj::array{})}});
  }
  if (method == "tools/call") {
    const bj::value* args = at(message, "/params/arguments");
    // Missing arguments are sent as {} and a missing name as "", leaving it to the app to refuse
    // them.
    auto reply = call_app(bj::object{{"tool", str_or(at(message, "/params/name"), "")},
                                     {"args", args ? *args : bj::value(bj::object{})}});
    std::string text;
    // Starts as failed and is cleared only by a reply whose "ok" is true. Failures travel as a
    // normal result with isError set, so their text reaches the model like other tool output.
    bool failed = true;
    if (!reply) {
      text = reply.error();
    } else if (reply_ok(*reply)) {
      text = str_or(reply->get_object().if_contains("text"), "");
      failed = false;
    } else {
      const bj::object* r = reply->if_object();
      text = str_or(r ? r->if_contains("error") : nullptr, "failed");
    }
    return result(*id, bj::object{{"content", bj::array{bj::object{{"type", "text"}, {"text", text}}}},
                                  {"isError", failed}});
  }
  return error(*id, -32601, "method not found: " + method);
}

int mcp_main() {
  const std::string chat = text_env("CORVELLA_ASSIST_CHAT");
  const std::string token = text_env("CORVELLA_ASSIST_TOKEN");
  // Goes to stderr because stdout carries only protocol lines. The loop still starts, and methods
  // that do not ask the app are answered.
  if (chat.empty() || token.empty())
    std::fputs("corvella mcp: started outside the Corvella assistant (no chat id / token)\n", stderr);
  // The lock and the semaphore are used by reference in the workers, so they must live until the
  // joins at the end.
  std::mutex out;
  std::counting_semaphore<kInFlight> slots(kInFlight);
  struct Worker {
    std::thread thread;
    // Shared by the list entry and the thread, so the thread can set it without touching the list.
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::list<Worker> workers;

  bj::parse_options options;
  // Boost.JSON stops at a nesting depth of 32 by default; deeper tool arguments are let through up
  // to 128.
  options.max_depth = 128;
  // stdio rather than iostreams: the streams' start-up runs in every
  // start of the tool, and its start-up time is its speed.
  std::string line;
  char* raw = nullptr;
  std::size_t raw_size = 0;
  // getline grows the buffer as needed and reuses it, so it is freed once, after the loop. A last
  // line without a line feed is still handled.
  for (ssize_t got; (got = ::getline(&raw, &raw_size, stdin)) >= 0;) {
    line.assign(raw, static_cast<std::size_t>(got));
    if (!line.empty() && line.back() == '\n') line.pop_back();
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Bytes that are not UTF-8 end the session like the end of input; calls already running are
    // still answered.
    if (!is_utf8(line)) break;
    if (line.find_first_not_of(" \t\r\n\f\v") == std::string::npos) continue;
    bj::error_code ec;
    bj::value message = bj::parse(line, ec, {}, options);
    if (ec) {
      write_line(out, mcp_parse_error(ec.message()));
      continue;
    }
    // Joins the threads that have finished, so the list does not grow with the length of the
    // session. The flag is tested first, because joining a busy thread would stop the reader.
    workers.remove_if([](Worker& w) {
      if (!w.done->load()) return false;
      w.thread.join();
      return true;
    });
    // With 64 calls running this blocks, and no further line is read until one of them releases
    // its slot.
    slots.acquire();
    auto done = std::make_shared<std::atomic<bool>>(false);
    workers.push_back(Worker{std::thread([&out, &slots, done, message = std::move(message), chat, token] {
                               const CallApp call = socket_caller(chat, token);
                               if (auto answer = mcp_answer(message, call)) write_line(out, *answer);
                               done->store(true);
                               slots.release();
                             }),
                             done});
  }
  std::free(raw);
  // Waits for the calls still running, however long they take, since they use the lock and the
  // semaphore on this stack.
  for (auto& w : workers) w.thread.join();
  return 0;
}

}  // namespace corvella::cli
