/*
 * Turns one command and its words into a JSON object, or into an error text at the first check
 * that fails. build_request sets "from", then runs the branch of the command; prompt, ask, the
 * transfers and app move the half-built object into a helper that completes it. Standard input,
 * files and the current folder are reached only through RequestInputs, which process_inputs fills
 * with the real ones. Values are checked here only for shape, such as a missing pane or an empty
 * text; whether a pane or path exists is not looked at.
 */
#include "cli/build_request.hpp"

#include "cli/utf8.hpp"

#include <boost/json/array.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/stream_parser.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace corvella::cli {

namespace bj = boost::json;
using Result = std::expected<bj::object, std::string>;

namespace {

std::string os_error_text(int err) {
  return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")";
}

// All of `fd` as UTF-8 text; a folder reads as its read error.
std::expected<std::string, std::string> read_all(int fd) {
  // Errors come back as text, so errno is turned into words right after the failing read, before
  // another call can change it.
  std::string out;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    // A signal can interrupt a read before any byte arrives; that is no failure, so the read is
    // repeated.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(os_error_text(errno));
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  // The check waits for the whole text, because a multi-byte character may be split between two
  // reads.
  if (!is_utf8(out)) return std::unexpected(std::string("stream did not contain valid UTF-8"));
  return out;
}

// A prompt read from somewhere, without its trailing line ends.
std::string without_trailing_newlines(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// "-" stands for standard input here too, so "--file -" and a lone "-" word end in the same place.
// Line ends are removed only at the end of the text; those inside it stay.
std::expected<std::string, std::string> read_prompt_text(const std::string& source, const RequestInputs& in) {
  if (source == "-") {
    auto text = in.read_stdin();
    if (!text) return std::unexpected("cannot read the prompt from stdin: " + text.error());
    return without_trailing_newlines(std::move(*text));
  }
  auto text = in.read_file(source);
  if (!text) return std::unexpected("cannot read " + source + ": " + text.error());
  return without_trailing_newlines(std::move(*text));
}

// True for the empty string as well, since nothing is found there either. Only ASCII white space
// counts as blank.
bool blank(std::string_view s) {
  return s.find_first_not_of(" \t\n\r\f\v") == std::string_view::npos;
}

// The text of prompt and ask: words, --file F, or "-" for standard input.
std::expected<std::string, std::string> prompt_text(const Words& words,
                                                    const std::optional<std::string>& file,
                                                    const RequestInputs& in, std::string_view both_error) {
  // Words and a file are refused together rather than one silently winning; the caller supplies
  // the message, as prompt and ask word it differently.
  if (file) {
    if (!words.empty()) return std::unexpected(std::string(both_error));
    return read_prompt_text(*file, in);
  }
  // The dash means standard input only when it is the sole word; in "- first item" it is ordinary
  // text.
  if (words.size() == 1 && words[0] == "-") return read_prompt_text("-", in);
  std::string text;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i) text.push_back(' ');
    text += words[i];
  }
  return text;
}

// The options that may stand before the pane are taken out first, so that rest[0] is the pane:
// "--wait-start 30 p1 hi" becomes "p1 hi". Each "--force" word is removed wherever it stands, so
// it cannot be part of a text given as words.
Result prompt_request(bj::object req, const Words& all, const RequestInputs& in) {
  req["force"] = has_flag(all, "--force");
  auto [wait_start, rest] = wait_start_arg(all);
  std::erase(rest, "--force");
  if (rest.empty()) return std::unexpected(std::string("prompt needs a <pane> and text"));
  req["target"] = rest[0];
  req["when"] = opt_value(rest, "--when").value_or("now");
  // Starts at 1 to leave out the pane, and names both options so that their values do not end up
  // in the text.
  const Words words = positional_words(rest, 1, {"--when", "--file"});
  auto text =
      prompt_text(words, opt_value(rest, "--file"), in, "give the text as words or with --file, not both");
  if (!text) return std::unexpected(text.error());
  // Tested after the text is read, so a file or standard input holding only white space is refused
  // like missing words.
  if (blank(*text)) return std::unexpected(std::string("prompt needs text"));
  req["text"] = *text;
  req["waitStartMs"] = wait_start.value_or(0) * 1000;
  return req;
}

// The pane has to be the first word here, as no option is removed ahead of it. The task then comes
// from the words after it, from a file or from standard input, by the same rules as for prompt.
Result ask_request(bj::object req, const Words& args, const RequestInputs& in) {
  if (args.empty()) return std::unexpected(std::string("ask needs a <pane> and the task"));
  req["target"] = args[0];
  const Words words = positional_words(args, 1, {"--file", "--timeout"});
  auto text =
      prompt_text(words, opt_value(args, "--file"), in, "give the task as words or with --file, not both");
  if (!text) return std::unexpected(text.error());
  if (blank(*text)) return std::unexpected(std::string("ask needs the task"));
  req["text"] = *text;
  // The request carries milliseconds: without --timeout, 1800 seconds become 1800000, while
  // command_budget lets the tool wait 2300 seconds.
  req["timeoutMs"] = ask_timeout_arg(args) * 1000;
  return req;
}

