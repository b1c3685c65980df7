// Start-up command lines of saved servers as choices: which agent, continue
// the last conversation, skip permission prompts, inside tmux; building such
// a line, reading one back, and the ready-made commands of the preset menu.

export type PresetAgent = 'none' | 'claude' | 'codex' | 'gemini' | 'opencode' | ExtraAgent;
export type ExtraAgent = 'copilot' | 'cursor' | 'grok' | 'qwen' | 'amp' | 'aider';

export interface StartupPreset {
  agent: PresetAgent;
  cont: boolean;
  skip: boolean;
  tmux: boolean;
  session: string;
  dir: string;
  sandbox: boolean;
}

export const DEFAULT_STARTUP: StartupPreset = {
  agent: 'none',
  cont: false,
  skip: false,
  tmux: false,
  session: 'main',
  dir: '',
  sandbox: false,
};

export const MAIN_AGENTS = ['none', 'claude', 'codex', 'gemini', 'opencode'] as const;
export const EXTRA_AGENTS: Record<ExtraAgent, string> = {
  copilot: 'copilot',
  cursor: 'cursor-agent',
  grok: 'grok',
  qwen: 'qwen',
  amp: 'amp',
  aider: 'aider',
};

export const isExtraAgent = (name: string): name is ExtraAgent => Object.hasOwn(EXTRA_AGENTS, name);

export function agentCaps(agent: string): { cont: boolean; skip: boolean } {
  if (agent === 'claude' || agent === 'codex' || agent === 'gemini') return { cont: true, skip: true };
  if (agent === 'opencode') return { cont: true, skip: false };
  return { cont: false, skip: false };
}

export function buildStartup(p: StartupPreset, tmuxAllowed: boolean): string {
  const caps = agentCaps(p.agent);
  const cont = p.cont && caps.cont;
  const skip = p.skip && caps.skip;
  let parts: string[] = [];
  if (p.agent === 'claude')
    parts = [
      skip && p.sandbox ? 'env IS_SANDBOX=1' : '',
      'claude',
      cont ? '--continue' : '',
      skip ? '--dangerously-skip-permissions' : '',
    ];
  else if (p.agent === 'codex') parts = ['codex', cont ? 'resume --last' : '', skip ? '--yolo' : ''];
  else if (p.agent === 'gemini') parts = ['gemini', cont ? '--resume latest' : '', skip ? '--yolo' : ''];
  else if (p.agent === 'opencode') parts = ['opencode', cont ? '--continue' : ''];
  else if (isExtraAgent(p.agent)) parts = [EXTRA_AGENTS[p.agent]];
  const agentPart = parts.filter(Boolean).join(' ');
  if (!(p.tmux && tmuxAllowed)) return agentPart;
  const session = p.session.trim() || 'main';
  return ['tmux new -A -s', session, p.dir ? `-c ${p.dir}` : '', agentPart].filter(Boolean).join(' ');
}

/** Takes `seq` out of `words` when it is there as whole words; whether it was. */
function take(words: string[], ...seqs: string[][]): boolean {
  for (const seq of seqs) {
    for (let i = 0; i + seq.length <= words.length; i++) {
      if (seq.every((w, k) => words[i + k] === w)) {
        words.splice(i, seq.length);
        return true;
      }
    }
  }
  return false;
}

/** The preset a line was built from; null for a command of the user's own. */
export function parseStartup(line: string): StartupPreset | null {
  let words = line.trim().split(/\s+/).filter(Boolean);
  const p: StartupPreset = { ...DEFAULT_STARTUP };
  if (words.length === 0) return p;
  if (words[0] === 'tmux') {
    if (words[1] !== 'new' || words[2] !== '-A' || words[3] !== '-s' || !words[4]) return null;
    p.tmux = true;
    p.session = words[4];
    words = words.slice(5);
    if (words[0] === '-c') {
      if (!words[1] || words[1].startsWith('-')) return null;
      p.dir = words[1];
      words = words.slice(2);
    }
  }
  if (words.length === 0) return p;
  if (words[0] === 'env' && words[1] === 'IS_SANDBOX=1' && words[2] === 'claude') {
    p.sandbox = true;
    words = words.slice(2);
  } else if (words[0] === 'IS_SANDBOX=1' && words[1] === 'claude') {
    p.sandbox = true;
    words = words.slice(1);
  }
  const extra = (Object.keys(EXTRA_AGENTS) as ExtraAgent[]).find((a) => EXTRA_AGENTS[a] === words[0]);
  if (extra) return words.length === 1 ? { ...p, agent: extra } : null;
  const agent = words[0];
  if (agent !== 'claude' && agent !== 'codex' && agent !== 'gemini' && agent !== 'opencode') return null;
  p.agent = agent;
  const rest = words.slice(1);
  if (agent === 'claude') {
    p.cont = take(rest, ['--continue'], ['-c']);
    p.skip = take(rest, ['--dangerously-skip-permissions']);
    if (p.sandbox && !p.skip) return null;
  } else if (agent === 'codex') {
    p.cont = take(rest, ['resume', '--last']);
    p.skip = take(rest, ['--yolo']);
  } else if (agent === 'gemini') {
    p.cont = take(rest, ['--resume', 'latest']);
    p.skip = take(rest, ['--yolo'], ['-y']);
  } else {
    p.cont = take(rest, ['--continue'], ['-c']);
  }
  return rest.length === 0 ? p : null;
}

