// How the chat shows a tool call, money and question options: pure rules
// the view and its tests share.

/** A tool's own name, without the server prefix the agent sees. */
export function bareTool(name: string): string {
  const at = name.lastIndexOf('__');
  return at < 0 ? name : name.slice(at + 2);
}

const ICONS: Array<[RegExp, string]> = [
  [/^(close_|delete_|cleanup_|clear_|stop_)/, '🗑'],
  [/^(list|read|get|pane_result|app_overview|usage)/, '🔎'],
  [/^help$/, '❔'],
  [/^ask_user$/, '❓'],
  [/^(open_tab|spawn_agent|fork_conversation|split_pane|focus_tab|open_ui)/, '＋'],
  [/^(link_tabs|unlink_tab|start_talk)/, '⇄'],
  [/^(send_to_pane|transfer_file)/, '➤'],
  [/^(set_settings|rename_tab|add_)/, '✎'],
];

export function toolIcon(name: string): string {
  const tool = bareTool(name);
  return ICONS.find(([re]) => re.test(tool))?.[1] ?? '⚙';
}

const DANGER = new Set([
  'close_tabs',
  'close_pane',
  'delete_server',
  'delete_snippet',
  'delete_automation',
  'cleanup_worktrees',
  'stop_talk',
  'clear_talk',
]);

/** Whether a confirmation card wears the danger head. */
export function dangerCard(tool: string, warn?: string): boolean {
  return !!warn || DANGER.has(bareTool(tool));
}

const oneLine = (s: string) => s.replace(/\s+/g, ' ');

function shortValue(v: unknown): string {
  if (Array.isArray(v))
    return v.map((x) => (x !== null && typeof x === 'object' ? '…' : String(x))).join('·');
  if (v !== null && typeof v === 'object') return '{…}';
  return String(v);
}

/** The call's arguments on one line, at most 60 characters. */
export function argSummary(input: unknown): string {
  if (input === null || typeof input !== 'object' || Array.isArray(input)) return '';
  const text = oneLine(
    Object.entries(input as Record<string, unknown>)
      .filter(([, v]) => v !== null && v !== undefined && v !== '')
      .map(([k, v]) => `${k}=${shortValue(v)}`)
      .join(', '),
  );
  return text.length > 60 ? `${text.slice(0, 59)}…` : text;
}

const PRETTY_MAX = 4000;

/** Arguments or a result for the expander: JSON indented, long text cut. */
export function pretty(value: unknown): string {
  let text: string;
  if (typeof value === 'string') {
    try {
      text = JSON.stringify(JSON.parse(value), null, 2);
    } catch {
      text = value;
    }
  } else {
    text = JSON.stringify(value, null, 2) ?? String(value);
  }
  return text.length > PRETTY_MAX ? `${text.slice(0, PRETTY_MAX)}\n…` : text;
}

/** Dollars as the chat shows them; nothing for no, bad or zero amounts. */
export function money(amount: number | undefined | null): string {
  if (typeof amount !== 'number' || !Number.isFinite(amount) || amount <= 0) return '';
  if (amount < 0.01) return '<$0.01';
  return `$${amount.toFixed(2)}`;
}

const RECOMMENDED = /\s*[(（]\s*(추천|recommended|推荐|推薦|おすすめ|推奨)\s*[)）]\s*$/i;

/** An option label without its trailing recommended marker, and whether it had one. */
export function optionLabel(label: string): { text: string; recommended: boolean } {
  const m = RECOMMENDED.exec(label);
  return m ? { text: label.slice(0, m.index), recommended: true } : { text: label, recommended: false };
}

/** The number key shown for option `i` (from 0): 1 to 9, later ones "·". */
export function optionKey(i: number): string {
  return i < 9 ? String(i + 1) : '·';
}

/**
 * The tab a handoff names: by exact id, else by an id starting with at
 * least four given characters, else by exact title.
 */
export function findTab<T extends { id: string; title: string }>(
  tabs: readonly T[],
  given: string,
): T | undefined {
  return (
    tabs.find((t) => t.id === given) ??
    (given.length >= 4 ? tabs.find((t) => t.id.startsWith(given)) : undefined) ??
    tabs.find((t) => t.title === given)
  );
}

/** The mention being typed: the text after an "@" at the start or after white space, up to the caret. */
export function mentionQuery(before: string): string | null {
  // Only its end can hold the mention (at most 42 characters with the space
  // before it), and a message of a megabyte is searched at every key.
  const tail = before.length > 64 ? before.slice(-64) : before;
  const m = /(?:^|\s)@([^\s@]{0,40})$/.exec(tail);
  return m ? m[1] : null;
}
