// English texts of the limit warning, the hand-over to Codex and the briefing.

const messages: Record<string, string> = {
  'limit.title': 'Claude 5-hour usage at {pct}%',
  'limit.eta': 'At this pace the limit is hit around {time} (estimate)',
  'limit.resets': 'Resets at {time}',
  'limit.hint': 'Close to the limit. You can carry on in Codex.',
  'limit.continue': 'Continue in Codex?',
  'limit.seeUsage': 'See usage',
  'limit.noClaudeTab': 'No Claude tab to hand over — open the tab Claude was working in first.',
  'limit.handoverAsk':
    "Start Codex in a new tab in the folder of '{tab}' ({cwd})? Claude's last answer goes along as its first message. The Claude tab stays as it is.",
  'brief.title': 'While you were away',
  'brief.since': 'Since {time}',
  'brief.waiting': 'Waiting for you',
  'brief.trouble': 'Stuck or failed',
  'brief.finished': 'Finished',
  'brief.usage': 'Usage',
  'brief.plan': '{agent} · 5h {s} · week {w}',
  'brief.resets': 'resets {time}',
  'brief.quiet': 'Nothing needs you — all quiet.',
  'brief.sumUp': 'Ask the assistant to sum up',
  'brief.notInstalled': '{cmd} not installed',
  'brief.reason.error': 'connection error',
  'brief.reason.closed': 'disconnected',
  'brief.reason.stuck': 'stuck',
};

export default messages;
