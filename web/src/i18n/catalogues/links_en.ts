// Texts of tab ties, their briefings and helpers opened by coordination (English).

const messages: Record<string, string> = {
  'coord.linked': "'{lead}' ↔ '{sub}' connected — just tell the lead in plain language now",
  'coord.linkedCoordOn':
    "Turned agent coordination on and connected '{lead}' ↔ '{sub}' — just tell the lead in plain language now",
  'coord.linkNotifyLead':
    '[Corvella link] You are now connected with the \'{name}\' tab. To task it and get the answer: `corvella prompt "{name}" --file task.md` → `corvella wait "{name}" --state done --timeout 540` → `corvella result "{name}"` (timed out? run the wait again). Its screen: `corvella read "{name}" --new`. Sync code from the lead\'s repo: same machine → branch/worktree; other machine → a git remote both reach, else a `git bundle` via send/fetch (`corvella whoami` says which). Files such as results, logs and images go with `corvella send "{name}" <path>` / `corvella fetch "{name}" <path>` (even across machines) — the command\'s output says where each file landed. You can always re-check who you work with using `corvella whoami`. Unless told otherwise, just get ready and wait for now.',
  'coord.linkNotifyHelper':
    '[Corvella link] You are now a helper for the \'{name}\' tab. It may send you work with `corvella prompt`. When you finish something, report back with `corvella prompt "{name}" "what you did"`. Sync code from the lead\'s repo: same machine → branch/worktree; other machine → a git remote both reach, else a `git bundle` via send/fetch (`corvella whoami` says which). Files such as results, logs and images go with `corvella send "{name}" <path>` / `corvella fetch "{name}" <path>` (even across machines) — the command\'s output says where each file landed. You can always re-check who you work with using `corvella whoami`. Unless told otherwise, just get ready and wait for now.',
  'coord.unlinkNotify':
    '[Corvella unlink] The tab connection has been removed. Do not task or report to the other pane any more. `corvella whoami` shows who you work with now.',
  'coord.helperOpenedUnder': "Helper '{name}' opened under '{lead}'",
  'coord.helperOpened': "Helper '{name}' opened in a new tab",
  'coord.helperGo': 'Show',
  'coord.spawnUnknownAgent':
    "No helper opened: '{agent}' is not an agent Corvella starts — use claude, codex, gemini or opencode",
  'coord.spawnControl':
    'No helper opened: its folder, branch or task holds a control character that cannot be typed safely',
  'talk.tabMark': 'In an agent talk — click to see it',
  'peer.helperTip': "Helper of lead '{lead}' on '{host}'",
};

export default messages;
