/*
 * Tests what follows the failure of a web view: the class and log text made from a reason number,
 * the log file, the relaunch texts per language and the arguments kept for a restart. The log test
 * passes the output of failure_log_text() to log_webview_event() and gives the times itself, so
 * whole files can be compared. The other tests call functions on fixed input and share no state.
 */
#include "app/webview_failure.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace corvella::app {
namespace {

namespace fs = std::filesystem;

// Reads in binary mode so that line ends are compared as written; a file that cannot be opened
// gives an empty string.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(FailureClass, FromWebKitReasons) {
  EXPECT_EQ(failure_log_text(0), "process-failed kind=0 -> Renderer");  // crashed
  EXPECT_EQ(failure_log_text(1), "process-failed kind=1 -> Renderer");  // memory limit
  EXPECT_EQ(failure_log_text(2), "process-failed kind=2 -> Other");     // ended by the program
  // A number without a meaning of its own falls into Other.
  EXPECT_EQ(failure_class(7), FailureClass::Other);
}

TEST(WebviewLog, AppendsLinesAndStartsAfreshPastTheLimit) {
  // An array and not a pointer to a literal, because mkdtemp() writes the final name over the X
  // characters.
  char tmpl[] = "/tmp/corvella-wvlog-XXXXXX";
  ASSERT_TRUE(::mkdtemp(tmpl));
  const fs::path dir = tmpl;
  const auto at = std::chrono::system_clock::time_point(std::chrono::seconds(1700000000));
  log_webview_event(dir, "main", failure_log_text(0), at);
  log_webview_event(dir, "sftp-a", kRelaunchLogText, at + std::chrono::seconds(1));
  EXPECT_EQ(slurp(dir / kWebviewLogFile),
            "1700000000 main process-failed kind=0 -> Renderer\n1700000001 sftp-a relaunch (user)\n");

  // The padding alone is as long as the limit, so with the two earlier lines the file is past it,
  // and the next event replaces the content instead of adding to it.
  std::ofstream(dir / kWebviewLogFile, std::ios::app) << std::string(kWebviewLogLimit, 'x');
  log_webview_event(dir, "review", failure_log_text(1), at);
  EXPECT_EQ(slurp(dir / kWebviewLogFile), "1700000000 review process-failed kind=1 -> Renderer\n");

  // A folder that is not there loses the line, and nothing else happens.
  log_webview_event(dir / "missing", "main", "x", at);
  EXPECT_FALSE(fs::exists(dir / "missing"));
  fs::remove_all(dir);
}

// No match by prefix: "en-US" gets the Korean texts, like an empty or unknown code.
TEST(RelaunchTexts, ByExactLanguage) {
  EXPECT_EQ(relaunch_texts("en").relaunch, "Relaunch");
  EXPECT_EQ(relaunch_texts("en").keep, "It looks fine");
  EXPECT_EQ(relaunch_texts("ja").relaunch, "再起動");
  EXPECT_EQ(relaunch_texts("zh").keep, "显示正常");
  for (const char* korean : {"", "ko", "en-US", "fr"})
    EXPECT_EQ(relaunch_texts(korean).relaunch, "다시 띄우기") << korean;
  // Two paragraphs with an empty line between them.
  EXPECT_NE(std::string(relaunch_texts("en").message).find("update.\n\nRelaunch"), std::string::npos);
}

// "--cwd" and "--agent" go in both spellings, and the separate form takes its value along, so
// "/srv" and "codex" do not stay behind as stray arguments. The join link goes too; the program
// name and lasting switches keep their order.
TEST(RestartArguments, LeaveOutWhatAskedForSomethingOnce) {
  const std::vector<std::string> argv{"/opt/c/corvella-desktop",
                                      "--multi",
                                      "--cwd",
                                      "/srv",
                                      "--agent",
                                      "codex",
                                      "--cwd=/a",
                                      "--agent=claude",
                                      "corvella://join/abc",
                                      "--automation"};
  EXPECT_EQ(restart_arguments(argv),
            (std::vector<std::string>{"/opt/c/corvella-desktop", "--multi", "--automation"}));
  const std::vector<std::string> only{"corvella-desktop"};
  EXPECT_EQ(restart_arguments(only), only);
}

}  // namespace
}  // namespace corvella::app
