// The tool catalogue handed whole to each chat's start, which the agent
// sees as its MCP tool list, and the two name sets the runner's
// confirmation policy reads. The descriptions are the agent's rules for
// using the tools; they stay English whatever the app's language.

export interface ToolDef {
  name: string;
  description: string;
  inputSchema: {
    type: 'object';
    properties: Record<string, unknown>;
    required: string[];
    additionalProperties: false;
  };
}

const TAB =
  'Which tab: its name, its short id (from list_tabs), or "current" for the tab the person is looking at.';
const SERVER = 'Server id or name.';
const SERVER_OR_LOCAL = 'Server id or name, or "local" for this PC.';
const tabAnd = (more: string) => `${TAB} ${more}`;

const text = (description: string) => ({ type: 'string', description });
const num = (description: string) => ({ type: 'number', description });
const flag = (description: string) => ({ type: 'boolean', description });
const texts = (description: string) => ({ type: 'array', items: { type: 'string' }, description });
const nums = (description: string) => ({ type: 'array', items: { type: 'number' }, description });
const choice = (values: string[], description: string) => ({ type: 'string', enum: values, description });
const free = (description: string) => ({ type: 'object', description });
const objects = (description: string, properties: Record<string, unknown>, required: string[]) => ({
  type: 'array',
  description,
  items: { type: 'object', properties, required },
});

// Only the top level shuts out unknown members; nested objects take others.
function tool(
  name: string,
  description: string,
  properties: Record<string, unknown> = {},
  required: string[] = [],
): ToolDef {
  return {
    name,
    description,
    inputSchema: { type: 'object', properties, required, additionalProperties: false },
  };
}

