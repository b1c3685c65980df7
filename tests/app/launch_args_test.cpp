/*
 * Checks how a command line becomes a launch request, how the requested directory is tidied, and
 * how the request is written as JSON. The parser yields nothing without a usable --cwd flag; an
 * agent alone is no request.
 */
#include "app/launch_args.hpp"

#include "common/json.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace corvella::app {
namespace {

// When request is false the parser must return nothing, and cwd and agent are not compared.
struct Case {
  std::vector<std::string> args;  // after the program path
  bool request;
  std::string cwd;
  std::optional<std::string> agent;
};

TEST(ParseLaunchArgs, Table) {
  // The first occurrence of a flag wins, even if its value is no good: "bogus" followed by
  // "claude" gives no agent. --cwd takes whatever argument comes next, so in "--cwd --agent
  // claude" the directory is "--agent", yet the agent is still found. A blank directory is a
  // request with an empty cwd, not a missing one.
  const Case cases[] = {
      {{}, false, "", std::nullopt},
      {{"--cwd", "/srv/app/."}, true, "/srv/app", std::nullopt},
      {{"--cwd", "/."}, true, "/", std::nullopt},
      {{"--cwd=/src", "--agent=codex"}, true, "/src", "codex"},
      {{"--agent", "codex", "--cwd", "/src"}, true, "/src", "codex"},
      {{"--cwd", "/src", "--agent", "Claude"}, true, "/src", std::nullopt},
      {{"--cwd", "/src", "--agent", "bogus", "--agent", "claude"}, true, "/src", std::nullopt},
      {{"--cwd", "/src", "--agent="}, true, "/src", std::nullopt},
      {{"--cwd", "/src", "--agent"}, true, "/src", std::nullopt},
      {{"--agent", "claude", "--cwd"}, false, "", std::nullopt},
      {{"--cwd", "--agent", "claude"}, true, "--agent", "claude"},
      {{"--cwd", "   "}, true, "", std::nullopt},
      {{"--cwd="}, true, "", std::nullopt},
      {{"--cwd", "projects/app"}, true, "projects/app", std::nullopt},
      {{"--cwd=/a", "--cwd", "/b"}, true, "/a", std::nullopt},
      {{"--cwd", "/b", "--cwd=/a"}, true, "/b", std::nullopt},
      {{"--CWD", "/a"}, false, "", std::nullopt},
      {{"--cwdir=/a"}, false, "", std::nullopt},
      {{"--agent=opencode", "--cwd=/a"}, true, "/a", "opencode"},
      {{"--agent", "gemini", "--cwd", "/a", "corvella://join/abc"}, true, "/a", "gemini"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv = {"/opt/corvella/corvella-desktop"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    std::string shown;
    for (const auto& a : c.args) shown += " [" + a + "]";
    SCOPED_TRACE(shown);
    const auto launch = parse_launch_args(argv);
    ASSERT_EQ(launch.has_value(), c.request);
    if (!launch) continue;
    EXPECT_EQ(launch->cwd, c.cwd);
    EXPECT_EQ(launch->agent, c.agent);
  }
}

TEST(NormalizeLaunchCwd, Table) {
  // The stray quote goes before the "/." ending, so /srv/app/." loses both and becomes /srv/app.
  // Only "/." at the very end is cut: "./" and "/srv/app/./" stay as they are.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {" \t\n", ""},
      {"/srv/app", "/srv/app"},
      {"/srv/app/.", "/srv/app"},
      {"/.", "/"},
      {"  /srv/app/.  ", "/srv/app"},
      {"\u3000/srv/app\u00a0", "/srv/app"},  // ideographic space, no-break space
      {"/srv/app\"", "/srv/app"},            // a launcher's stray closing quote
      {"/srv/app/.\"", "/srv/app"},
      {"\"", ""},
      {".", "."},
      {"./", "./"},
      {"app/.", "app"},
      {"/srv/app/./", "/srv/app/./"},
      {"/srv/my app", "/srv/my app"},
      {"D:\\.", "D:\\."},  // no drive letters here
  };
  for (const auto& [raw, want] : cases) EXPECT_EQ(normalize_launch_cwd(raw), want) << "raw [" << raw << "]";
}

TEST(LaunchArgsJson, KeepsItsKeyOrderAndNullAgent) {
  EXPECT_EQ(json::to_string(to_json({"/srv/app", std::nullopt})), R"({"cwd":"/srv/app","agent":null})");
  EXPECT_EQ(json::to_string(to_json({"", "claude"})), R"({"cwd":"","agent":"claude"})");
}

}  // namespace
}  // namespace corvella::app
