// The sections of the settings panel, the words each is found by, and the
// search rule. The command palette reads these tables too, so they live
// apart from the panel's lazily loaded views.

export const SECTIONS = [
  'appearance',
  'terminal',
  'agents',
  'assistant',
  'notifications',
  'coordination',
  'connection',
  'startup',
  'snippets',
  'shortcuts',
  'guide',
  'labs',
  'about',
] as const;

export type SectionId = (typeof SECTIONS)[number];

export const isSection = (id: unknown): id is SectionId => SECTIONS.includes(id as SectionId);

/** Extra search words of each section, Korean and English in one text. */
export const SECTION_HINTS: Readonly<Record<SectionId, string>> = {
  appearance:
    '테마 폰트 글꼴 크기 언어 줄간격 자간 굵기 볼드 여백 합자 대비 명암 타이틀바 탭 그룹 빠른 명령 바 theme font size language line height letter spacing weight bold padding ligature contrast titlebar tab group quick bar',
  terminal:
    '커서 깜빡임 벨 소리 스크롤 감도 붙여넣기 이미지 스크린샷 업로드 드롭 한도 용량 클립보드 스크롤백 기록 셸 관리자 우클릭 복사 선택 링크 툴바 cursor blink bell scroll sensitivity paste image screenshot upload drop limit size clipboard scrollback history shell admin right click copy select link toolbar 로그인 셸 sudo bash zsh fish dash login shell',
  agents:
    '에이전트 AI 상태 감지 비용 예산 사용량 토큰 달러 폰 휴대폰 모바일 원격 이어하기 rc agent ai detect cost budget usage token dollar phone mobile remote control',
  assistant:
    'AI 비서 어시스턴트 채팅 대화 질문 확인 모델 claude 설치 로그인 assistant chat ask confirm model install login 助手 アシスタント',
  notifications:
    '알림 방해금지 알림음 소리 웹훅 디스코드 슬랙 폰 링 테두리 빛 종 읽음 notify notification quiet hours sound webhook discord slack ntfy phone ring glow bell unread 긴급 표시 urgency hint',
  coordination:
    '조정 연결 협업 리드 헬퍼 도우미 대등 대화 파일 전송 참여 프로젝트 폴더 승인 coordination coordinate connect lead helper talk send fetch transfer participate project folder approve HTTP 창구 게이트웨이 토큰 포트 스크립트 gateway http api token port script curl openai',
  connection:
    '연결 SSH 재연결 keepalive 끊김 프롬프트 마크 셸 통합 connection ssh reconnect keepalive disconnect prompt marks shell integration',
  startup:
    '시작 종료 복원 고정 핀 자동 이어가기 재개 데몬 지속 세션 트레이 종료 확인 탐색기 우클릭 startup exit quit restore pinned resume daemon persist session tray confirm explorer context menu 파일 관리자 file manager',
  snippets: '스니펫 명령 커맨드 프롬프트 자동화 예약 snippet command prompt automation schedule',
  shortcuts: '단축키 키 바인딩 소환 전역 shortcut key binding hotkey summon global',
  guide: '사용법 도움말 가이드 매뉴얼 how to guide help manual usage docs',
  labs: '실험 실험실 베타 빠른 응답 승인 labs experimental beta quick approve',
  about:
    '버전 정보 업데이트 자동 확인 끄기 설정파일 초기화 백업 내보내기 가져오기 문의 익명 사용 통계 about version update config reset export import backup contact feedback anonymous usage statistics telemetry',
};

