// Texts of the alerts, the attention bell, the resume card and the start-up pills (English).

const messages: Record<string, string> = {
  'notify.digest': '{n, plural, one {# agent alert} other {# agent alerts}}',
  'attn.bellHint': '{n} to check — click for the list ({key}: jump to the one waiting longest)',
  'attn.bellHintNoKey': '{n} to check — click for the list',
  'attn.bellNone': 'Nothing to check',
  'attn.title': 'To check',
  'attn.need': 'Needs you',
  'attn.done': 'Finished (not seen)',
  'attn.markAll': 'Mark all read',
  'attn.empty': 'Nothing needs you right now',
  'attn.replyPh': 'Type a reply, Enter to send',
  'attn.allow': 'Allow',
  'attn.deny': 'Deny',
  'attn.sent': 'Sent',
  'attn.noKeys': "This prompt can't be answered with a button — reply in words, or choose in its tab",
  'attn.notWaiting': 'That agent is not waiting for an answer any more',
  'agents.justNow': 'just now',
  'agents.forMin': 'for {n}m',
  'agents.forHour': 'for {h}h {m}m',
  'resume.cardTitle': 'Resume previous session',
  'resume.badge': 'Resume previous conversation',
  'resume.open': 'Open',
  'resume.run': 'Resume',
  'resume.runAll': 'Resume all',
  'resume.autoAsk': 'Resume conversations automatically after a restart from now on?',
  'resume.autoYes': 'Automatically',
  'resume.autoNo': 'Keep asking',
  'resume.skipsPerms': 'skips permissions',
  'resume.skipsPermsH':
    'Resumes with permission prompts skipped, as it was first launched (--dangerously-skip-permissions).',
  'sessions.justNow': 'just now',
  'sessions.minAgo': '{n}m ago',
  'sessions.hourAgo': '{n}h ago',
  'sessions.dayAgo': '{n}d ago',
  'term.freshStart': 'No conversation to continue here — starting a new one',
  'term.rootRefusal':
    'Claude Code refused --dangerously-skip-permissions as root and exited. You can fix the startup command in the server settings.',
  'term.rootRefusalLocal':
    "Claude Code refused --dangerously-skip-permissions as root and exited. This PC's shell runs as root: start Claude without that option, or run Corvella as a regular user.",
  'term.openServerSettings': 'Open server settings',
  'term.noTmux':
    'No tmux on this host — the startup command was skipped. tmux keeps agents alive across disconnects',
  'term.installTmux': 'Install tmux',
  'term.retryStartup': 'Retry',
  'term.runWithoutTmux': 'Run without tmux',
  'term.cmdMissing':
    "'{cmd}' was not found on this host, so the startup command was skipped — it is not installed, or not on PATH",
  'term.installAndRun': 'Install {cmd} and run',
  'term.pathRetry': 'Add ~/.local/bin to PATH and retry',
};

export default messages;
