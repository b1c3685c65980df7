// English texts of the first-run wizard.

const messages: Record<string, string> = {
  'onboard.skip': 'Skip',
  'onboard.back': 'Back',
  'onboard.next': 'Next',
  'onboard.done': 'Get started',
  'onboard.welcomeT': 'Welcome to Corvella',
  'onboard.welcomeB': 'A terminal built for working with AI coding agents, on this PC and on your servers.',
  'onboard.point1': 'SSH & local tabs, splits, jump hosts, port forwards',
  'onboard.point2': 'Agent session history with one-click resume',
  'onboard.point3': 'Working/waiting detection and the agent dashboard',
  'onboard.connectT': "Let's connect",
  'onboard.connectB': 'Pick where your first tab should open. You can add more servers at any time.',
  'onboard.addServer': 'Add a server',
  'onboard.addServerH': 'Enter a host, user and how to sign in.',
  'onboard.importSsh': 'Import ~/.ssh/config',
  'onboard.importSshH': 'Every host in your SSH config becomes a saved server.',
  'onboard.localShell': 'Start with a local shell',
  'onboard.localShellH': 'Open a tab on this PC right away.',
  'onboard.hooksT': 'Claude hooks — do install them',
  'onboard.hooksB':
    'With the hooks in place, Corvella knows exactly when an agent is working and when it waits for you.',
  'onboard.hooks1': 'Connect to a server (or a local tab)',
  'onboard.hooks2': 'Open the command palette:',
  'onboard.hooks3': "Run 'Install Claude hooks'",
  'onboard.hooksHint': 'Without the hooks, Corvella guesses from the screen, which is slower and less exact.',
  'onboard.tourT': 'Four things to know',
  'onboard.tour1T': 'The right panel',
  'onboard.tour1B': 'Sessions, files and the agent dashboard sit in the panel on the right.',
  'onboard.tour2T': 'Quick commands',
  'onboard.tour2B': 'Save commands you type often and send them to a pane with one click.',
  'onboard.tour3T': 'Drag and drop',
  'onboard.tour3B': 'Drop files on a pane to upload them to its folder.',
  'onboard.tour4T': 'Usage in the status bar',
  'onboard.tour4B': "The status bar shows how much of your agents' usage limits is spent.",
};

export default messages;
