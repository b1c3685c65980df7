// The app described in its own words, one paragraph per topic, for the
// assistant's help tool. English whatever the app's language: the agent
// reads them and answers in the person's language.

export const HELP_TOPICS: Readonly<Record<string, string>> = {
  overview:
    'Corvella is a terminal for working with AI coding agents. Tabs hold panes (this PC, SSH servers, the background session keeper); the app sees which agent runs in a pane (Claude Code, Codex, Gemini CLI, OpenCode) and whether it works, waits for the person or is done. The bell list gathers the agents that want the person or have finished; the status bar shows spending and plan limits; the sessions panel lists every pane and its state.',
  helper:
    'Lead and helpers: a lead tab can have helper tabs (link them from the tab menu or by dragging). The lead\'s agent reaches its helpers with the corvella command-line tool: corvella list, corvella prompt "<tab>" …, corvella result "<tab>", corvella spawn, corvella send / fetch for files, corvella whoami for the team. Each action of a helper may be asked about first, as coordination\'s approval setting says.',
  project:
    "Saved projects keep a set of tabs (their servers, folders, start commands, conversations, lead and helper ties and peer talk) to open again in one go. Save from the tab strip or the side list; open, rename or delete them from the project menu; an open project's tabs close together.",
  recipe:
    'Recipes are team templates without a folder or server: tabs with their agents and roles, who helps whom, a peer talk or a first instruction for the lead. Four are built in; save the open tabs as your own. Running one asks for the folder, server and topic, shows the steps and carries them out; a stopped run can be retried or skipped from the failed step.',
  queue:
    'The work queue holds instructions for agents: a line per tab, and a shared line the next free agent takes. A task is typed in when its agent is at rest; stuck or failed tasks can be sent again or set aside, and a line or the whole queue can be paused.',
  review:
    "Reviewing changes: the review window shows a tab's uncommitted work or its whole branch since the base, file by file. Comment on lines and send the comments to the tab's agent as one instruction (typed at once when it is at rest, else first in its queue line); revert a file or commit from there. A sent comment shows as likely fixed once its line changes.",
  talk: 'Peer talk (⇄): two agents talk as equals; the app carries each reply to the other side. Styles: free, review, debate, verify, brainstorm. It stops after a message cap, on [DONE], or when a side repeats itself; the person can pause, stop or add a note.',
  worktree:
    'Worktrees: an agent can work in its own git worktree on its own branch beside the main checkout. Files named in .worktreeinclude are copied into a new worktree, and .corvella/worktree.json can name a set-up command. The worktree window lists them; merged, unchanged ones no tab uses can be cleaned up.',
  fanout:
    'Fan-out gives one instruction to several agents at once, each in its own worktree and tab. When they finish, compare their results side by side (changed files, test runs), pick one by merge or pull request and clean up the others.',
  checkpoints:
    "Checkpoints save a tab's folder as it is, under refs/corvella/checkpoints/<pane>/<time>, automatically before an agent's turn when the setting is on or by hand; 30 are kept per tab. Rewind puts the folder back to one of them.",
  fork: "Forking a conversation starts a second agent from where a tab's conversation stands, in a new tab (and a worktree when asked), so two directions can be tried without losing either.",
  sftp: "The SFTP window browses a saved server's files: upload, download, rename, make folders and delete. Files can also be sent between a tab's folder and a server, or dropped onto a pane to upload them.",
  servers:
    "The side list holds saved servers (SSH, and local folder entries) in folders; pin, move, duplicate or edit them, test a connection, or import entries from ~/.ssh/config. A server's row opens a tab on it; a password is asked in a window and kept in the keyring.",
  snippet:
    'Snippets are saved commands or prompts typed into a pane from the snippet bar or the palette, with blanks filled in when they run.',
  automation: 'Automations run a snippet on a schedule in a chosen tab or server, while the app is open.',
  settings:
    'Settings: appearance (theme, font, sizes), terminal behaviour, notifications and quiet hours, coordination and its approval, the gateway, the assistant, usage and budget, updates. Every setting has a key; get_settings lists them and set_settings changes them, asking first.',
  assistant:
    "This assistant is the person's own Claude Code, signed in with their account. It acts only through the app's tools, asks before risky actions and always before deleting, and proposes a plan for longer jobs; the panel docks, folds or pops out.",
  session:
    'The sessions panel lists every pane of every tab with its agent, state, folder and server, as a list or a dashboard; the background session keeper holds shells that outlive the window, to adopt into a tab again.',
  briefing:
    'The briefing card greets the person after a time away: which agents finished, which wait for them, what went wrong and where the plan limits stand. Bell replies answer a waiting agent from the bell list without going to its tab.',
  usage:
    "The usage window shows spending (estimated from list prices), tokens and messages by agent, model, day, project or computer, over today, 7 or 30 days or the month, servers included; the plan bars show each agent's 5-hour and weekly limits with a forecast of when the 5-hour limit is reached.",
  palette:
    'The command palette (Ctrl+Shift+P) finds tabs, commands, servers, snippets, past conversations and settings by a few letters, including the initial consonants of Korean names; ? searches the text of every pane; a question can go to the assistant.',
  theme:
    'Themes: a light and a dark theme, followed from the system or chosen by hand, with the terminal font, ligatures, cursor and contrast set in the appearance settings.',
  setup:
    'The setup checklist shows what a server or this PC has of what the app uses: agent programs and their sign-in, hooks, the bridge, git, tmux; missing pieces can be installed by typing their commands into a tab there.',
  report:
    "The daily report sums up a day's (or a range's) work in Markdown: each conversation with its place, agent, state, last answer and changed files, and the spending; copy or save it from the report window.",
};
