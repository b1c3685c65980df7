// Starting a chat: what the agent program is given (arguments, files,
// their modes, environment) and what a start leaves behind when it fails.

#include "assistant/discovery.hpp"
#include "chat_fixture.hpp"

namespace corvella::assistant::testing {
namespace {

// Well formed as it stands; the cases below drop its first character to get one that is not.
const std::string kSession = "0f8e2d4c-1b3a-4c5d-9e8f-a1b2c3d4e5f6";

std::vector<std::string> texts(const bj::value& v) {
  std::vector<std::string> out;
  for (const auto& e : v.as_array()) out.emplace_back(e.as_string());
  return out;
}

using ChatStart = ChatFixture;

// A case with an empty tail expects that neither a model nor a session is passed on, be it because
// none was given or because it was refused.
struct ArgvCase {
  const char* name;
  std::optional<std::string> model, resume, locale;
  std::vector<std::string> tail;  // after --settings and its path
  std::string locale_in_prompt;
};

TEST_F(ChatStart, ArgumentsFilesModesAndEnvironment) {
  // Spaces around a model or session id are trimmed. A model with a space inside or of 81
  // characters, or a malformed session id, is left out without failing the start. The locales zh
  // and pt-BR are kept; en_US, an empty one and none at all become ko.
  const ArgvCase cases[] = {
      {"plain", std::nullopt, std::nullopt, std::nullopt, {}, "ko"},
      {"model_and_resume",
       " claude-opus-4[1m] ",
       "  " + kSession + " ",
       "zh",
       {"--model", "claude-opus-4[1m]", "--resume", kSession},
       "zh"},
      {"region_locale", "has space", "not-a-session", "pt-BR", {}, "pt-BR"},
      {"underscore_locale", std::string(81, 'm'), kSession.substr(1), "en_US", {}, "ko"},
      {"empty_locale", "", "", "", {}, "ko"},
  };
  // The longest id a start accepts: 5 bytes and 75 more. The next test has 81 refused.
  const std::string chat = "chat-" + std::string(75, 'a');  // 80 bytes
  std::size_t run = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(start(chat, {.resume_session_id = c.resume, .model = c.model, .locale = c.locale}));
    // Every case starts the same chat again, so the log gains one argv entry each time and the
    // running count picks the one of this case.
    const auto entry = wait_log("argv", ++run);
    const fs::path dir = folder();
    // The id has only letters and a dash, so its file stem is the id itself.
    const std::string stem = chat;
    std::vector<std::string> want{"-p",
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
    want.insert(want.end(), c.tail.begin(), c.tail.end());
    // Compares the whole list, so an extra, missing or moved argument fails as well.
    EXPECT_EQ(texts(entry.at("argv")), want);
    EXPECT_EQ(entry.at("cwd").as_string(), dir.string());
    EXPECT_EQ(entry.at("modes"),
              bj::parse(R"({"folder":"700","mcp":"600","prompt":"600","settings":"600"})"));
    EXPECT_EQ(entry.at("settings"), "{\"disableAllHooks\":true}");
    const std::string prompt(entry.at("prompt").as_string());
    EXPECT_NE(prompt.find("(the app is set to: " + c.locale_in_prompt + ")"), std::string::npos);
    // The placeholder must be filled in wherever it stands, not only in the phrase found above.
    EXPECT_EQ(prompt.find("{LOCALE}"), std::string::npos);

    // One compact line whose keys come in byte order, the token the record's.
    const std::string mcp(entry.at("mcp").as_string());
    // Read from the live record, since each start makes a new token.
    const std::string token = state->chats.with([&](auto& chats) { return chats.at(chat).token; });
    EXPECT_EQ(mcp, R"({"mcpServers":{"corvella":{"args":["mcp"],"command":")" + cli().string() +
                       R"(","env":{"CORVELLA_ASSIST_CHAT":")" + chat + R"(","CORVELLA_ASSIST_TOKEN":")" +
                       token + R"("},"type":"stdio"}}})");
    EXPECT_EQ(token.size(), 36u);

    const auto keys = texts(entry.at("envKeys"));
    // The first is in the test's own environment, so its absence shows that it was taken out. The
    // chat id and its token reach the tool server through the env block of the mcp file, not
    // through the agent program's environment.
    EXPECT_EQ(std::count(keys.begin(), keys.end(), "CORVELLA_SESSION"), 0);
    EXPECT_EQ(std::count(keys.begin(), keys.end(), "CORVELLA_ASSIST_TOKEN"), 0);
    EXPECT_EQ(std::count(keys.begin(), keys.end(), "CORVELLA_ASSIST_CHAT"), 0);
    EXPECT_EQ(entry.at("mcpToolTimeout"), "86400000");
  }
}

