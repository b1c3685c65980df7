// The Korean texts of the conversations panel, the agents view, the fork
// dialog and the phone switch.

const messages: Record<string, string> = {
  'sessions.title': '에이전트 세션 기록',
  'sessions.tip': '에이전트 세션 기록\n지난 대화를 찾아 이어 하거나 갈라 시작합니다',
  'sessions.viewSessions': '세션',
  'sessions.viewAgents': '에이전트',
  'sessions.search': '검색…',
  'sessions.scopeAll': '전체',
  'sessions.scopeCwd': '현재 폴더',
  'sessions.empty': '이어 할 수 있는 세션이 없습니다',
  'sessions.more': '더 보기',
  'sessions.itemMenu': '더 많은 작업',
  'sessions.badId': '이어 하기 차단: 세션 ID 형식이 올바르지 않습니다',
  'sessions.menuResume': '새 탭에서 이어 하기',
  'sessions.menuViewLog': '기록 보기',
  'sessions.menuCopyCmd': '이어 하기 명령 복사',
  'sessions.menuCopyId': '세션 ID 복사',
  'sessions.menuCopyPath': '기록 파일 경로 복사',
  'sessions.menuOpenLog': '기록 파일 열기',
  'sessions.menuOpenCwd': '작업 폴더 열기',
  'sessions.logEmpty': '보여 줄 대화가 없습니다',
  'sessions.roleUser': '나',
  'agents.none': '활동 중인 에이전트 없음',
  'agents.viewList': '목록',
  'agents.viewBoard': '보드',
  'agents.emptyHint':
    '연결된 탭에서 Claude/Codex 등을 실행하면 상태가 여기에 나타납니다. 줄을 누르면 그 탭으로 이동합니다.',
  'agents.sendEnter': 'Enter 보내기',
  'agents.sendEsc': 'Esc 보내기',
  'agents.queued': '대기 중',
  'agents.queuePlaceholder': '끝나면 보낼 프롬프트…',
  'agents.sendPlaceholder': '프롬프트 보내기…',
  'agents.queue': '대기열에',
  'agents.send': '보내기',
  'board.working': '작업 중',
  'board.need': '응답 필요',
  'board.review': '완료 · 검토',
  'board.idle': '쉬는 중',
  'board.empty': '없음',
  'board.unread': '새 알림',
  'review.toolbar': '변경 검토 (git diff · 줄 코멘트)',
  'queue.inLine': '{n}개 대기',
  'fork.menu': '↱ 새 탭으로 갈라 시작',
  'fork.tip':
    '대화 갈라 시작\n지금까지의 대화를 새 탭에 복사해 다른 방향으로 진행합니다. 이 탭은 그대로 남습니다.',
  'fork.unsupported':
    '대화 갈라 시작 — {agent}에는 안 됩니다\nClaude와 Codex 대화만 갈라 시작할 수 있습니다.',
  'fork.noSession':
    '대화 갈라 시작 — 아직 준비되지 않음\n에이전트가 이 탭에서 한 번 답하면 쓸 수 있습니다. 그때 앱이 어떤 대화인지 알게 됩니다.',
  'fork.noHook':
    "대화 갈라 시작 — 이 서버에 Claude 훅이 없습니다\n명령 팔레트 → 'Claude 훅 설치'를 실행한 뒤 Claude가 한 번 답하게 하세요.",
  'fork.noHookOpen':
    "이 서버의 설정 점검을 열었습니다. 'Claude 훅' 줄에서 설치를 누르세요. Claude가 한 번 답하면 갈라 시작할 수 있습니다.",
  'fork.noAgent': '이 탭에서 Claude나 Codex 대화를 찾지 못했습니다.',
  'fork.title': '대화 갈라 시작',
  'fork.sub': '“{name}”의 대화를 새 탭에 복사해 다른 시도를 할 수 있게 합니다. 원래 탭은 그대로 남습니다.',
  'fork.worktree': '폴더도 갈라 시작 (새 git 워크트리)',
  'fork.worktreeHint':
    '새 브랜치의 별도 폴더에서 시작하므로 두 에이전트가 서로의 파일을 덮어쓰지 않습니다. 커밋하지 않은 변경은 따라가지 않습니다. git 저장소가 아니면 같은 폴더에서 시작합니다.',
  'fork.worktreeOff':
    '여기서는 쓸 수 없습니다 (bash 계열 셸이 아니거나 그 셸이 열 수 없는 폴더). 같은 폴더에서 시작합니다.',
  'fork.branch': '새 브랜치 이름',
  'fork.command': '실행할 명령',
  'fork.skipPerm': '원래 탭처럼 권한 확인 없이 실행됩니다.',
  'fork.go': '갈라 시작',
  'phone.thisPc': '이 PC',
  'phone.failed': '{name}에서 폰 연결을 설정하지 못했습니다: {why}',
  'phone.mark': '폰에서 접근 가능 (/rc 켜짐)',
};

export default messages;
