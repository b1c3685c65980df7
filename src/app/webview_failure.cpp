/*
 * Helpers for the time after a web process has ended: they classify the reason, write the log
 * line, choose the dialog's texts and filter the arguments for a restart. They share no state, and
 * the log file is the only thing they change.
 */
#include "app/webview_failure.hpp"

#include <fmt/format.h>

#include <fstream>
#include <system_error>

namespace corvella::app {

FailureClass failure_class(int reason) {
  // Any number other than 0 and 1 counts as Other, unknown ones included.
  return reason == 0 || reason == 1 ? FailureClass::Renderer : FailureClass::Other;
}

std::string_view failure_class_name(FailureClass c) {
  return c == FailureClass::Renderer ? "Renderer" : "Other";
}

std::string failure_log_text(int reason) {
  return fmt::format("process-failed kind={} -> {}", reason, failure_class_name(failure_class(reason)));
}

void log_webview_event(const std::filesystem::path& dir, std::string_view label, std::string_view text,
                       std::chrono::system_clock::time_point now) {
  const auto path = dir / kWebviewLogFile;
  std::error_code ec;
  // A missing file sets `ec` and skips the removal. The size is checked before writing, so 262144
  // bytes still get another line and 262145 start afresh.
  if (auto size = std::filesystem::file_size(path, ec); !ec && size > kWebviewLogLimit)
    std::filesystem::remove(path, ec);
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  // A clock set before 1970 is logged as 0.
  if (secs < 0) secs = 0;
  std::ofstream out(path, std::ios::app | std::ios::binary);
  if (!out) return;
  out << fmt::format("{} {} {}\n", secs, label, text);
}

// The views point at string literals, so the result may be kept for as long as the program runs.
RelaunchTexts relaunch_texts(std::string_view lang) {
  if (lang == "en")
    return {"Corvella — display process restarted",
            "The process that draws this window stopped, so the window can no longer update.\n\n"
            "Relaunch to bring it back. Remote tmux sessions and background-shell sessions are kept and "
            "reattach.",
            "Relaunch", "It looks fine"};
  if (lang == "ja")
    return {"Corvella — 表示プロセスが再起動しました",
            "このウィンドウを描画するプロセスが停止したため、画面を更新できません。\n\n"
            "再起動すると元に戻ります。リモートの tmux "
            "セッションとバックグラウンドシェルは保持され、再接続されます。",
            "再起動", "正常に見える"};
  if (lang == "zh")
    return {"Corvella — 显示进程已重启",
            "绘制此窗口的进程已停止，窗口无法再更新。\n\n"
            "请重新启动以恢复。远程 tmux 会话和后台 shell 会话会保留并重新连接。",
            "重新启动", "显示正常"};
  return {"Corvella — 화면 프로세스가 다시 시작됨",
          "이 창을 그리는 프로세스가 멈춰서 화면을 더 이상 갱신할 수 없습니다.\n\n"
          "다시 띄우면 돌아옵니다. 서버의 tmux 세션과 백그라운드 셸 세션은 유지되고 다시 연결됩니다.",
          "다시 띄우기", "화면 정상"};
}

std::vector<std::string> restart_arguments(std::span<const std::string> argv) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < argv.size(); ++i) {
    const std::string& a = argv[i];
    // Index 0 is the program itself and is copied whatever it looks like.
    if (i > 0) {
      if (a == "--cwd" || a == "--agent") {
        // For "app --cwd /tmp --x" this leaves "app --x"; a trailing "--cwd" without a value just
        // ends the loop.
        ++i;  // and its value
        continue;
      }
      if (a.starts_with("--cwd=") || a.starts_with("--agent=") || a.starts_with("corvella://")) continue;
    }
    out.push_back(a);
  }
  return out;
}

}  // namespace corvella::app