/** Per section, the texts of its labels and hints that the search also matches. */
export const SECTION_ITEMS: Readonly<Partial<Record<SectionId, readonly string[]>>> = {
  appearance: [
    'settings.family',
    'settings.familyHint',
    'settings.size',
    'settings.lineHeight',
    'settings.letterSpacing',
    'settings.fontWeight',
    'settings.fontWeightBold',
    'settings.ligatures',
    'settings.ligaturesHint',
    'settings.minContrast',
    'settings.minContrastHint',
    'settings.termPadBottom',
    'settings.customTitlebar',
    'settings.tabGrouping',
    'settings.tabGroupHint',
    'settings.quickBar',
    'settings.quickBarHint',
    'settings.uiScale',
    'settings.uiScaleHint',
    'settings.verticalTabs',
    'settings.verticalTabsHint',
    'settings.githubPrChip',
    'settings.githubPrChipHint',
  ],
  terminal: [
    'settings.cursorStyle',
    'settings.cursorBlink',
    'settings.rightClick',
    'settings.rcSmart',
    'settings.rcHint',
    'settings.copyOnSelect',
    'settings.wordSeparator',
    'settings.wordSeparatorHint',
    'settings.linkClick',
    'settings.linkClickHint',
    'settings.scrollSensitivity',
    'settings.paneToolbar',
    'settings.paneToolbarHint',
    'settings.pasteWarnMultiline',
    'paste.setting',
    'paste.settingHint',
    'paste.clearBtn',
    'settings.dropAnyFile',
    'settings.dropAnyFileHint',
    'settings.dropUploadMax',
    'settings.dropUploadMaxHint',
    'settings.defaultShell',
    'settings.allowAdminPanes',
    'settings.allowAdminPanesHint',
    'settings.scrollback',
    'settings.persistScrollback',
    'settings.bellSound',
    'settings.bellSoundHint',
    'settings.visualBell',
  ],
  agents: [
    'settings.agentDetect',
    'settings.setupCheckAuto',
    'settings.setupCheckAutoHint',
    'phone.title',
    'phone.toggle',
    'phone.hint',
    'phone.openTabs',
    'phone.others',
    'settings.remoteUsage',
    'settings.remoteUsageHint',
    'settings.budget',
    'settings.budgetHint',
  ],
  notifications: [
    'settings.notifyEnabled',
    'settings.notifyAgentsOnly',
    'settings.attnRing',
    'settings.attnRingHint',
    'settings.briefing',
    'settings.briefingHours',
    'settings.briefingHint',
    'settings.quietHours',
    'settings.notifyFlash',
    'settings.notifySound',
    'settings.webhook',
    'settings.webhookHint',
    'settings.webhookFormat',
    'settings.webhookFormatHint',
    'settings.webhookDelay',
    'settings.webhookRepeat',
  ],
  coordination: [
    'settings.coord',
    'settings.coordHint',
    'settings.coordApprove',
    'settings.coordApproveHint',
    'settings.coordAutoApprove',
    'settings.coordAutoApproveHint',
    'gateway.title',
    'gateway.enable',
    'gateway.hint',
    'gateway.noAsk',
    'gateway.noAskHint',
    'settings.helperRowAll',
    'settings.helperRowAllHint',
    'settings.collectLinked',
    'settings.collectLinkedHint',
    'settings.coordConnectHint',
    'settings.coordProjects',
    'settings.budgetProject',
  ],
  connection: ['settings.autoReconnect', 'settings.sshShellIntegration', 'settings.sshShellIntegrationHint'],
  startup: [
    'settings.startupMode',
    'settings.startupHint',
    'settings.autoResume',
    'settings.autoResumeBypass',
    'settings.autoResumeHint',
    'settings.pinnedList',
    'settings.useDaemon',
    'settings.useDaemonHint',
    'settings.confirmQuit',
    'settings.closeToTray',
    'settings.closeToTrayHint',
    'settings.contextMenu',
    'settings.contextMenuHint',
  ],
  snippets: ['snippet.hint', 'settings.automations'],
  shortcuts: ['settings.globalHotkey', 'settings.globalHotkeyHint', 'settings.scHint'],
  labs: ['settings.labsHint', 'settings.quickApprove'],
  about: [
    'settings.updateOnStart',
    'settings.updateOnStartHint',
    'telemetry.settingTitle',
    'telemetry.settingLabel',
    'telemetry.settingHint',
    'about.feedback',
  ],
};

type Translate = (key: string) => string;

/** Whether a section is listed for a search text (an empty text lists every section). */
export function sectionMatches(id: SectionId, query: string, t: Translate): boolean {
  const q = query.trim().toLowerCase();
  if (!q) return true;
  const texts = [SECTION_HINTS[id], t(`settings.${id}`), ...(SECTION_ITEMS[id] ?? []).map(t)];
  return texts.some((text) => text.toLowerCase().includes(q));
}

/** The sections listed for a search text, in display order. */
export function matchingSections(query: string, t: Translate): SectionId[] {
  return SECTIONS.filter((id) => sectionMatches(id, query, t));
}
