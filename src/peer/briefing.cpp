/*
 * Composes the Korean briefing text from the cleaned PC and lead names and one of two mouse
 * sentences, chosen by `cfg.mouse`.
 */
#include "peer/briefing.hpp"

#include "peer/identity.hpp"

namespace corvella::peer {

std::string mouse_note(const LinkCfg& cfg) {
  const std::string pc = clean_text(cfg.name, 80);
  const std::string lead = clean_text(cfg.leadName, 80);
  const std::string mouse =
      cfg.mouse ? "이 PC에서 마우스·키보드를 써서 화면을 시험해도 됩니다. 쓰기 전에 커서가 3초 멈춰 있는지 보고, "
                  "사람이 움직이면 즉시 멈추고 리더에게 알리세요."
                : "이 PC의 마우스·키보드는 쓰지 마세요(허용되지 않음).";
  // The names also form the quoted `pc:lead` target of the reporting command, so the cleaned forms
  // must be used there too.
  return "[Corvella 다른 PC 연결] 이 탭은 '" + pc + "' PC 리더 '" + lead +
         "' 의 도우미입니다. 리더가 `corvella prompt` 로 일을 보내옵니다. 일을 끝내면 `corvella prompt \"" + pc +
         ":" + lead + "\" \"결과 요약\"` 으로 보고하세요. " + mouse +
         " 지금 누구와 이어져 있는지는 `corvella whoami` 로 확인합니다. 지시가 올 때까지 준비만 하고 기다리세요.";
}

}  // namespace corvella::peer
