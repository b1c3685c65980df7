#pragma once
// What the program does when a window's web process dies: the class of the
// failure, its line in the web-view event log, the relaunch dialog's texts
// and the command line a relaunch starts again with.

#include <chrono>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvella::app {

// WebKitGTK names no GPU or browser process: a crash or a memory-limit end
// of the web process is the renderer's; an end the program asked for is
// other.
enum class FailureClass { Renderer, Other };

// From WebKit's termination reason (0 crashed, 1 exceeded the memory
// limit, 2 terminated by the program).
FailureClass failure_class(int reason);
std::string_view failure_class_name(FailureClass c);

// "process-failed kind=<reason> -> <class>".
std::string failure_log_text(int reason);

// The log beyond which a write starts it afresh.
inline constexpr std::uintmax_t kWebviewLogLimit = 262144;
inline constexpr std::string_view kWebviewLogFile = "webview-events.log";

// Appends "<unix seconds> <label> <text>\n" to `dir`/webview-events.log,
// deleting the file first when it has grown beyond the limit. Failures are
// dropped: a log that cannot be written must not get in the way of the
// window's recovery.
void log_webview_event(const std::filesystem::path& dir, std::string_view label, std::string_view text,
                       std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

struct RelaunchTexts {
  std::string_view title, message, relaunch, keep;
};
// By the native dialogs' language: exactly "en", "ja" or "zh", else Korean.
RelaunchTexts relaunch_texts(std::string_view lang);

// The log text of a relaunch the user asked for.
inline constexpr std::string_view kRelaunchLogText = "relaunch (user)";

// The command line of a restart: the same arguments, less what asked this
// start for something once (--cwd, --agent, a corvella:// link), so that
// the restart does not open the folder or join the link a second time.
std::vector<std::string> restart_arguments(std::span<const std::string> argv);

}  // namespace corvella::app
