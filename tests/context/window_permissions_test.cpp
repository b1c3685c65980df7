/*
 * Checks which commands a window may call, decided by allowed() from the window's label and the
 * command's full name. A table of cases covers known labels, near misses and names that must match
 * exactly. The last test takes its commands from the bridge description in docs/bridge.md and asks
 * for each of them under every kind of window label, so an operation documented there but refused
 * by the code fails.
 */
#include "context/window_permissions.hpp"
#include "support/build_paths.hpp"
#include "support/param_name.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

namespace corvella::context {
namespace {

// One decision: the window's label, the full command as the page sends it, and the expected
// answer.
struct PermissionCase {
  std::string_view label;
  std::string_view command;
  bool allowed;
};

class WindowPermissionsTest : public ::testing::TestWithParam<PermissionCase> {};

TEST_P(WindowPermissionsTest, DecidesByLabelAndCommand) {
  EXPECT_EQ(allowed(GetParam().label, GetParam().command), GetParam().allowed)
      << GetParam().label << " " << GetParam().command;
}

INSTANTIATE_TEST_SUITE_P(
    Table, WindowPermissionsTest,
    ::testing::Values(
        PermissionCase{"main", "plugin:window|set_decorations", true},
        PermissionCase{"main", "plugin:window|center", false},
        PermissionCase{"main", "plugin:window|create", false},
        PermissionCase{"main", "plugin:webview|create_webview_window", false},
        PermissionCase{"main", "plugin:global-shortcut|register", false},
        PermissionCase{"main", "plugin:clipboard-manager|write_html", false},
        PermissionCase{"main", "plugin:clipboard-manager|read_text", true},
        PermissionCase{"main", "plugin:clipboard|read_text", false},
        PermissionCase{"assistant", "plugin:event|emit_to", true},
        PermissionCase{"review", "plugin:window|is_maximized", true},
        // Restoring goes through toggle_maximize; unmaximize is refused.
        PermissionCase{"main", "plugin:window|toggle_maximize", true},
        PermissionCase{"main", "plugin:window|unmaximize", false},
        // Every SFTP window is "sftp-" + a server id.
        PermissionCase{"sftp-9f2c", "plugin:window|start_dragging", true},
        PermissionCase{"sftp-", "plugin:window|show", true},
        // Labels of no window of the program get nothing.
        PermissionCase{"sftp", "plugin:window|show", false},
        PermissionCase{"mainx", "plugin:window|show", false},
        PermissionCase{"Main", "plugin:window|show", false}, PermissionCase{"", "plugin:app|version", false},
        PermissionCase{"other", "plugin:window|start_dragging", false},
        // Names match exactly.
        PermissionCase{"main", "plugin:window|show ", false}, PermissionCase{"main", "plugin:window|", false},
        PermissionCase{"main", "window|show", false}, PermissionCase{"main", "load_config", false}),
    [](const auto& info) {
      // The empty label gets a word of its own, and the expected answer ends the name, so a
      // failing case can be read from the test list.
      const auto& c = info.param;
      const std::string label(c.label.empty() ? "nolabel" : c.label);
      return corvella::testing::param_name(
          info.index, label + " " + std::string(c.command) + (c.allowed ? " allowed" : " refused"));
    });

TEST(WindowPermissions, RefusalNamesTheCommand) {
  // The whole text is compared, so changing any word of the message fails here.
  EXPECT_EQ(refusal("plugin:window|center"), "Command plugin:window|center not allowed by ACL");
}

// Every shell operation the bridge description offers the page must be
// callable from the program's windows; this catches the two drifting apart.
TEST(WindowPermissions, EveryBridgeOperationIsAllowed) {
  // Read from the source tree at run time, so an edit to the description counts without building
  // the test again.
  std::ifstream in(corvella::testing::source_dir() / "docs" / "bridge.md");
  ASSERT_TRUE(in);
  std::stringstream text;
  text << in.rdbuf();
  const std::string doc = text.str();

  // A set, because the description may name a command more than once and each needs checking only
  // once.
  std::set<std::string> commands;
  // Finds commands written out in full anywhere in the text, such as
  // plugin:clipboard-manager|read_text. Only the plugin part may contain a hyphen.
  const std::regex plugin(R"(plugin:[a-z_-]+\|[a-z_]+)");
  for (std::sregex_iterator it(doc.begin(), doc.end(), plugin), end; it != end; ++it)
    commands.insert(it->str());

  // The window operations are listed as `op` or `op {args}` after "Window ops:".
  const auto from = doc.find("Window ops:");
  // Must stop the test here, since substr would throw if it were given npos as its start.
  ASSERT_NE(from, std::string::npos);
  // The list ends at the first blank line. If there is none, the end is npos and the length
  // becomes larger than the text, which substr cuts to what is left.
  const auto to = doc.find("\n\n", from);
  const std::string ops = doc.substr(from, to - from);
  // The name must follow a backtick directly and end at a backtick or a blank, so for `op {args}`
  // only op is captured.
  const std::regex op("`([a-z_]+)[ `]");
  for (std::sregex_iterator it(ops.begin(), ops.end(), op), end; it != end; ++it) {
    commands.insert("plugin:window|" + (*it)[1].str());
  }
  // If the patterns stopped matching, the loop below would have little or nothing to check and
  // would pass, so a minimum count is required first.
  ASSERT_GT(commands.size(), 20u) << "the description's layout changed; update this reader";

  for (const auto& command : commands) {
    // The three fixed labels and one SFTP window, whose label is matched by its prefix.
    for (const auto* label : {"main", "assistant", "review", "sftp-1"}) {
      EXPECT_TRUE(allowed(label, command)) << label << " " << command;
    }
  }
}

}  // namespace
}  // namespace corvella::context