export const TOOL_DEFS: readonly ToolDef[] = [
  tool(
    'ask_user',
    'Ask the person to choose before acting, when there is more than one sensible way and they have not said which. Shows a card with buttons and waits for their pick. Put the recommended option first and end its label with " (recommended)" in their language, with a one-line hint saying why. Returns the chosen option id(s), "other: <text>" when they typed their own answer, or "cancelled".',
    {
      question: text("The question, short, in the person's language."),
      options: objects(
        '2 to 9 choices.',
        {
          id: text('Returned when picked.'),
          label: text('Button text.'),
          hint: text('One line: why / what it means.'),
        },
        ['id', 'label'],
      ),
      allowOther: flag('Offer a box to type a different answer (default true).'),
      multi: flag(
        'Let them pick several (e.g. which tabs to close). The result lists every id picked, comma-separated.',
      ),
    },
    ['question', 'options'],
  ),
  tool(
    'propose_plan',
    'Show the person a numbered plan before doing a multi-step job (3+ steps, or adding a server / opening several tabs). Waits for [go ahead] / [change] / [cancel]. Once approved, its steps are not asked about again (deleting still is) — then carry them out in order with the tools named, and stop at the first failure. Include folder permissions as steps (tool allow_coord) so approving the plan grants them.',
    {
      title: text('What the plan is for, short.'),
      steps: objects(
        'The steps, in order.',
        {
          id: text('Step number, e.g. "1".'),
          label: text("What happens, in the person's language."),
          tool: text('The tool that will do it.'),
          args: free('Its arguments, as far as known.'),
          risky: flag('It closes, deletes, or types into something.'),
        },
        ['label', 'tool'],
      ),
    },
    ['title', 'steps'],
  ),
  tool(
    'handoff',
    "At the end of setting up a project: show the person a card saying it is ready — who the lead is (they talk to it from now on), the helpers and their roles — with a button to the lead's tab.",
    {
      lead: {
        type: 'object',
        properties: { tab: text(TAB), role: text('e.g. development') },
        required: ['tab'],
      },
      helpers: objects(
        'The helpers and their roles.',
        { tab: text(TAB), role: text('e.g. Windows testing') },
        ['tab'],
      ),
      summary: text('One or two lines on what was set up.'),
    },
    ['lead', 'summary'],
  ),
  tool(
    'notify_when_done',
    'Tell the person in this chat when the agent in a tab finishes its current work. Returns at once; the message comes later.',
    { tab: text(TAB) },
    ['tab'],
  ),
  tool(
    'brief_lead',
    "Send the lead agent its briefing: its helpers, their roles, the goal, and how to keep code in step between machines. Sent when the lead's agent is at rest.",
    {
      lead: text(tabAnd('The lead.')),
      helpers: objects(
        'The helpers and their roles.',
        { tab: text(TAB), role: text('What this helper does.') },
        ['tab'],
      ),
      goal: text('What the project is.'),
      notes: text('Anything else the lead should know.'),
    },
    ['lead', 'helpers', 'goal'],
  ),
  tool(
    'app_overview',
    'A short picture of the app: every open tab, running peer talks, agents waiting for the person and the work queue. Start here.',
  ),
  tool(
    'list_tabs',
    "Every open tab, one line each: its short id, title, where it runs, its agent and that agent's state, and links between tabs.",
  ),
  tool(
    'read_pane',
    "The last lines a tab's terminal shows, as plain text.",
    { tab: text(TAB), lines: num('How many lines (default 60, at most 400).') },
    ['tab'],
  ),
  tool(
    'pane_result',
    'The last answer the agent in a tab wrote (from its conversation log, not the screen).',
    { tab: text(TAB) },
    ['tab'],
  ),
  tool(
    'list_servers',
    'The saved servers and local folder entries of the side list: id, name, address or folder, group and start command.',
  ),
  tool(
    'list_snippets',
    'The saved snippets (text the person sends to a tab with one click), without their schedules.',
  ),
  tool('list_automations', 'The scheduled snippets: what runs, how often, where, and whether each is on.'),
  tool(
    'get_settings',
    'The current settings with their types; keys the app keeps itself or always asks about are marked.',
    { keys: texts('Which keys (default all).') },
  ),
  tool(
    'list_worktrees',
    "The git worktrees of a tab's repository: path, branch, merged or not, changed files.",
    { tab: text(TAB) },
    ['tab'],
  ),
  tool(
    'usage',
    'Spending of the last 24 hours on this PC by agent (estimated from list prices), and the plan limits the agents report.',
  ),
  tool(
    'usage_report',
    'A usage table (cost, tokens, messages) over a date range, grouped by agent, model, day, project or host; can also open the usage window.',
    {
      from: text('Start date: "today", "yesterday", "7d", "30d" or YYYY-MM-DD.'),
      to: text('End date, the same forms.'),
      by: choice(['agent', 'model', 'day', 'project', 'host'], 'How to group (default agent).'),
      remote: flag('Include servers (default true).'),
      show: flag('Also show it in the app.'),
    },
  ),
  tool(
    'help',
    "How to do something in the app: the help topics and the app's own texts that mention the topic.",
    { topic: text('What the person wants to do.') },
    ['topic'],
  ),
  tool(
    'list_commands',
    "The command palette's commands (id, label, group, risk) whose label, id or group contains the query; run one with run_command.",
    { query: text('Words to look for (omit for all).') },
  ),
  tool('list_folders', 'The groups (folders) of the side list and the servers in each.'),
  tool(
    'search_everything',
    'Search open tabs, palette commands, saved servers, snippets, projects, recipes and settings at once, as the palette does. Each hit names the tool that acts on it.',
    { query: text('Words to look for.') },
    ['query'],
  ),
  tool(
    'list_projects',
    'The folders allowed for agent coordination and the servers whose panes may coordinate.',
  ),
  tool(
    'list_saved_projects',
    'The saved projects (sets of tabs to open again): their tabs, notes and whether they are open now.',
  ),
  tool(
    'list_conversations',
    'Recent agent conversations on this PC or a server, newest first, to resume with resume_conversation.',
    { server: text(`${SERVER_OR_LOCAL} Default this PC.`), query: text('Words in the title or folder.') },
  ),
  tool(
    'list_attention',
    'Agents that are waiting for the person or have finished, with their question when there is one.',
  ),
  tool(
    'briefing',
    'What happened while the person was away: finished and waiting agents, spending, and what needs them.',
    { sinceHours: num('How many hours back.') },
  ),
  tool(
    'sftp_list',
    'The files in a folder of a saved SSH server (default its home).',
    { server: text(SERVER), path: text('Path on the server (default its home).') },
    ['server'],
  ),
  tool(
    'diagnostics',
    'Facts for troubleshooting: app version, system, default shell, which agent programs are installed and signed in, and coordination state.',
  ),
  tool(
    'check_server_setup',
    'Check what a server (or this PC) has of what the app uses: agent programs, their sign-in, hooks, the bridge, git, tmux. Returns the checklist.',
    { server: text(SERVER_OR_LOCAL), show: flag('Also show it in the app.') },
    ['server'],
  ),
  tool(
    'install_missing',
    "Install what check_server_setup found missing on a server or this PC, by typing the install commands into a tab there. Never signs in to the agent's account — the person does that.",
    {
      server: text(SERVER_OR_LOCAL),
      items: texts(
        'What to install: "all", "claude", "codex", "gemini", "opencode", "hooks", "bridge", "git", "tmux".',
      ),
    },
    ['server', 'items'],
  ),
  tool(
    'daily_report',
    "A Markdown report of a day's (or a range's) work: tabs, agents, answers and spending; opens the report window unless show is false.",
    {
      from: text('Start date: "today", "yesterday", "7d", "30d" or YYYY-MM-DD.'),
      to: text('End date, the same forms.'),
      show: flag('Also show it in the app.'),
    },
  ),
  tool(
    'open_tab',
    'Open a new tab on this PC, a saved server or a local folder entry, optionally in a folder and with a start command. Returns the new tab.',
    {
      target: text(SERVER_OR_LOCAL),
      cwd: text('Folder to start in.'),
      startup: text('Command to run when the tab opens (e.g. "claude").'),
      name: text('Tab title.'),
    },
    ['target'],
  ),
  tool('focus_tab', 'Show a tab to the person.', { tab: text(TAB) }, ['tab']),
  tool('rename_tab', 'Give a tab a new title.', { tab: text(TAB), name: text('The new title.') }, [
    'tab',
    'name',
  ]),
  tool(
    'split_pane',
    'Split a tab into two panes, side by side (right) or one above the other (down).',
    { tab: text(TAB), dir: choice(['right', 'down'], 'Where the new pane goes.') },
    ['dir'],
  ),
  tool(
    'link_tabs',
    'Make one tab the helper of another: the lead can then task the helper and read its answers. Ask with ask_user first if the person did not say which tab leads.',
    { lead: text(tabAnd('The lead.')), helper: text(TAB) },
    ['lead', 'helper'],
  ),
  tool('unlink_tab', 'End the lead · helper link of a tab.', { tab: text(TAB) }, ['tab']),
  tool(
    'open_pc_helper',
    'Open a helper tab for a tab on a linked PC.',
    {
      tab: text(tabAnd('The lead.')),
      pc: text("The linked PC's name (may be omitted when only one is linked)."),
    },
    ['tab'],
  ),
  tool('list_pcs', 'The linked PCs: who helps whom, online or not, and their helper tabs.'),
  tool(
    'view_pc_helper',
    "Show the screen of a helper tab on a linked PC, in its own window or below the lead's tab.",
    {
      pc: text("The linked PC's name (may be omitted when only one is linked)."),
      helper: text("The helper tab's name on that PC (may be omitted when it has one)."),
      below: flag("Below the lead's tab here instead of its own window."),
    },
  ),
  tool('read_pc_screen', 'The text a helper tab on a linked PC shows.', {
    pc: text("The linked PC's name (may be omitted when only one is linked)."),
    helper: text("The helper tab's name on that PC (may be omitted when it has one)."),
  }),
  tool(
    'rename_pc',
    'Give a linked PC another name on this PC.',
    { pc: text("The linked PC's name."), name: text('The new name.') },
    ['pc', 'name'],
  ),
  tool('remove_pc', 'Remove the link to another PC (at both ends).', { pc: text("The linked PC's name.") }, [
    'pc',
  ]),
  tool(
    'allow_pc_more',
    'Allow (or stop) a PC this PC helps opening more helper tabs here.',
    { pc: text("The linked PC's name."), allow: flag('Allow (true) or stop (false).') },
    ['pc', 'allow'],
  ),
  tool(
    'open_team',
    'Open a lead and its helpers from saved servers or tabs and link each helper to the lead, as dropping them on the lead in the side list does. Opens a tab for an end that has none.',
    {
      lead: text('The lead: server id/name, or "tab:<tab>" for an open tab.'),
      helpers: texts('The helpers: server ids/names, or "tab:<tab>".'),
      startup: text('Start command for an end whose server has none (e.g. "claude").'),
    },
    ['lead', 'helpers'],
  ),
  tool(
    'send_errand',
    'Ask the agent in one tab to do a task for the agent in another; the answer goes back to the asking tab when it is done.',
    {
      from: text(tabAnd('The one asking.')),
      to: text(tabAnd('The one doing it.')),
      task: text('What to do.'),
    },
    ['from', 'to', 'task'],
  ),
  tool(
    'list_errands',
    'The errands between tabs, newest first: who asked whom, their state, task and answer.',
  ),
  tool(
    'cancel_errand',
    'Cancel an errand that is not finished.',
    { id: text('Errand id (from list_errands).') },
    ['id'],
  ),
  tool(
    'start_talk',
    'Start a peer talk: two agents in two tabs discuss a topic by turns (free, review, debate, verify or brainstorm).',
    {
      a: text('A tab taking part. Speaks first.'),
      b: text('A tab taking part.'),
      topic: text('What they talk about.'),
      style: choice(['free', 'review', 'debate', 'verify', 'brainstorm'], 'How they talk (default free).'),
      maxMsgs: num('Most messages before the talk stops.'),
    },
    ['a', 'b', 'topic'],
  ),
  tool(
    'answer_waiting',
    "Answer an agent that is waiting for the person (list_attention / briefing show which, and the question) without going to its tab: type a reply, or approve / deny a permission prompt (approving is always asked about first). approve / deny know the prompts of Claude Code, Codex and Gemini CLI and any y/n prompt; for another prompt (e.g. OpenCode's) send text or tell the person to choose in the tab. Only works while that agent is waiting.",
    {
      tab: text(TAB),
      text: text('A reply to type in.'),
      action: choice(['approve', 'deny'], 'Approve or deny a permission prompt instead of typing.'),
    },
    ['tab'],
  ),
  tool(
    'send_to_pane',
    'Type a message into the agent running in a tab (always asked first). Only for talking to an agent — never shell commands.',
    { tab: text(TAB), text: text('The message.'), submit: flag('Press Enter after it (default true).') },
    ['tab', 'text'],
  ),
  tool(
    'spawn_agent',
    'Start a coding agent in a new tab on this PC or a server, optionally in a folder, on a new branch, with a first task.',
    {
      agent: choice(['claude', 'codex', 'gemini', 'opencode'], 'Which agent (default claude).'),
      server: text(`${SERVER_OR_LOCAL} Default this PC.`),
      cwd: text('Folder to start in.'),
      task: text('The first instruction.'),
      branch: text('New branch (and worktree) for it.'),
      name: text('Tab title.'),
    },
  ),
  tool(
    'fanout',
    'Give the same instruction to several coding agents at once, each in its own tab and (by default) its own git worktree on its own branch, so their results can be compared and one taken. The tabs share a color, with no lead. Use when the person wants several AIs (or several tries of one) on the same task. Then compare_results, and pick_result for the one they choose.',
    {
      prompt: text('The instruction every agent gets.'),
      agents: texts(
        'Agents, one entry per tab: claude, codex, gemini, opencode. The same one twice = two tries (e.g. ["claude","claude","codex"]). At most 8.',
      ),
      worktrees: flag('Each in its own worktree and branch (default true).'),
      server: text('SSH server id or name (default this PC).'),
      folder: text('The repository folder.'),
      testCmd: text('Command that tests a result, for compare_results.'),
    },
    ['prompt', 'agents'],
  ),
  tool('list_fanouts', 'The fan-out groups, newest first: their prompt, members, states and pick.'),
  tool(
    'compare_results',
    'Compare the results of a fan-out group side by side (changes, answers, optionally test runs) and open the compare screen.',
    {
      group: text('Fan-out group id (default the latest).'),
      tests: flag("Run each member's test command (default false)."),
    },
  ),
  tool(
    'pick_result',
    "Take one member's result of a fan-out group: merge its branch or open a pull request.",
    {
      group: text('Fan-out group id (default the latest).'),
      which: text('Which member: its letter or agent.'),
      mode: text('pr (open a pull request) or merge (default).'),
    },
    ['which'],
  ),
  tool(
    'cleanup_fanout',
    "Remove the worktrees and branches of a fan-out group's members: the others after a pick, or all.",
    {
      group: text('Fan-out group id (default the latest).'),
      which: text('others (every member but the picked one, default) or all.'),
    },
  ),
  tool(
    'list_checkpoints',
    "The checkpoints (snapshots of the files) of a tab's folder, newest first.",
    { tab: text(TAB) },
    ['tab'],
  ),
  tool('save_checkpoint', "Save a checkpoint of a tab's folder now.", { tab: text(TAB) }, ['tab']),
  tool(
    'rewind',
    "Put a tab's folder back as it was at a checkpoint.",
    { tab: text(TAB), checkpoint: text('Position (1 = newest) or commit id.') },
    ['tab', 'checkpoint'],
  ),
  tool(
    'fork_conversation',
    "Open a new tab that continues a tab's agent conversation from here, optionally in a new worktree.",
    {
      tab: text(TAB),
      worktree: flag('In a new worktree on a new branch.'),
      branch: text('Branch of the new worktree.'),
    },
    ['tab'],
  ),
  tool(
    'set_settings',
    'Change settings (asked first). Only known keys with valid values are accepted; get_settings shows the current ones.',
    { changes: free('{ key: value, … }') },
    ['changes'],
  ),
  tool(
    'open_ui',
    'Open a part of the app for the person: settings (at a section), the sessions list or dashboard, the SFTP window, the worktree window, the palette, the changelog or the peer-talk window.',
    {
      what: choice(
        ['settings', 'sessions', 'dashboard', 'sftp', 'worktree', 'palette', 'changelog', 'talk'],
        'What to open.',
      ),
      section: text('Settings section.'),
      server: text(SERVER),
    },
    ['what'],
  ),
  tool(
    'add_server',
    'Open the add-server window filled in with these values; the person checks them, types any password or key passphrase there (never in the chat, never as an argument), and saves. Returns the saved server\'s id, or "cancelled".',
    {
      kind: choice(['ssh', 'local'], 'ssh for a server, local for a folder on this PC.'),
      name: text('Name in the side list.'),
      target: text(
        'ssh: what the person pasted — "user@host:port" or a whole ssh command ("ssh -p 2222 -i ~/.ssh/key user@host"); read like the window\'s top box. host/port/user/keyPath given separately win over it.',
      ),
      host: text('ssh: host name or address.'),
      port: num('ssh: port (default 22).'),
      user: text('ssh: user name.'),
      auth: choice(['password', 'key', 'agent'], 'ssh: how to sign in (default key if keyPath, else agent).'),
      keyPath: text('ssh: private key file.'),
      path: text('local: the folder.'),
      cwd: text('Folder a new tab starts in.'),
      startup: text('Command run when a tab opens (e.g. "claude").'),
      group: text('Group (folder) in the side list.'),
    },
    ['kind', 'name'],
  ),
  tool(
    'test_connection',
    'Try to connect and sign in to a server, then hang up — nothing is opened or saved. A saved server uses its saved password/key; a target that is not saved can only use a key or the SSH agent. Returns how long it took, or why it failed.',
    { server: text(SERVER), target: text('Not saved: "user@host:port" or an ssh command.') },
  ),
  tool('list_ssh_config', 'The Host entries of ~/.ssh/config, and which are already saved servers.'),
  tool('import_ssh_config', 'Add Host entries of ~/.ssh/config as saved servers (asked first).', {
    hosts: texts('Host aliases (default all new ones).'),
  }),
  tool(
    'add_snippet',
    'Save a snippet (asked first): text sent to a tab with one click, to the shell or an agent.',
    {
      name: text('The name.'),
      body: text('The text.'),
      kind: choice(
        ['term', 'agent', 'codex', 'gemini', 'opencode'],
        'Where it goes: term (the shell) or an agent (default term).',
      ),
      sendEnter: flag('Press Enter after it (default true).'),
    },
    ['name', 'body'],
  ),
  tool(
    'add_automation',
    'Save a scheduled snippet (asked first): text sent to a new tab on a server or this PC every hour, day or week.',
    {
      name: text('The name.'),
      body: text('The text.'),
      kind: choice(
        ['term', 'agent', 'codex', 'gemini', 'opencode'],
        'Where it goes: term (the shell) or an agent (default term).',
      ),
      freq: choice(['hourly', 'daily', 'weekly'], 'How often.'),
      time: text('HH:MM (daily and weekly).'),
      minute: num('Minute of the hour (hourly).'),
      days: nums('Weekdays, 0 = Sunday (weekly).'),
      host: text('Server id or name, or "local".'),
      cwd: text('Folder the tab starts in.'),
    },
    ['name', 'body', 'freq', 'host'],
  ),
  tool(
    'transfer_file',
    "Copy files between two tabs' machines (asked first). send: from the 'from' tab's machine to the 'to' tab's. Code should go through git instead.",
    {
      from: text(tabAnd('Its machine sends.')),
      to: text(tabAnd('Its machine receives.')),
      paths: texts("Files or folders on the 'from' machine (relative = that tab's folder)."),
      dest: text('Folder on the receiving machine (default ~/.corvella/inbox/<sender>/).'),
    },
    ['from', 'to', 'paths'],
  ),
  tool(
    'connect_servers',
    'Join two saved servers (or local folder entries, or tabs) the way dropping one on the other in the side list does. Opens a tab for an end that has none. mode link: lead · helper (the lead tasks the helper); talk: opens the peer-talk window for the two; files: opens the SFTP file window for each server end; sync: link, then tell the lead how to keep the code the same at both ends with git. Ask with ask_user first if the person did not say which is the lead or which mode. A server with no startup command: pass startup (e.g. "claude") or the person is asked in the app.',
    {
      lead: text('The lead (what is dropped on): server id/name, or "tab:<tab>" for an open tab.'),
      helper: text('The helper (what is dropped): server id/name, or "tab:<tab>".'),
      mode: choice(['link', 'talk', 'files', 'sync'], 'link (default), talk, files or sync.'),
      startup: text('Start command for an end whose server has none (e.g. "claude").'),
    },
    ['lead', 'helper'],
  ),
  tool(
    'send_file_to_server',
    'Copy files or folders from one computer to a saved server or local folder entry (asked first) — what dragging files from an SFTP window onto a server in the side list does. Server ↔ server goes through the app; nothing is overwritten (a taken name gets a number). For code, prefer git.',
    {
      from: text('"local" (this PC) or the saved server the files are on (id / name).'),
      paths: texts('Files or folders on that computer (absolute, or relative to its home).'),
      to: text('Receiving saved server or local folder entry (id / name).'),
      dest: text(
        "Folder there (default: a local entry's own folder; a server's last SFTP folder, else its home).",
      ),
    },
    ['from', 'paths', 'to'],
  ),
  tool(
    'run_command',
    'Run a command of the command palette by its id (list_commands shows them). Commands that delete are always asked first.',
    { id: text('Command id (from list_commands).') },
    ['id'],
  ),
  tool(
    'move_tab',
    'Move a tab before or after another tab.',
    { tab: text(TAB), target: text(TAB), after: flag('Put it after the target (default before).') },
    ['tab', 'target'],
  ),
  tool('zoom_pane', 'Maximize the active pane of a tab, or restore it.', { tab: text(TAB) }, ['tab']),
  tool(
    'resize_split',
    'Set where a split tab divides, as a share of the first pane (0.1 to 0.9).',
    { tab: text(TAB), ratio: num('Share of the first pane, 0.1 to 0.9.') },
    ['tab', 'ratio'],
  ),
  tool(
    'set_broadcast',
    'Turn broadcast typing on or off: what the person types goes to every pane (of all tabs, or of the current tab).',
    {
      on: flag('On (true) or off (false).'),
      scope: choice(['all', 'tab'], "All tabs, or the current tab's panes."),
    },
    ['on'],
  ),
  tool(
    'pin_server',
    'Make a saved server (or "local") open a tab when the app starts, or stop it.',
    { server: text(SERVER_OR_LOCAL), on: flag('On (true) or off (false).') },
    ['server', 'on'],
  ),
  tool('pause_talk', 'Pause a peer talk.', { tab: text('A tab taking part. Omit when there is one talk.') }),
  tool('resume_talk', 'Go on with a paused peer talk.', {
    tab: text('A tab taking part. Omit when there is one talk.'),
  }),
  tool(
    'resume_conversation',
    'Open a tab that resumes an agent conversation (list_conversations shows them) on this PC or a server.',
    {
      sessionId: text('The conversation id (from list_conversations).'),
      server: text(`${SERVER_OR_LOCAL} Default this PC.`),
    },
    ['sessionId'],
  ),
  tool('mark_read', 'Mark the finished and waiting notices of tabs as read (all when no tab is given).', {
    tabs: texts('Which tabs: names or short ids. Omit for every open tab.'),
  }),
  tool(
    'check_update',
    "Check for a newer version of the app; the app shows it when there is one, and installing is the person's click.",
  ),
  tool(
    'duplicate_server',
    'Save a copy of a saved server, password included (copied inside the app), with some fields changed.',
    {
      server: text(SERVER),
      overrides: free('Fields of the copy to change: name, startup, group, color, tags, cwd.'),
    },
    ['server'],
  ),
  tool(
    'edit_server',
    'Change a saved server (asked first). A password is never set here: with password: true the server window opens for the person to type it.',
    {
      server: text(SERVER),
      changes: free(
        'Fields to change: name, host, port, user, auth (password|key|agent), keyPath, jump (server id/name), startup, cwd, path (local), group, color, tags, forwards [{localPort, remoteHost, remotePort}], env [{key, value}], coordAllowed, daemonPersist.',
      ),
      password: flag('Open the server window for the person to type a password.'),
    },
    ['server', 'changes'],
  ),
  tool(
    'set_language',
    "Change the app's language.",
    { locale: choice(['ko', 'en', 'zh', 'ja'], 'The language.') },
    ['locale'],
  ),
  tool('set_view', 'Change how the side list looks: full or a narrow rail, and whether it hides itself.', {
    sidebar: choice(['full', 'rail'], 'Full list or narrow rail.'),
    autoHide: flag('Hide the side list when not used.'),
  }),
  tool(
    'move_server',
    'Move a saved server (or a group) before or after another in the side list.',
    {
      server: text('Server id or name (or group name with group: true).'),
      target: text('Server id or name (or group name with group: true).'),
      after: flag('Put it after the target (default before).'),
      group: flag('Move groups instead of servers.'),
    },
    ['server', 'target'],
  ),
  tool(
    'set_session_logging',
    "Turn writing a tab's terminal output to a log file on or off.",
    { tab: text(TAB), on: flag('On (true) or off (false).') },
    ['tab', 'on'],
  ),
  tool('list_background_sessions', 'Shells that the background session keeper still runs but no tab shows.'),
  tool(
    'adopt_background_session',
    'Open a tab on a shell the background session keeper still runs.',
    { id: text('Its id (from list_background_sessions).') },
    ['id'],
  ),
  tool('add_folder', 'Make a new group (folder) in the side list.', { name: text('Group name.') }, ['name']),
  tool(
    'rename_folder',
    'Rename a group of the side list.',
    { folder: text('Group name.'), name: text('The new name.') },
    ['folder', 'name'],
  ),
  tool(
    'move_to_folder',
    'Put a saved server into a group, or into none.',
    { server: text(SERVER), folder: text('Group name (omit for no group).') },
    ['server'],
  ),
  tool(
    'nest_server',
    'Put saved servers under another entry of the side list (one level only), or back to the top.',
    { servers: texts('Server ids or names.'), under: text('Entry to put them under (omit for the top).') },
    ['servers'],
  ),
  tool(
    'edit_snippet',
    'Change a snippet (asked first).',
    { snippet: text('Snippet id or name.'), changes: free('Fields to change: { key: value, … }.') },
    ['snippet', 'changes'],
  ),
  tool(
    'edit_automation',
    'Change a scheduled snippet: its schedule, host, text or whether it is on (asked first).',
    { automation: text('Automation id or name.'), changes: free('Fields to change: { key: value, … }.') },
    ['automation', 'changes'],
  ),
  tool(
    'allow_coord',
    "Let the agents in a folder on this PC, or in a saved server's panes, coordinate with other tabs. Turns coordination on when it is off.",
    { target: text(SERVER_OR_LOCAL), folder: text('The folder on this PC.') },
    ['target'],
  ),
  tool(
    'sftp_mkdir',
    'Make a folder on a saved SSH server.',
    { server: text(SERVER), path: text("The new folder's path.") },
    ['server', 'path'],
  ),
  tool(
    'sftp_rename',
    'Rename or move a file or folder on a saved SSH server.',
    { server: text(SERVER), from: text('Path now.'), to: text('New path.') },
    ['server', 'from', 'to'],
  ),
  tool(
    'sftp_upload',
    'Copy a file from this PC to a saved SSH server.',
    { server: text(SERVER), local: text('Path on this PC.'), remote: text('Path on the server.') },
    ['server', 'local', 'remote'],
  ),
  tool(
    'sftp_download',
    'Copy a file from a saved SSH server to this PC.',
    { server: text(SERVER), remote: text('Path on the server.'), local: text('Path on this PC.') },
    ['server', 'remote', 'local'],
  ),
  tool(
    'close_tabs',
    'Close tabs: the ones named, or those whose agents are done, those without an agent, or all but the current one.',
    {
      tabs: texts('Which tabs: names or short ids.'),
      where: choice(
        ['done', 'idle', 'all-but-current'],
        'Instead of names: tabs whose agents are done, tabs without an agent, or all but the current one.',
      ),
    },
  ),
  tool(
    'close_pane',
    'Close one pane of a tab.',
    { tab: text(TAB), pane: num('Position of the pane in the tab, from 1 (default the active pane).') },
    ['tab'],
  ),
  tool('delete_server', 'Delete a saved server from the side list.', { server: text(SERVER) }, ['server']),
  tool(
    'delete_folder',
    'Delete a group of the side list; its servers stay.',
    { folder: text('Group name.') },
    ['folder'],
  ),
  tool(
    'remove_project',
    'Take a folder off the coordination list.',
    { folder: text('The folder, as list_projects shows it.') },
    ['folder'],
  ),
  tool(
    'save_project',
    'Save tabs as a project to open again later (all open tabs when none are named). Ask with ask_user first if the person did not say which tabs.',
    {
      name: text("The project's name."),
      tabs: texts('Which tabs: names or short ids. Omit for every open tab.'),
      note: text('A note.'),
    },
    ['name'],
  ),
  tool(
    'open_project',
    "Open a saved project's tabs (tabs already open are reused).",
    { project: text('Saved project id or name.') },
    ['project'],
  ),
  tool(
    'close_project',
    'Close the open tabs of a saved project.',
    { project: text('Saved project id or name.') },
    ['project'],
  ),
  tool(
    'rename_project',
    'Rename a saved project or change its note.',
    { project: text('Saved project id or name.'), name: text('The new name.'), note: text('A note.') },
    ['project'],
  ),
  tool(
    'delete_project',
    'Delete a saved project (its open tabs stay open).',
    { project: text('Saved project id or name.') },
    ['project'],
  ),
  tool(
    'list_recipes',
    "The team recipes (built-in and the person's): their tabs, agents, roles and first instruction.",
  ),
  tool(
    'run_recipe',
    'Set up a team from a recipe: opens its tabs (folder / server given now), links lead and helpers, starts its peer talk or queues the first instruction for the lead. With every blank given, shows the plan card in this chat and carries it out once approved; with blanks missing, opens the recipe window where the person fills them in and approves (the result comes back when it is done). Stops at a failed step; then continue: "retry" or "skip" goes on from there. Do not wrap it in propose_plan.',
    {
      recipe: text('Recipe id or name.'),
      folder: text('Folder on this PC.'),
      server: text(SERVER),
      serverFolder: text('Folder on the server.'),
      topic: text('What the team works on.'),
      place: choice(
        ['recipe', 'local', 'server'],
        'Where the tabs open: as the recipe says, this PC or the server.',
      ),
      continue: choice(['retry', 'skip'], 'Go on with a stopped run: retry the failed step or skip it.'),
    },
  ),
  tool(
    'save_recipe',
    'Save the open tabs (or the ones named) as a team recipe, with a first instruction for the lead.',
    {
      name: text("The recipe's name."),
      tabs: texts('Which tabs: names or short ids. Omit for every open tab.'),
      prompt: text('The first instruction for the lead.'),
      note: text('A note.'),
    },
    ['name'],
  ),
  tool('delete_recipe', "Delete one of the person's recipes.", { recipe: text('Recipe id or name.') }, [
    'recipe',
  ]),
  tool('show_changes', "Open the review window on a tab's changes: uncommitted work, or the whole branch.", {
    tab: text(TAB),
    scope: choice(
      ['work', 'branch'],
      'Which changes: work (uncommitted, default) or branch (since the base).',
    ),
  }),
  tool('list_changes', "The changed files of a tab's repository, uncommitted or since the base branch.", {
    tab: text(TAB),
    scope: choice(
      ['work', 'branch'],
      'Which changes: work (uncommitted, default) or branch (since the base).',
    ),
  }),
  tool(
    'comment_and_send',
    'Comment on lines of a tab\'s changes and send them to that tab\'s agent as instructions to fix ("file:line — comment" each, the line quoted). Typed in at once when the agent is at rest, else put first in its work-queue line. Opens the review window so the person sees them. Lines are numbered as in the new file; side "old" is for a removed line (its number in the old file).',
    {
      tab: text(TAB),
      comments: objects(
        'The comments.',
        {
          file: text('The file, as list_changes names it.'),
          line: num('Line number.'),
          text: text('The comment.'),
          side: choice(['new', 'old'], 'new (default) or old for a removed line.'),
        },
        ['file', 'line', 'text'],
      ),
      send: flag('Send them to the agent (default true).'),
    },
    ['comments'],
  ),
  tool(
    'revert_file',
    "Throw away a file's uncommitted changes in a tab's folder: back as it was at the last commit (a file only added to the index is taken out of it and stays on disk). A new file git does not know cannot be reverted here. Cannot be undone.",
    { tab: text(TAB), file: text('The file, as list_changes names it.') },
    ['file'],
  ),
  tool(
    'commit_changes',
    "Commit the changes in a tab's repository with a message (every changed file by default, else what is staged).",
    {
      tab: text(TAB),
      message: text('The commit message.'),
      stageAll: flag('Stage every changed file first (default true).'),
    },
    ['message'],
  ),
  tool(
    'queue_add',
    "Add tasks to the work queue: a tab's line, or the shared line that the next free agent takes.",
    {
      tasks: texts('The tasks, one instruction each.'),
      tab: text(tabAnd('Omit for the shared line.')),
      front: flag('Before the waiting ones.'),
    },
    ['tasks'],
  ),
  tool('queue_list', 'The work queue: each line and its tasks with their state.'),
  tool('queue_remove', 'Take waiting tasks off the work queue, or clear the finished ones.', {
    ids: texts('Task ids (from queue_list).'),
    done: flag('Also clear the finished tasks.'),
  }),
  tool('queue_pause', 'Pause or run the work queue, one line or all of it.', {
    on: flag('Pause (true, default) or run (false).'),
    tab: text(tabAnd('Omit for the whole queue; "shared" for the shared line.')),
  }),
  tool(
    'queue_resolve',
    'Send a stuck or failed task again, or set it aside.',
    { id: text('Task id (from queue_list).'), action: choice(['retry', 'skip'], 'retry or skip.') },
    ['id', 'action'],
  ),
  tool(
    'sftp_delete',
    'Delete a file or folder on a saved SSH server.',
    {
      server: text(SERVER),
      path: text('What to delete.'),
      isDir: flag('It is a folder (deleted with everything in it).'),
    },
    ['server', 'path'],
  ),
  tool(
    'close_background_session',
    'End a shell that the background session keeper runs; whatever runs in it stops.',
    { id: text('Its id (from list_background_sessions).') },
    ['id'],
  ),
  tool('delete_snippet', 'Delete a snippet.', { snippet: text('Snippet id or name.') }, ['snippet']),
  tool('delete_automation', 'Delete a scheduled snippet.', { automation: text('Automation id or name.') }, [
    'automation',
  ]),
  tool(
    'cleanup_worktrees',
    "Remove the merged, unchanged worktrees of a tab's repository that no tab uses.",
    { tab: text(TAB), deleteBranch: flag('Also delete their branches.') },
    ['tab'],
  ),
  tool(
    'pr_status',
    "The pull request of a tab's branch: state, checks, reviews, and what went wrong when there is none.",
    { tab: text(TAB) },
    ['tab'],
  ),
  tool(
    'create_pr',
    "Create a pull request for a tab's branch, drafted from its commits and the agent's last answer; or open the pull-request dialog for the person.",
    {
      tab: text(TAB),
      title: text('Title.'),
      body: text('Body.'),
      base: text('Base branch.'),
      draft: flag('As a draft.'),
      ui: flag('Open the dialog for the person instead.'),
    },
    ['tab'],
  ),
  tool(
    'send_ci_failure',
    "Send the log of the failed checks of a tab's pull request to its agent to fix.",
    { tab: text(TAB) },
    ['tab'],
  ),
  tool(
    'send_review_comments',
    "Send the review comments of a tab's pull request to its agent to work on.",
    { tab: text(TAB) },
    ['tab'],
  ),
  tool(
    'merge_pr',
    "Merge the pull request of a tab's branch. Ask with ask_user first if the person did not say how (squash recommended).",
    {
      tab: text(TAB),
      method: choice(['squash', 'merge', 'rebase'], 'How to merge (default squash).'),
      deleteRemoteBranch: flag('Delete the branch on the remote (default true).'),
    },
    ['tab'],
  ),
  tool('list_issues', 'The open issues of a repository and its Backlog.md tasks.', {
    tab: text(tabAnd('Its repository is used (default current).')),
    repo: text("A repository (owner/name) instead of a tab's."),
  }),
  tool(
    'start_from_issue',
    'Start work on an issue or backlog task: shows a plan card (new worktree from the main checkout on branch issue-<n>-<title>, an agent tab in it, the issue as its first instruction) and on approval does it. The plan card is the confirmation.',
    {
      issue: text('Issue number or backlog task id.'),
      tab: text(tabAnd('Its repository is used (default current).')),
      agent: choice(['claude', 'codex', 'gemini', 'opencode'], 'Which agent (default claude).'),
      branch: text('Branch name (default derived from the issue).'),
    },
    ['issue'],
  ),
  tool('stop_talk', 'Stop a peer talk.', { tab: text('A tab taking part. Omit when there is one talk.') }),
  tool('clear_talk', 'Stop a peer talk and remove it with its log.', {
    tab: text('A tab taking part. Omit when there is one talk.'),
  }),
];

