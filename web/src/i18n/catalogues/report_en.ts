// English texts of the work report and the usage palette row.

const messages: Record<string, string> = {
  'usageWin.palette': 'Open usage window (by agent, model, day)',
  'report.palette': 'What got done today (report)',
  'report.title': 'Work report',
  'report.kindToday': 'Today',
  'report.kindYesterday': 'Yesterday',
  'report.kindWeek': 'Last 7 days',
  'report.loading': 'Gathering conversations and changes…',
  'report.failed': "Couldn't make the report — {why}",
  'report.showMarkdown': 'Show Markdown',
  'report.copy': 'Copy',
  'report.copied': 'Report copied',
  'report.save': 'Save as file',
  'report.saved': 'Saved — {path}',
  'report.mdToday': 'What got done today — {date}',
  'report.mdYesterday': 'What got done yesterday — {date}',
  'report.mdOther': 'What got done — {date}',
  'report.mdPeriod': 'Period: {from} – {to}',
  'report.mdCount':
    '{n, plural, one {# conversation} other {# conversations}} ({done} finished · {live} in progress)',
  'report.mdCountOf':
    '{n} of {total, plural, one {# conversation} other {# conversations}} ({done} finished · {live} in progress)',
  'report.mdUsage': 'Usage and cost',
  'report.mdThisPc': 'This PC',
  'report.mdMessages': '{n, plural, one {# message} other {# messages}}',
  'report.mdTotal': 'Total',
  'report.mdUsageNote':
    "Usage is the status bar's number: the last 24 hours whatever the period, Claude on this PC and connected servers.",
  'report.mdConversations': 'Conversations',
  'report.mdNone': 'No agent conversations in this period.',
  'report.mdUntitled': '(untitled)',
  'report.mdWhere': 'Where',
  'report.mdTab': 'tab',
  'report.stWorking': 'in progress',
  'report.stWaiting': 'waiting for you',
  'report.stDone': 'finished (tab open)',
  'report.stEnded': 'finished',
  'report.mdLastAnswer': 'Last answer',
  'report.mdFiles': '{n, plural, one {# file} other {# files}} changed in the folder',
  'report.mdCommits': '{n, plural, one {# commit} other {# commits}}',
};

export default messages;
