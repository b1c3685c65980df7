// Texts of the git work-flows: the new-worktree dialog, fan-outs and rewinding a tab's folder (English).

const messages: Record<string, string> = {
  'worktree.title': 'New agent worktree',
  'worktree.subtitle':
    'Create an isolated git worktree and start an agent inside it — for running several agents in parallel without them stepping on each other.',
  'worktree.target': 'Target',
  'worktree.localShell': 'Local shell',
  'worktree.repo': 'Repository path',
  'worktree.branch': 'Branch name',
  'worktree.agent': 'Agent command',
  'worktree.prepTitle': 'Preparing the new folder',
  'worktree.prepChecking': 'Checking the repository…',
  'worktree.prepFailed': 'Could not run git to check the repository: {error}',
  'worktree.prepNoRepo': 'No git repository found here, so there is nothing to prepare.',
  'worktree.copyNoFile':
    'Nothing to copy — the repository has no .worktreeinclude file. (List files git ignores, like .env, one per line, and they are copied into new folders.)',
  'worktree.copyEmpty': 'No files match .worktreeinclude right now',
  'worktree.copyOne': 'Copy: {first}',
  'worktree.copyMany': 'Copy: {first} and {n} more',
  'worktree.copyList': 'Show all',
  'worktree.copyBig': 'Too big to copy (over {max}): {list}',
  'wtc.truncated': 'Showing the first {n} — there are more.',
  'worktree.setupRun': 'Run first, before the agent starts:',
  'worktree.setupNone':
    'No setup command — write "setup": "npm install" in the repository\'s .corvella/worktree.json and it runs before the agent starts.',
  'worktree.command': 'Command (editable)',
  'worktree.note':
    'Runs verbatim in a new tab. On a native Windows shell, tweak the command above if needed. Errors surface in the shell.',
  'worktree.nativeNote':
    'On Windows the app makes the worktree ({wt}) and copies the files itself. The command above then runs in the new tab.',
  'worktree.create': 'Create agent',
  'fanout.title': 'Give several agents the same job',
  'fanout.paletteHint': 'compare the results side by side and pick one',
  'fanout.sub':
    'Sends one instruction to several agents at once. Each works in its own folder; when they finish, compare the results side by side and take the one you like.',
  'fanout.prompt': 'Instruction',
  'fanout.promptPh': 'e.g. Fix the message shown when the password is wrong on the login screen',
  'fanout.where': 'Where',
  'fanout.thisPc': 'This PC',
  'fanout.folder': 'Repository folder',
  'fanout.agents': 'Agents ({n}/{max}) — the same one more than once is fine',
  'fanout.agent.claude': 'Claude',
  'fanout.agent.codex': 'Codex',
  'fanout.agent.gemini': 'Gemini',
  'fanout.agent.opencode': 'OpenCode',
  'fanout.notInstalled': 'not installed',
  'fanout.worktrees': 'Each in its own folder (worktree)',
  'fanout.worktreesHint':
    'A new folder and branch per agent, next to the repository. Your folder is not touched.',
  'fanout.sameFolderWarn':
    'All in the same folder — they may edit the same files, and their results cannot be compared apart.',
  'fanout.testCmd': 'Test command (optional)',
  'fanout.testHint': 'Run in each folder when comparing, to show pass / fail. On this PC it runs in sh.',
  'fanout.go': 'Send to {n}',
  'fanout.starting': 'Opening…',
  'fanout.started': 'Sent to {n, plural, one {# agent} other {# agents}} — the tabs in one color',
  'fanout.progress': '{done}/{n} done',
  'fanout.forget': 'Close this card (tabs and folders stay)',
  'fanout.state.idle': 'idle',
  'fanout.state.working': 'working',
  'fanout.state.waiting': 'needs you',
  'fanout.state.stalled': 'stuck',
  'fanout.state.done': 'done',
  'fanout.state.gone': 'closed',
  'fanout.picked': 'picked',
  'fanout.compare': 'Compare',
  'fanout.compareSome': 'you can look at the finished ones already',
  'fanout.allDone':
    'All {n, plural, one {# agent} other {# agents}} on the same job have finished — compare their results',
  'fanout.compareTitle': 'Compare results',
  'fanout.base': 'Started from {base} · {at}',
  'fanout.sameFolderNote': '(they all worked in one folder, so the changes are mixed)',
  'fanout.refresh': 'Read again',
  'fanout.reading': 'Reading…',
  'fanout.runTests': 'Run tests',
  'fanout.files': '{n, plural, one {# file} other {# files}}',
  'fanout.testing': 'Testing…',
  'fanout.test.pass': '✓ tests pass',
  'fanout.test.fail': '✗ tests fail',
  'fanout.test.timeout': '⏱ timed out',
  'fanout.test.error': '! could not run',
  'fanout.noAnswer': 'no answer yet',
  'fanout.pick': 'Pick this',
  'fanout.pickAsk':
    'Take the result of {which}?\n\nWork it has not committed is committed in its folder first, then branch {branch} is merged into {base}. If it conflicts, nothing is changed and you are told.',
  'fanout.pickRunning': 'This agent is still working — picking after it finishes is safer.',
  'fanout.pickMerge': 'Merge into the base branch',
  'fanout.pickPr': 'Open a pull request',
  'fanout.cleanupOffer':
    'Clean up the other {n, plural, one {# tab} other {# tabs}} and their folders? (their work is thrown away)',
  'fanout.cleanup': 'Clean up',
  'fanout.later': 'Later',
  'fanout.discardAll': 'Discard all',
  'fanout.cleanupAsk':
    'Close the {n, plural, one {# tab} other {# tabs}} not picked and remove their folders and branches? Their work cannot be brought back.',
  'fanout.cleanupAllAsk':
    'Close all {n, plural, one {# tab} other {# tabs}} and remove their folders and branches? Every result is thrown away and cannot be brought back.',
  'fanout.sideBySide': 'Side by side',
  'fanout.allFiles': 'All files ({n})',
  'fanout.noChanges': 'no changes',
  'rewind.menu': 'Rewind…',
  'rewind.title': 'Rewind — {name}',
  'rewind.sub':
    "Moments saved each time the agent started working. Picking one puts this folder's files back as they were then (files made since are removed). The current state is saved as a checkpoint first, so you can come back.",
  'rewind.off':
    "Automatic saving is off — turn on 'Save a checkpoint…' in Settings > Agents. You can still save one now with the button below.",
  'rewind.none': 'No checkpoints yet.',
  'rewind.saveNow': 'Save now',
  'rewind.ask':
    "Put this folder's files back as they were at {time}?\n{folder}\n\nThe current state is saved as a checkpoint first. Files made since then are removed. Ignored files stay, except those in the rewind's way: those are replaced, and the checkpoint saved first keeps them, so rewinding to it brings them back.",
  'rewind.askNested':
    'Not rewound — these are repositories of their own, and their files stay as they are: {names}',
  'rewind.running':
    'The agent in this tab is working right now — it may change files while you rewind. Safer once it stops.',
  'rewind.done': 'Back to {time}',
  'rewind.nested':
    'Not rewound — these are repositories of their own, and their files were left as they are: {names}',
  'rewind.skipped': 'Left out of the checkpoint — repositories of their own with no commit yet: {names}',
  'rewind.why.turn': 'when work began',
  'rewind.why.rewind': 'just before a rewind',
  'rewind.why.manual': 'saved by hand',
};

export default messages;