// Only the local side of a transfer is made absolute, because only this process knows the folder
// it was started in. For send that is the list of paths, for fetch it is the --to folder; the
// other side goes out as typed.
Result transfer_request(bj::object req, std::string_view command, const Words& args,
                        const RequestInputs& in) {
  if (args.empty()) return std::unexpected(std::string(command) + " needs a <pane> and a <path>");
  req["target"] = args[0];
  const Words paths = positional_words(args, 1, {"--to"});
  if (paths.empty()) return std::unexpected(std::string(command) + " needs at least one <path>");
  std::string to = opt_value(args, "--to").value_or("");
  bj::array list;
  for (const auto& p : paths) list.emplace_back(command == "send" ? in.absolute_path(p) : p);
  // An empty destination stays empty, which keeps "no --to given" apart from a real folder.
  if (command == "fetch" && !to.empty()) to = in.absolute_path(to);
  req["paths"] = std::move(list);
  req["to"] = to;
  return req;
}

// Where a JSON text stopped parsing, as "line L column C".
std::string json_error_text(std::string_view text) {
  // The text is parsed a second time because the stream parser tells how many bytes it took before
  // it stopped, which gives the position.
  bj::stream_parser p;
  boost::system::error_code ec;
  std::size_t used = p.write_some(text.data(), text.size(), ec);
  if (!ec) p.finish(ec), used = text.size();
  // The column is the number of bytes taken since the last line feed, so it starts at 0 and a
  // multi-byte character counts more than once.
  std::size_t line = 1, column = 0;
  for (std::size_t i = 0; i < used && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 0;
    } else {
      ++column;
    }
  }
  return ec.message() + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

// Three forms are told apart by the number of words: none sends an empty tool name, exactly "help
// NAME" asks for a description, and the rest is a tool name with its arguments. "help" alone or
// with more words therefore counts as a tool name.
Result app_request(bj::object req, const Words& args, const RequestInputs& in) {
  if (args.empty()) {
    req["tool"] = "";
    return req;
  }
  if (args.size() == 2 && args[0] == "help") {
    req["tool"] = args[1];
    req["describe"] = true;
    return req;
  }
  const std::string tool = args[0];
  req["tool"] = tool;
  // The tool name is cut off first, so --file is looked for only among the words after it.
  const Words rest(args.begin() + 1, args.end());
  std::string text = "{}";
  if (auto file = opt_value(rest, "--file")) {
    auto read = read_prompt_text(*file, in);
    if (!read) return std::unexpected(read.error());
    text = std::move(*read);
  } else if (!rest.empty()) {
    // The object has to arrive as one word, quoted in the shell; with no word at all the tool gets
    // {}.
    text = rest[0];
  }
  boost::system::error_code ec;
  bj::value parsed = bj::parse(text, ec);
  if (ec)
    return std::unexpected("app " + tool + ": the arguments must be one JSON object (" +
                           json_error_text(text) + ")");
  // An array, a number or a string is valid JSON and passes the parser, so the type needs its own
  // check.
  if (!parsed.is_object()) return std::unexpected("app " + tool + ": the arguments must be one JSON object");
  req["args"] = std::move(parsed);
  return req;
}

}  // namespace

std::string absolute_path_text(const std::string& path, const std::string& current) {
  if (path.empty()) return path;
  std::filesystem::path p(path);
  // With current "/home/u", the path "../x" is joined to "/home/u/../x" and normalised to
  // "/home/x". Symbolic links are not followed, since only the text is worked on.
  if (p.is_relative()) p = std::filesystem::path(current) / p;
  return p.lexically_normal().string();
}

RequestInputs process_inputs() {
  RequestInputs in;
  const char* session = std::getenv("CORVELLA_SESSION");
  // A value that is not UTF-8 is treated like an unset one, because it goes into the JSON request
  // as "from".
  in.session = session && is_utf8(session) ? session : "";
  in.read_stdin = []() { return read_all(STDIN_FILENO); };
  in.read_file = [](const std::string& path) -> std::expected<std::string, std::string> {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(os_error_text(errno));
    // The result is kept until the descriptor is closed, so success and failure both release it,
    // and the error text is already made when close runs.
    auto text = read_all(fd);
    ::close(fd);
    return text;
  };
  in.absolute_path = [](const std::string& p) {
    char buf[4096];
    // getcwd gives null when the folder is gone or its path does not fit the buffer; relative
    // paths then start from "/".
    const char* cwd = ::getcwd(buf, sizeof buf);
    return absolute_path_text(p, cwd ? cwd : "/");
  };
  return in;
}

