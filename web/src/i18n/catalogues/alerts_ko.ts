// Texts of the alerts, the attention bell, the resume card and the start-up pills (Korean).

const messages: Record<string, string> = {
  'notify.digest': '에이전트 알림 {n}건',
  'attn.bellHint': '확인할 것 {n}개 — 눌러서 목록 보기 ({key}: 가장 오래 기다린 곳으로)',
  'attn.bellHintNoKey': '확인할 것 {n}개 — 눌러서 목록 보기',
  'attn.bellNone': '확인할 것 없음',
  'attn.title': '확인할 것',
  'attn.need': '응답 필요',
  'attn.done': '완료 (아직 안 봄)',
  'attn.markAll': '모두 읽음',
  'attn.empty': '지금은 기다리는 에이전트가 없습니다',
  'attn.replyPh': '답을 입력하고 Enter',
  'attn.allow': '허용',
  'attn.deny': '거부',
  'attn.sent': '보냈습니다',
  'attn.noKeys': '이 질문은 버튼으로 답할 수 없습니다 — 글로 답하거나 해당 탭에서 고르세요',
  'attn.notWaiting': '그 에이전트는 더 이상 답을 기다리지 않습니다',
  'agents.justNow': '방금',
  'agents.forMin': '{n}분째',
  'agents.forHour': '{h}시간 {m}분째',
  'resume.cardTitle': '이전 세션 이어가기',
  'resume.badge': '이전 대화 이어가기',
  'resume.open': '열기',
  'resume.run': '이어가기',
  'resume.runAll': '모두 이어가기',
  'resume.autoAsk': '앞으로 재시작 후 대화를 자동으로 이어갈까요?',
  'resume.autoYes': '자동으로',
  'resume.autoNo': '계속 묻기',
  'resume.skipsPerms': '권한 확인 건너뜀',
  'resume.skipsPermsH':
    '처음 실행할 때처럼 권한 확인을 건너뛰고 이어갑니다 (--dangerously-skip-permissions).',
  'sessions.justNow': '방금',
  'sessions.minAgo': '{n}분 전',
  'sessions.hourAgo': '{n}시간 전',
  'sessions.dayAgo': '{n}일 전',
  'term.freshStart': '이어갈 대화가 없습니다 — 새로 시작합니다',
  'term.rootRefusal':
    'Claude Code가 root 권한에서 --dangerously-skip-permissions를 거부하고 종료했습니다. 서버 설정에서 시작 명령을 고칠 수 있습니다.',
  'term.rootRefusalLocal':
    'Claude Code가 root 권한에서 --dangerously-skip-permissions를 거부하고 종료했습니다. 이 PC의 셸이 root로 실행 중입니다. 이 옵션 없이 Claude를 시작하거나 Corvella를 일반 사용자로 실행하세요.',
  'term.openServerSettings': '서버 설정 열기',
  'term.noTmux':
    '이 호스트에 tmux가 없어 시작 명령을 건너뛰었습니다. tmux가 있으면 연결이 끊겨도 에이전트가 계속 실행됩니다',
  'term.installTmux': 'tmux 설치',
  'term.retryStartup': '다시 시도',
  'term.runWithoutTmux': 'tmux 없이 실행',
  'term.cmdMissing':
    "이 호스트에서 '{cmd}'을(를) 찾지 못해 시작 명령을 건너뛰었습니다 — 설치되지 않았거나 PATH에 없습니다",
  'term.installAndRun': '{cmd} 설치 후 실행',
  'term.pathRetry': '~/.local/bin을 PATH에 추가하고 다시 시도',
};

export default messages;
