// Korean texts of the setup card.

const messages: Record<string, string> = {
  'setup.title': '설치 상태 · {name}',
  'setup.thisPc': '이 PC',
  'setup.palette': '설치 상태 확인: {name}',
  'setup.checking': '확인하는 중…',
  'setup.failed': '확인하지 못했습니다 — {why}',
  'setup.installed': '설치됨',
  'setup.older': '이전 버전 {v}',
  'setup.missing': '없음',
  'setup.notSignedIn': '로그인 안 됨',
  'setup.loginHow':
    '직접 로그인하세요: 그 서버의 탭에서 claude를 실행하고 브라우저 로그인을 따라가면 됩니다.',
  'setup.install': '설치',
  'setup.update': '업데이트',
  'setup.installAll': '모두 설치 ({n})',
  'setup.recheck': '다시 확인',
  'setup.more': '서버 {n}개 더',
  'setup.askTyped': '{name}의 탭에 이 명령을 입력할까요?',
  'setup.askUpload': '{name}에 원격 브리지를 올릴까요?',
  'setup.uploadNote': '원격 브리지는 입력하지 않고 파일로 올립니다 (~/.corvella/corvella).',
  'setup.doType': '입력하기',
  'setup.doUpload': '올리기',
  'setup.sent': '설치 명령을 탭에 입력했습니다. 끝나면 이 카드가 알아서 다시 확인합니다.',
  'setup.uploaded': '원격 브리지를 올렸습니다. 새 셸에서 corvella를 쓸 수 있습니다.',
  'setup.uploadFailed':
    '원격 브리지를 올리지 못했습니다: 홈 폴더에 쓰기가 파일 전송(SFTP)과 SSH 명령 모두에서 실패했습니다 — {why}',
  'setup.tabTitle': '{name} 설치',
  'setup.item.claude': 'Claude Code',
  'setup.item.claudeLogin': 'Claude 로그인',
  'setup.item.hooks': '에이전트 훅 (상태)',
  'setup.item.bridge': '원격 브리지 (corvella 명령)',
  'setup.item.git': 'git',
  'setup.item.tmux': 'tmux',
  'setup.item.node': 'Node.js',
  'setup.item.codex': 'Codex',
  'setup.item.gemini': 'Gemini CLI',
  'setup.item.opencode': 'OpenCode',
  'setup.level.need': '필수',
  'setup.level.recommend': '권장',
  'setup.level.optional': '선택',
  'setup.note.npm': 'Node.js(npm)가 필요합니다 — 설치하면 Node.js부터 설치합니다.',
  'setup.note.python3': '설치하려면 python3가 필요합니다.',
  'setup.note.unregistered': '파일은 있지만 Claude 설정에 등록되어 있지 않습니다.',
  'setup.note.afterInstall': 'Claude Code를 설치한 뒤에.',
  'setup.note.agents':
    '이 서버의 Codex, Gemini CLI, OpenCode에도 설정합니다. 다음에 Codex를 시작하면 "Hooks need review" 화면이 한 번 나옵니다 — 그곳에서도 상태를 보려면 "2. Trust all and continue"를 고르세요 (어느 쪽이든 Codex는 작동합니다). Gemini CLI는 신뢰한 폴더에서만 훅을 실행합니다.',
  'setup.note.synologyGit': 'Synology: 패키지 센터에서 Git Server를 설치하면 git 명령이 생깁니다.',
  'setup.note.synologyTmux': 'Synology: tmux는 패키지 센터에 없습니다. 없어도 탭은 잘 작동합니다.',
  'setup.tabUser': '이 탭은 {user}(으)로 실행 중입니다 — 위의 확인 결과는 로그인 계정({login}) 기준입니다.',
  'setup.tabUserInstall': '이 탭의 계정에 설치',
  'setup.askTabUser':
    '에이전트 훅과 원격 브리지 설치 명령을 이 탭의 셸에 입력할까요? {user}의 홈(~/.corvella)에만 씁니다. sudo는 쓰지 않습니다.',
  'setup.tabUserSent':
    '설치 명령을 이 탭({user})에 입력했습니다. 위 목록은 로그인 계정 기준이라 바뀌지 않습니다.',
  'setup.tabUserBusy':
    '이 탭에서 에이전트가 실행 중이라 아무것도 입력하지 않았습니다 — 에이전트를 끝내고 셸 프롬프트가 돌아오면 다시 누르세요.',
};

export default messages;