/** Tools that only read or ask: never confirmed. */
export const READ_TOOLS: ReadonlySet<string> = new Set([
  'ask_user',
  'app_overview',
  'list_tabs',
  'read_pane',
  'pane_result',
  'list_servers',
  'list_snippets',
  'list_automations',
  'get_settings',
  'list_worktrees',
  'usage',
  'usage_report',
  'help',
  'list_commands',
  'list_folders',
  'search_everything',
  'list_projects',
  'list_saved_projects',
  'list_conversations',
  'list_attention',
  'briefing',
  'sftp_list',
  'diagnostics',
  'check_server_setup',
  'daily_report',
  'list_pcs',
  'read_pc_screen',
  'list_errands',
  'list_fanouts',
  'compare_results',
  'list_checkpoints',
  'test_connection',
  'list_ssh_config',
  'list_background_sessions',
  'list_recipes',
  'list_changes',
  'queue_list',
  'pr_status',
  'list_issues',
]);

/** Tools that change, send, close or delete: confirmed under the default policy. */
export const RISKY_TOOLS: ReadonlySet<string> = new Set([
  'brief_lead',
  'install_missing',
  'remove_pc',
  'allow_pc_more',
  'send_errand',
  'answer_waiting',
  'send_to_pane',
  'fanout',
  'set_settings',
  'import_ssh_config',
  'add_snippet',
  'add_automation',
  'transfer_file',
  'send_file_to_server',
  'set_broadcast',
  'edit_server',
  'edit_snippet',
  'edit_automation',
  'allow_coord',
  'sftp_rename',
  'sftp_upload',
  'sftp_download',
  'close_tabs',
  'close_pane',
  'delete_server',
  'delete_folder',
  'remove_project',
  'save_project',
  'close_project',
  'rename_project',
  'delete_project',
  'save_recipe',
  'delete_recipe',
  'comment_and_send',
  'commit_changes',
  'queue_add',
  'queue_remove',
  'sftp_delete',
  'delete_snippet',
  'delete_automation',
  'cleanup_worktrees',
  'create_pr',
  'send_ci_failure',
  'send_review_comments',
  'merge_pr',
  'stop_talk',
  'clear_talk',
]);

