// The English texts of the conversations panel, the agents view, the fork
// dialog and the phone switch.

const messages: Record<string, string> = {
  'sessions.title': 'Agent session history',
  'sessions.tip': 'Agent session history\nFind past conversations to resume or fork',
  'sessions.viewSessions': 'Sessions',
  'sessions.viewAgents': 'Agents',
  'sessions.search': 'Search…',
  'sessions.scopeAll': 'All',
  'sessions.scopeCwd': 'Current folder',
  'sessions.empty': 'No resumable sessions',
  'sessions.more': 'Show more',
  'sessions.itemMenu': 'More actions',
  'sessions.badId': 'Resume blocked: session ID has an invalid format',
  'sessions.menuResume': 'Resume in new tab',
  'sessions.menuViewLog': 'View log',
  'sessions.menuCopyCmd': 'Copy resume command',
  'sessions.menuCopyId': 'Copy session ID',
  'sessions.menuCopyPath': 'Copy log path',
  'sessions.menuOpenLog': 'Open log file',
  'sessions.menuOpenCwd': 'Open working directory',
  'sessions.logEmpty': 'No conversation to show',
  'sessions.roleUser': 'You',
  'agents.none': 'No active agents',
  'agents.viewList': 'List',
  'agents.viewBoard': 'Board',
  'agents.emptyHint':
    'Run Claude/Codex etc. in a connected tab and its status shows up here. Click a row to jump to that tab.',
  'agents.sendEnter': 'Send Enter',
  'agents.sendEsc': 'Send Esc',
  'agents.queued': 'Queued',
  'agents.queuePlaceholder': 'Prompt to send when done…',
  'agents.sendPlaceholder': 'Send a prompt…',
  'agents.queue': 'Queue',
  'agents.send': 'Send',
  'board.working': 'Working',
  'board.need': 'Needs you',
  'board.review': 'Done · to review',
  'board.idle': 'Resting',
  'board.empty': 'None',
  'board.unread': 'new',
  'review.toolbar': 'Review changes (git diff · line comments)',
  'queue.inLine': '{n} queued',
  'fork.menu': '↱ Fork into a new tab',
  'fork.tip':
    'Fork conversation\nCopy the conversation so far into a new tab and take it another way. This tab stays as it is.',
  'fork.unsupported':
    'Fork conversation — not for {agent}\nOnly Claude and Codex conversations can be forked.',
  'fork.noSession':
    'Fork conversation — not ready yet\nAvailable once the agent has answered once in this tab; that is when the app learns which conversation it is.',
  'fork.noHook':
    "Fork conversation — no Claude hook on this server\nRun Command palette → 'Install Claude hooks', then let Claude answer once.",
  'fork.noHookOpen':
    "Opened this server's setup check. Press Install on the 'Claude hooks' row; once Claude has answered once, forking works.",
  'fork.noAgent': 'No Claude or Codex conversation found in this tab.',
  'fork.title': 'Fork conversation',
  'fork.sub':
    'Copies the conversation in “{name}” into a new tab so you can try something else. The original tab stays as it is.',
  'fork.worktree': 'Fork the folder too (new git worktree)',
  'fork.worktreeHint':
    "Starts in a separate folder on a new branch, so the two agents don't overwrite each other's files. Uncommitted changes don't come along. Not a git repository → it starts in the same folder.",
  'fork.worktreeOff':
    "Not available here (not a bash-like shell, or a folder that shell can't open). It starts in the same folder.",
  'fork.branch': 'New branch name',
  'fork.command': 'Command to run',
  'fork.skipPerm': 'Like the original, it runs without permission prompts.',
  'fork.go': 'Fork',
  'phone.thisPc': 'this PC',
  'phone.failed': 'Could not set up phone access on {name}: {why}',
  'phone.mark': 'Reachable from your phone (/rc active)',
};

export default messages;
