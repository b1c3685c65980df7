// GitHub issues and backlog tasks as work items, the branch a new agent
// worktree gets for one, and the first instruction the agent is given.

import { stripTypedControls } from '../terminal/typed_text';

export interface WorkItem {
  key: string;
  kind: 'issue' | 'task';
  number: number | null;
  title: string;
  body: string;
  url: string;
  labels: string[];
  author?: string;
  updated?: string;
  colors?: Record<string, string>;
  path?: string;
  status?: string;
}

export const ISSUE_FIELDS = 'number,title,url,labels,body,author,updatedAt';
export const WORK_ITEM_AGENTS = ['claude', 'codex', 'gemini', 'opencode'] as const;

const str = (v: unknown) => (typeof v === 'string' ? v : '');
const obj = (v: unknown): Record<string, unknown> =>
  v && typeof v === 'object' && !Array.isArray(v) ? (v as Record<string, unknown>) : {};

export const issue_list_args = (repo?: string) => [
  'issue',
  'list',
  '--state',
  'open',
  '--limit',
  '50',
  '--json',
  ISSUE_FIELDS,
  ...(repo ? ['-R', repo] : []),
];

export function parse_issue_list(stdout: string): WorkItem[] {
  let v: unknown;
  try {
    v = JSON.parse(stdout);
  } catch {
    return [];
  }
  if (!Array.isArray(v)) return [];
  const out: WorkItem[] = [];
  for (const item of v) {
    const o = obj(item);
    if (typeof o.number !== 'number') continue;
    const labels: string[] = [];
    const colors: Record<string, string> = {};
    for (const l of Array.isArray(o.labels) ? o.labels : []) {
      const name = str(obj(l).name);
      if (!name) continue;
      labels.push(name);
      const color = str(obj(l).color);
      if (/^[0-9a-f]{6}$/i.test(color)) colors[name] = color;
    }
    out.push({
      key: `#${o.number}`,
      kind: 'issue',
      number: o.number,
      title: str(o.title),
      body: str(o.body),
      url: str(o.url),
      labels,
      author: str(obj(o.author).login),
      updated: str(o.updatedAt),
      colors,
    });
  }
  return out;
}

const unquote = (v: string) => {
  const t = v.trim();
  return t.length >= 2 && (t[0] === '"' || t[0] === "'") && t[t.length - 1] === t[0] ? t.slice(1, -1) : t;
};

export function parse_backlog_task(path: string, text: string): WorkItem | null {
  const m = /^---\n([\s\S]*?)\n---(?:\n([\s\S]*))?$/.exec(text.replace(/\r/g, ''));
  if (!m) return null;
  const front: Record<string, string> = {};
  for (const line of m[1].split('\n')) {
    const kv = /^([A-Za-z_]+):\s*(.*)$/.exec(line);
    if (kv) front[kv[1]] = unquote(kv[2]);
  }
  const id = front.id;
  if (!id) return null;
  if ((front.status ?? '').toLowerCase() === 'done') return null;
  const rest = m[2] ?? '';
  const section = /##\s*Description\s*\n([\s\S]*?)(?=^##\s|(?![\s\S]))/m.exec(rest);
  const body = (section ? section[1] : rest).replace(/<!--[\s\S]*?-->/g, '').trim();
  const labels = (front.labels ?? '')
    .replace(/^\[/, '')
    .replace(/\]$/, '')
    .split(',')
    .map(unquote)
    .filter((l) => l !== '');
  const key = id.toLowerCase();
  const digits = /(\d+)$/.exec(id);
  return {
    key,
    kind: 'task',
    number: digits ? Number(digits[1]) : null,
    title: front.title || id,
    body,
    url: '',
    labels,
    path,
    status: front.status,
  };
}

export function find_work_item(query: string, items: WorkItem[]): WorkItem | { error: string } {
  const q = query.trim().toLowerCase();
  if (!q) return { error: 'which issue?' };
  const bare = q.replace(/^#/, '');
  const taskKey = `task-${q.replace(/^task-?/, '')}`;
  const exact =
    items.find((i) => i.key === q || i.key === `#${bare}`) ??
    items.find((i) => i.kind === 'task' && i.key === taskKey);
  if (exact) return exact;
  const hits = items.filter((i) => i.title.toLowerCase().includes(q));
  if (hits.length === 1) return hits[0];
  if (hits.length > 1)
    return {
      error: `'${query}' matches ${hits.length}: ${hits
        .slice(0, 8)
        .map((i) => `${i.key} ${i.title}`)
        .join('; ')}`,
    };
  return { error: `no open issue or task matches '${query}'` };
}

export function branch_for_item(item: WorkItem): string {
  const prefix = item.kind === 'issue' ? `issue-${item.number}` : item.key.replace(/[^a-z0-9-]/g, '-');
  const slug = item.title
    .toLowerCase()
    .normalize('NFC')
    .replace(/[^\p{L}\p{N}]+/gu, '-')
    .replace(/^-+|-+$/g, '');
  const cut = Array.from(slug).slice(0, 32).join('').replace(/-+$/, '');
  return cut ? `${prefix}-${cut}` : prefix;
}

export function branch_name_problem(name: string): 'empty' | 'invalid' | null {
  if (name.trim() === '') return 'empty';
  if (
    /[\s~^:?*[\\]|\.\.|@\{|\/\//.test(name) ||
    name.startsWith('/') ||
    name.endsWith('/') ||
    name.endsWith('.lock') ||
    name.startsWith('-') ||
    name.endsWith('.')
  )
    return 'invalid';
  return null;
}

const collapse = (t: string) => t.replace(/\s+/g, ' ').trim();

/** The agent's first instruction, from a template of the current language with {ref}, {title}, {url}, {body}. */
export function work_item_prompt(item: WorkItem, template: (kind: 'issue' | 'task') => string): string {
  const clean = stripTypedControls(item.body);
  const flat = collapse(clean);
  const body = flat.length > 700 ? `${flat.slice(0, 700)}…` : flat;
  const fill: Record<string, string> = {
    ref: item.kind === 'issue' ? `#${item.number}` : item.key,
    title: collapse(stripTypedControls(item.title)),
    url: item.url || item.path || '',
    body: body || '-',
  };
  const text = template(item.kind).replace(/\{(ref|title|url|body)\}/g, (_, k: string) => fill[k]);
  return text.replace(/\s*\n\s*/g, ' ');
}

export function main_worktree_of(out: string, windowsLocal: boolean): string {
  const line = out.split('\n').find((l) => l.startsWith('worktree '));
  const path = line ? line.slice('worktree '.length).trim() : '';
  return windowsLocal && /^[A-Za-z]:\//.test(path) ? path.replace(/\//g, '\\') : path;
}

export function work_item_matches(item: WorkItem, search: string): boolean {
  const q = search.toLowerCase();
  return `${item.key} ${item.title} ${item.labels.join(' ')}`.toLowerCase().includes(q);
}