/** The coordination op a tool call equals, or "app" for other changes, "none" for reading and layout. */
export type ToolAct =
  'prompt' | 'spawn' | 'close' | 'broadcast' | 'send' | 'fetch' | 'link' | 'openProject' | 'app' | 'none';

const ACT_GROUPS: Record<Exclude<ToolAct, 'app'>, readonly string[]> = {
  // Text typed into an agent's pane, now or when it is at rest.
  prompt: [
    'send_to_pane',
    'answer_waiting',
    'brief_lead',
    'start_talk',
    'resume_talk',
    'queue_add',
    'queue_resolve',
    'install_missing',
    'send_errand',
    'comment_and_send',
    'send_ci_failure',
    'send_review_comments',
  ],
  // A new pane that runs a program of the agent's choosing.
  spawn: [
    'spawn_agent',
    'resume_conversation',
    'fork_conversation',
    'fanout',
    'cleanup_worktrees',
    'run_recipe',
    'start_from_issue',
  ],
  close: ['close_tabs', 'close_pane', 'close_project', 'close_background_session'],
  broadcast: ['set_broadcast'],
  send: ['transfer_file', 'send_file_to_server', 'sftp_upload', 'sftp_mkdir', 'sftp_rename', 'sftp_delete'],
  fetch: ['sftp_download'],
  link: ['link_tabs', 'open_team', 'connect_servers'],
  openProject: ['open_project'],
  none: [
    ...READ_TOOLS,
    'propose_plan',
    'handoff',
    'notify_when_done',
    'focus_tab',
    'rename_tab',
    'move_tab',
    'split_pane',
    'zoom_pane',
    'resize_split',
    'set_view',
    'unlink_tab',
    'mark_read',
    'open_ui',
    'view_pc_helper',
    'move_server',
    'nest_server',
  ],
};

/**
 * The coordination op each tool equals, so that the assistant passes the
 * same approval gate as any pane's agent. A handler names a narrower op for
 * one call when its arguments make it one (an `open_tab` with a start
 * command spawns).
 */
export const TOOL_ACTS: Readonly<Record<string, ToolAct>> = Object.fromEntries(
  TOOL_DEFS.map((d) => {
    const group = Object.entries(ACT_GROUPS).find(([, tools]) => tools.includes(d.name));
    return [d.name, (group?.[0] ?? 'app') as ToolAct];
  }),
);
