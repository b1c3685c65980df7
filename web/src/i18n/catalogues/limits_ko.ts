// 사용 한도 경고, Codex로 넘기기, 돌아왔을 때의 브리핑 문구 (한국어).

const messages: Record<string, string> = {
  'limit.title': 'Claude 5시간 사용량 {pct}%',
  'limit.eta': '지금 속도라면 {time}쯤 한도에 닿습니다 (추정)',
  'limit.resets': '{time}에 초기화',
  'limit.hint': '한도에 가까워졌습니다. Codex에서 이어서 할 수 있습니다.',
  'limit.continue': 'Codex에서 이어서 할까요?',
  'limit.seeUsage': '사용량 보기',
  'limit.noClaudeTab': '넘길 Claude 탭이 없습니다 — 먼저 Claude가 작업하던 탭을 여세요.',
  'limit.handoverAsk':
    "'{tab}'의 폴더({cwd})에서 새 탭으로 Codex를 시작할까요? Claude의 마지막 답변이 첫 메시지로 함께 갑니다. Claude 탭은 그대로 둡니다.",
  'brief.title': '자리를 비운 동안',
  'brief.since': '{time} 이후',
  'brief.waiting': '기다리는 중',
  'brief.trouble': '멈춤 또는 실패',
  'brief.finished': '완료',
  'brief.usage': '사용량',
  'brief.plan': '{agent} · 5시간 {s} · 주간 {w}',
  'brief.resets': '{time}에 초기화',
  'brief.quiet': '손볼 일이 없습니다 — 모두 조용합니다.',
  'brief.sumUp': '어시스턴트에게 요약 부탁하기',
  'brief.notInstalled': '{cmd} 설치되지 않음',
  'brief.reason.error': '연결 오류',
  'brief.reason.closed': '연결 끊김',
  'brief.reason.stuck': '멈춤',
};

export default messages;
