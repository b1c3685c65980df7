#include "peer/briefing.hpp"

#include "config/settings_commands.hpp"
#include "peer/identity.hpp"

#include <fmt/format.h>

namespace corvella::peer {

namespace {

// One language's briefing: {0} the other PC, {1} its lead, {2} the mouse sentence.
struct Briefing {
  std::string_view text, mouse_allowed, mouse_refused;
};

constexpr Briefing kKorean{
    "[Corvella 다른 PC 연결] 이 탭은 '{0}' PC 리더 '{1}' 의 도우미입니다. 리더가 `corvella prompt` 로 일을 "
    "보내옵니다. 일을 끝내면 `corvella prompt \"{0}:{1}\" \"결과 요약\"` 으로 보고하세요. {2} 지금 누구와 "
    "이어져 있는지는 `corvella whoami` 로 확인합니다. 지시가 올 때까지 준비만 하고 기다리세요.",
    "이 PC에서 마우스·키보드를 써서 화면을 시험해도 됩니다. 쓰기 전에 커서가 3초 멈춰 있는지 보고, 사람이 "
    "움직이면 즉시 멈추고 리더에게 알리세요.",
    "이 PC의 마우스·키보드는 쓰지 마세요(허용되지 않음)."};

constexpr Briefing kEnglish{
    "[Corvella linked PC] This tab is the helper of the lead '{1}' on the PC '{0}'. The lead sends you work "
    "with `corvella prompt`. When a piece of work is done, report with "
    "`corvella prompt \"{0}:{1}\" \"summary of the result\"`. {2} `corvella whoami` shows whom you are "
    "connected to. Get ready and wait until instructions arrive.",
    "You may use this PC's mouse and keyboard to try things on screen. Before you do, check that the pointer "
    "has been still for 3 seconds; if a person moves it, stop at once and tell the lead.",
    "Do not use this PC's mouse and keyboard (not allowed)."};

constexpr Briefing kJapanese{
    "[Corvella 別のPCと連携] このタブは PC '{0}' のリード '{1}' のヘルパーです。リードが `corvella prompt` "
    "で作業を送ってきます。作業が終わったら `corvella prompt \"{0}:{1}\" \"結果の要約\"` で報告してください。"
    "{2} いま誰とつながっているかは `corvella whoami` で確かめられます。指示が来るまで準備だけして待ってください。",
    "このPCのマウスとキーボードを使って画面を試してもかまいません。使う前にカーソルが3秒止まっているか確かめ、"
    "人が動かしたらすぐにやめてリードに知らせてください。",
    "このPCのマウスとキーボードは使わないでください（許可されていません）。"};

constexpr Briefing kChinese{
    "[Corvella 跨PC连接] 这个标签页是 PC '{0}' 上主导 '{1}' 的助手。主导会用 `corvella prompt` 给你发来任务。"
    "完成后请用 `corvella prompt \"{0}:{1}\" \"结果摘要\"` 汇报。{2} 用 `corvella whoami` "
    "查看你现在与谁相连。收到指示之前，只做好准备并等待。",
    "你可以使用这台PC的鼠标和键盘来试用界面。使用前先确认光标已静止3秒；如果有人移动鼠标，请立即停止并告知主导。",
    "不要使用这台PC的鼠标和键盘（未获允许）。"};

// As the interface's other texts: Korean unless the language is one of the others.
const Briefing& briefing_in(std::string_view lang) {
  if (lang == "en") return kEnglish;
  if (lang == "ja") return kJapanese;
  if (lang == "zh") return kChinese;
  return kKorean;
}

}  // namespace

std::string mouse_note(const LinkCfg& cfg, std::string_view lang) {
  const Briefing& b = briefing_in(lang);
  return fmt::format(fmt::runtime(b.text), clean_text(cfg.name, 80), clean_text(cfg.leadName, 80),
                     cfg.mouse ? b.mouse_allowed : b.mouse_refused);
}

std::string mouse_note(const LinkCfg& cfg) {
  return mouse_note(cfg, config::ui_lang());
}

}  // namespace corvella::peer
