// 탭 연결, 연결 안내, 협업으로 열린 헬퍼의 문구 (한국어).

const messages: Record<string, string> = {
  'coord.linked': "'{lead}' ↔ '{sub}' 연결됨 — 이제 리드에게 평소 말로 지시하세요",
  'coord.linkedCoordOn':
    "에이전트 협업을 켜고 '{lead}' ↔ '{sub}'를 연결했습니다 — 이제 리드에게 평소 말로 지시하세요",
  'coord.linkNotifyLead':
    '[Corvella 연결] 이제 \'{name}\' 탭과 연결되었습니다. 일을 맡기고 답을 받으려면: `corvella prompt "{name}" --file task.md` → `corvella wait "{name}" --state done --timeout 540` → `corvella result "{name}"` (시간이 지나면 wait를 다시 실행). 화면 보기: `corvella read "{name}" --new`. 리드 저장소의 코드 맞추기: 같은 컴퓨터 → 브랜치/워크트리, 다른 컴퓨터 → 둘 다 닿는 git 원격, 없으면 send/fetch로 `git bundle` (`corvella whoami`가 어느 쪽인지 알려 줍니다). 결과, 로그, 이미지 같은 파일은 `corvella send "{name}" <path>` / `corvella fetch "{name}" <path>`로 주고받습니다(다른 컴퓨터끼리도) — 각 파일이 어디에 놓였는지는 명령 출력에 나옵니다. 누구와 일하는지는 언제든 `corvella whoami`로 다시 확인할 수 있습니다. 따로 지시가 없으면 지금은 준비만 하고 기다리세요.',
  'coord.linkNotifyHelper':
    '[Corvella 연결] 이제 \'{name}\' 탭의 헬퍼입니다. 그 탭이 `corvella prompt`로 일을 보낼 수 있습니다. 일을 마치면 `corvella prompt "{name}" "한 일"`로 보고하세요. 리드 저장소의 코드 맞추기: 같은 컴퓨터 → 브랜치/워크트리, 다른 컴퓨터 → 둘 다 닿는 git 원격, 없으면 send/fetch로 `git bundle` (`corvella whoami`가 어느 쪽인지 알려 줍니다). 결과, 로그, 이미지 같은 파일은 `corvella send "{name}" <path>` / `corvella fetch "{name}" <path>`로 주고받습니다(다른 컴퓨터끼리도) — 각 파일이 어디에 놓였는지는 명령 출력에 나옵니다. 누구와 일하는지는 언제든 `corvella whoami`로 다시 확인할 수 있습니다. 따로 지시가 없으면 지금은 준비만 하고 기다리세요.',
  'coord.unlinkNotify':
    '[Corvella 연결 해제] 탭 연결이 풀렸습니다. 이제 상대 창에 일을 맡기거나 보고하지 마세요. 지금 누구와 일하는지는 `corvella whoami`로 확인하세요.',
  'coord.helperOpenedUnder': "헬퍼 '{name}'을(를) '{lead}' 아래에 열었습니다",
  'coord.helperOpened': "헬퍼 '{name}'을(를) 새 탭에 열었습니다",
  'coord.helperGo': '보기',
  'coord.spawnUnknownAgent':
    "헬퍼를 열지 않았습니다: '{agent}'은(는) Corvella가 시작하는 에이전트가 아닙니다 — claude, codex, gemini, opencode 중에서 쓰세요",
  'coord.spawnControl':
    '헬퍼를 열지 않았습니다: 폴더, 브랜치 또는 작업에 안전하게 입력할 수 없는 제어 문자가 있습니다',
  'talk.tabMark': '에이전트 대화 중 — 클릭하면 봅니다',
  'peer.helperTip': "'{host}'에서 리드 '{lead}'의 헬퍼",
};

export default messages;