/** A tmux session name made from a server's name or folder; "main" when nothing usable is left. */
export function tmuxSessionName(text: string): string {
  const name = text
    .trim()
    .replace(/[\s.:]+/g, '-')
    .replace(/[^\p{L}\p{N}_-]/gu, '')
    .replace(/-+/g, '-')
    .replace(/^-+|-+$/g, '');
  return [...name].slice(0, 32).join('') || 'main';
}

const words = (line: string) => line.trim().split(/\s+/);

/** Whether Claude would refuse the line's skip flag because it runs as root. */
export function rootRefusalLikely(line: string, user: string): boolean {
  const w = words(line);
  if (!line.includes('--dangerously-skip-permissions') || !w.includes('claude')) return false;
  if (/(^|\s)(env\s+)?IS_SANDBOX=1\s/.test(line)) return false;
  return user.trim() === 'root' || w.includes('sudo');
}

export const dropSkipFlag = (line: string) => line.replace(/\s*--dangerously-skip-permissions/g, '');

export function addSandbox(line: string): string {
  return line.replace(/(^|\s)claude(?=\s|$)/, (_m, lead: string) => `${lead}env IS_SANDBOX=1 claude`);
}

export type PresetGroup = 'claude' | 'codex' | 'gemini' | 'opencode' | 'more' | 'tools';
export type PresetScope = 'any' | 'ssh' | 'local';

export interface StartupPresetItem {
  cmd: string;
  group: PresetGroup;
  label: string;
  danger: boolean;
  scope: PresetScope;
}

const item = (
  cmd: string,
  group: PresetGroup,
  label: string,
  scope: PresetScope = 'any',
  danger = false,
) => ({
  cmd,
  group,
  label,
  danger,
  scope,
});

/** The ready-made commands; labels are message keys' defaults, translated by the menu. */
export const STARTUP_PRESETS: readonly StartupPresetItem[] = [
  item('claude', 'claude', 'Run Claude Code'),
  item('claude --continue', 'claude', 'Continue last session'),
  item(
    'claude --dangerously-skip-permissions',
    'claude',
    'Claude — skip permission prompts (careful)',
    'any',
    true,
  ),
  item(
    'claude --continue --dangerously-skip-permissions',
    'claude',
    'Continue last session + skip permissions (careful)',
    'any',
    true,
  ),
  item('tmux new -A -s main claude', 'claude', 'tmux + Claude (recommended)', 'ssh'),
  item(
    'tmux new -A -s main claude --dangerously-skip-permissions',
    'claude',
    'tmux + Claude, skip permissions (careful)',
    'ssh',
    true,
  ),
  item('tmux new -A -s mywork -c ~/myproject claude', 'claude', 'tmux + folder + Claude', 'ssh'),
  item('codex', 'codex', 'Codex CLI'),
  item(
    'codex --sandbox workspace-write --ask-for-approval on-request',
    'codex',
    'Codex — full auto (in the sandbox)',
  ),
  item('codex --yolo', 'codex', 'Codex — skip approvals and sandbox (--yolo)', 'any', true),
  item('codex resume --last', 'codex', 'Codex — resume last session'),
  item('tmux new -A -s main codex', 'codex', 'tmux + Codex', 'ssh'),
  item('gemini', 'gemini', 'Gemini CLI'),
  item('gemini --yolo', 'gemini', 'Gemini — auto-approve (--yolo)', 'any', true),
  item('opencode', 'opencode', 'OpenCode'),
  item('opencode --continue', 'opencode', 'OpenCode — continue (--continue)'),
  item('copilot', 'more', 'GitHub Copilot'),
  item('cursor-agent', 'more', 'Cursor'),
  item('grok', 'more', 'Grok'),
  item('qwen', 'more', 'Qwen Code'),
  item('amp', 'more', 'Amp'),
  item('aider', 'more', 'Aider'),
  item('tmux new -A -s main', 'tools', 'tmux session', 'ssh'),
  item('tmux new -A -s mywork -c ~/myproject', 'tools', 'tmux + work folder', 'ssh'),
  item('htop', 'tools', 'htop (monitor)', 'ssh'),
  // This system has no second Linux inside it to enter, so the Windows-only preset is left out.
];

export const PRESET_GROUPS: readonly PresetGroup[] = [
  'claude',
  'codex',
  'gemini',
  'opencode',
  'more',
  'tools',
];
export const PRESET_FILTERS: readonly ('all' | PresetGroup)[] = ['all', ...PRESET_GROUPS];

/** The presets the menu shows for a kind of entry, a filter chip and a search text. */
export function presetsFor(
  kind: 'ssh' | 'local',
  filter: 'all' | PresetGroup,
  search: string,
  label: (p: StartupPresetItem) => string = (p) => p.label,
) {
  const q = search.trim().toLowerCase();
  return STARTUP_PRESETS.filter(
    (p) =>
      (p.scope === 'any' || p.scope === kind) &&
      (filter === 'all' || p.group === filter) &&
      (!q || p.cmd.toLowerCase().includes(q) || label(p).toLowerCase().includes(q)),
  );
}
