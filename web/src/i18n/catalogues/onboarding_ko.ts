// Korean texts of the first-run wizard.

const messages: Record<string, string> = {
  'onboard.skip': '건너뛰기',
  'onboard.back': '이전',
  'onboard.next': '다음',
  'onboard.done': '시작하기',
  'onboard.welcomeT': 'Corvella에 오신 것을 환영합니다',
  'onboard.welcomeB': '이 PC와 서버에서 AI 코딩 에이전트와 함께 일하기 위한 터미널입니다.',
  'onboard.point1': 'SSH·로컬 탭, 분할, 점프 호스트, 포트 포워딩',
  'onboard.point2': '클릭 한 번으로 이어 가는 에이전트 세션 기록',
  'onboard.point3': '작업 중/대기 중 감지와 에이전트 대시보드',
  'onboard.connectT': '연결해 볼까요',
  'onboard.connectB': '첫 탭을 어디에서 열지 고르세요. 서버는 언제든 더 추가할 수 있습니다.',
  'onboard.addServer': '서버 추가',
  'onboard.addServerH': '호스트, 사용자, 로그인 방법을 입력합니다.',
  'onboard.importSsh': '~/.ssh/config 가져오기',
  'onboard.importSshH': 'SSH 설정의 모든 호스트를 저장된 서버로 만듭니다.',
  'onboard.localShell': '로컬 셸로 시작',
  'onboard.localShellH': '바로 이 PC에서 탭을 엽니다.',
  'onboard.hooksT': 'Claude 훅 — 꼭 설치하세요',
  'onboard.hooksB':
    '훅을 설치하면 Corvella가 에이전트가 작업 중인지, 입력을 기다리는지 정확히 알 수 있습니다.',
  'onboard.hooks1': '서버(또는 로컬 탭)에 연결하기',
  'onboard.hooks2': '명령 팔레트 열기:',
  'onboard.hooks3': "'Claude 훅 설치' 실행하기",
  'onboard.hooksHint': '훅이 없으면 화면을 보고 추측하므로 더 느리고 덜 정확합니다.',
  'onboard.tourT': '알아 두면 좋은 네 가지',
  'onboard.tour1T': '오른쪽 패널',
  'onboard.tour1B': '세션, 파일, 에이전트 대시보드는 오른쪽 패널에 있습니다.',
  'onboard.tour2T': '빠른 명령',
  'onboard.tour2B': '자주 입력하는 명령을 저장해 두고 클릭 한 번으로 패널에 보냅니다.',
  'onboard.tour3T': '끌어서 놓기',
  'onboard.tour3B': '파일을 패널에 끌어다 놓으면 그 폴더로 업로드됩니다.',
  'onboard.tour4T': '상태 표시줄의 사용량',
  'onboard.tour4B': '상태 표시줄에서 에이전트 사용 한도를 얼마나 썼는지 볼 수 있습니다.',
};

export default messages;