std::expected<bj::object, std::string> build_request(std::string_view command, const Words& args,
                                                     const RequestInputs& in) {
  bj::object req;
  req["from"] = in.session;
  // Gives "" for missing words instead of reading past the end; _agentdiag depends on this, as it
  // does not check for a word.
  const auto first = [&]() -> std::string { return args.empty() ? "" : args[0]; };

  if (command == "list" || command == "servers" || command == "ping" || command == "whoami" ||
      command == "projects") {
    req["op"] = command;
    return req;
  }
  if (command == "read") {
    if (args.empty()) return std::unexpected(std::string("read needs a <pane>"));
    const bool raw = has_flag(args, "--raw");
    const auto tail = opt_value(args, "--tail");
    req["op"] = "read";
    req["target"] = first();
    // A malformed --tail is no error: "--tail abc" falls back just like a missing one, to 4000
    // with --raw and to 60 without.
    req["tail"] = (tail ? whole_number(*tail) : std::nullopt).value_or(raw ? 4000 : 60);
    req["raw"] = raw;
    req["new"] = has_flag(args, "--new");
    req["grep"] = opt_value(args, "--grep").value_or("");
    return req;
  }
  if (command == "prompt") {
    req["op"] = "prompt";
    return prompt_request(std::move(req), args, in);
  }
  if (command == "ask") {
    req["op"] = "ask";
    return ask_request(std::move(req), args, in);
  }
  if (command == "result") {
    if (args.empty()) return std::unexpected(std::string("result needs a <pane>"));
    req["op"] = "result";
    req["target"] = first();
    req["sincePrompt"] = has_flag(args, "--since-prompt");
    return req;
  }
  if (command == "wait") {
    if (args.empty()) return std::unexpected(std::string("wait needs a <pane>"));
    const auto timeout = opt_value(args, "--timeout");
    const auto secs = timeout ? whole_number(*timeout) : std::nullopt;
    req["op"] = "wait";
    req["target"] = first();
    req["state"] = opt_value(args, "--state").value_or("done");
    // "--timeout 30" sends 30000 here, while command_budget reads the same option and allows 45
    // seconds.
    req["timeoutMs"] = secs ? *secs * 1000 : 600000;
    return req;
  }
  if (command == "spawn") {
    req["op"] = "spawn";
    // With --pc only the task goes along; the early return leaves out the agent, the folder and
    // the flags below.
    if (auto pc = opt_value(args, "--pc")) {
      req["pc"] = *pc;
      req["task"] = opt_value(args, "--task").value_or("");
      return req;
    }
    req["agent"] = opt_value(args, "--agent").value_or("claude");
    // Options not given are sent as "", so these keys are present in each request of this form.
    for (const auto& [key, option] : {std::pair{"branch", "--branch"},
                                      {"cwd", "--cwd"},
                                      {"task", "--task"},
                                      {"remote", "--remote"},
                                      {"name", "--name"},
                                      {"under", "--under"}})
      req[key] = opt_value(args, option).value_or("");
    req["admin"] = has_flag(args, "--admin");
    req["noWait"] = has_flag(args, "--no-wait");
    return req;
  }
  if (command == "close") {
    if (args.empty()) return std::unexpected(std::string("close needs a <pane>"));
    req["op"] = "close";
    req["target"] = first();
    return req;
  }
  if (command == "broadcast") {
    // The --to option and its value are kept out of the text that is sent.
    const std::string text = joined_words(args, {"--to"});
    if (text.empty()) return std::unexpected(std::string("broadcast needs text"));
    req["op"] = "broadcast";
    req["text"] = text;
    req["to"] = opt_value(args, "--to").value_or("");
    return req;
  }
  if (command == "_adopt") {
    // The word is tested before args[0] is read; a missing pid and a malformed one share the same
    // error.
    const auto pid = args.empty() ? std::nullopt : whole_number(args[0]);
    if (!pid) return std::unexpected(std::string("_adopt needs a pid"));
    req["op"] = "adopt";
    req["pid"] = *pid;
    return req;
  }
  if (command == "_agentdiag") {
    req["op"] = "agentdiag";
    req["session"] = first();
    return req;
  }
  if (command == "send" || command == "fetch") {
    req["op"] = command;
    return transfer_request(std::move(req), command, args, in);
  }
  if (command == "link") {
    if (args.size() < 2) return std::unexpected(std::string("link needs a <lead> and a <helper>"));
    req["op"] = "link";
    req["lead"] = args[0];
    req["target"] = args[1];
    return req;
  }
  if (command == "app") {
    req["op"] = "app";
    return app_request(std::move(req), args, in);
  }
  if (command == "open-project") {
    // Joining the words lets a name with spaces go unquoted: open-project My App looks for "My
    // App".
    const std::string name = joined_words(args, {});
    if (blank(name))
      return std::unexpected(std::string("open-project needs a project name (see corvella projects)"));
    req["op"] = "open-project";
    req["name"] = name;
    return req;
  }
  if (command == "notify") {
    req["op"] = "notify";
    req["text"] = joined_words(args, {});
    return req;
  }
  if (command == "update") {
    // Each word is checked, so a mistyped "--chek" is refused instead of being dropped and leaving
    // a plain update request.
    for (const auto& a : args)
      if (a != "--check" && a != "--force")
        return std::unexpected("update takes only --check or --force (not '" + a + "')");
    req["op"] = "update";
    req["check"] = has_flag(args, "--check");
    req["force"] = has_flag(args, "--force");
    return req;
  }
  return std::unexpected("unknown command '" + std::string(command) + "'");
}

}  // namespace corvella::cli