TEST_F(ChatStart, ChatIdLengthAndStem) {
  EXPECT_EQ(start(std::string(81, 'c')).error(), "bad chat id");
  EXPECT_EQ(start("").error(), "bad chat id");
  // A refused id must leave no tool list behind, unlike the later failures in the next test.
  EXPECT_TRUE(state->tools.with([](auto& t) { return t.empty(); }));
  EXPECT_EQ(chat_file_stem("chat-lz4k1x9"), "chat-lz4k1x9");
  // Dots, spaces, underscores, slashes and the accented letter are dropped, so a, b, c and d
  // remain and no path step survives in the file name.
  EXPECT_EQ(chat_file_stem("a.b c_d/../é"), "abcd");
  // An id made only of dropped characters is left with an empty stem.
  EXPECT_EQ(chat_file_stem("._ "), "");
}

TEST_F(ChatStart, EachFailureKeepsTheToolList) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string error;
  };
  // Each case breaks one more thing, in the reverse order of the checks.
  const Case cases[] = {
      {"folder", [&] { write_file(home() / ".corvella", "a file where the folder goes"); },
       folder().string() + ": Not a directory"},
      {"no cli", [&] { ::setenv("CORVELLA_CLI", (tmp.path() / "missing").c_str(), 1); },
       "the bundled corvella CLI was not found"},
      {"no claude", [&] { fs::remove(bin() / "claude"); },
       "Claude Code (claude) is not installed on this PC"},
  };
  // Nothing is repaired between the cases. In the second the folder is still blocked, yet the
  // missing CLI is reported; in the third both are broken and the missing claude is. So claude is
  // looked for first, then the CLI, then the folder is made.
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    const std::string chat = "chat-" + std::to_string(n++);
    const bj::value tools = bj::parse(R"([{"name":"list_tabs"}])");
    const auto started = start(chat, {.tools = tools});
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), c.error);
    // The list is stored before any of these checks, so it is there although the start failed.
    // Each case has its own chat id, so an earlier list can't pass for this one.
    EXPECT_EQ(state->tools.with([&](auto& t) { return t.at(chat); }), tools);
    EXPECT_EQ(send(chat, "hi").error(), "this chat is not running");
  }
}

TEST_F(ChatStart, FirstStartTakesSerialZeroAndASecondStartReplacesTheFirst) {
  // The grandchild shows whether replacing a chat ends the whole tree of its first program or just
  // the program itself.
  steps(bj::array{bj::object{{"grandchild", true}}});
  ASSERT_TRUE(start("chat-a"));
  EXPECT_EQ(state->chats.with([](auto& c) { return c.at("chat-a").serial; }), 0u);
  const auto first = wait_log("grandchild");
  const auto first_pid = wait_log("argv").at("pid").to_number<pid_t>();

  ASSERT_TRUE(start("chat-a"));
  // Makes sure the second program is really up, so the checks below see the state after the
  // replacement.
  wait_log("argv", 2);
  // The first program's tree is gone, with no word of it to the window.
  EXPECT_TRUE(eventually([&] { return gone(first_pid) && gone(first.at("grandchild").to_number<pid_t>()); }));
  EXPECT_EQ(state->chats.with([](auto& c) { return std::make_pair(c.size(), c.at("chat-a").serial); }),
            std::make_pair(std::size_t{1}, std::uint64_t{1}));
  // The next number is 2, so the two starts drew just 0 and 1 and the replacement used up none.
  EXPECT_EQ(state->draw(), 2u);
  EXPECT_FALSE(closed("chat-a"));

  stop("chat-a");
  const auto all = events("chat-a");
  // One closed event for two programs: it belongs to the second, and the replaced one stays silent
  // to the end.
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0], bj::parse(R"({"chatId":"chat-a","kind":"closed","code":null})"));
}

}  // namespace
}  // namespace corvella::assistant::testing
