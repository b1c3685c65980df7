// Reading git's output for the change review: the probe of a folder, the
// changed-file list (raw and numstat records, porcelain status, untracked
// names, the branch log) and one file's unified diff. git makes every diff;
// this only reads what it prints.

import type { ReviewRun } from '../../api/records';

export interface ReviewInfo {
  top: string;
  branch: string;
  head: string | null;
  base: string | null;
}

export interface ReviewFile {
  path: string;
  oldPath?: string;
  status: string;
  added: number | null;
  removed: number | null;
  binary: boolean;
  untracked: boolean;
  staged: boolean;
  uncommitted: boolean;
}

export interface DiffLine {
  kind: 'add' | 'del' | 'ctx';
  text: string;
  old?: number;
  new?: number;
  noEol?: boolean;
}

export interface DiffHunk {
  header: string;
  oldStart: number;
  newStart: number;
  lines: DiffLine[];
}

export interface FileDiff {
  binary: boolean;
  hunks: DiffHunk[];
  size: number;
}

export type ProblemKind = 'noGit' | 'noFolder' | 'notRepo' | 'other';

/** git's id of the empty tree: what a repository without commits is compared with. */
export const EMPTY_TREE = '4b825dc642cb6eb9a060e54bf8d69288fbee4904';

export const PROBE_CMDS: string[][] = [
  ['rev-parse', '--show-toplevel'],
  ['rev-parse', '--abbrev-ref', 'HEAD'],
  ['rev-parse', '--verify', '-q', 'HEAD'],
  ['symbolic-ref', '-q', '--short', 'refs/remotes/origin/HEAD'],
  [
    'for-each-ref',
    '--format=%(refname:short)',
    'refs/heads/main',
    'refs/heads/master',
    'refs/heads/develop',
    'refs/remotes/origin/main',
    'refs/remotes/origin/master',
  ],
];

/** The first line of a command's trimmed output when it succeeded, else "". */
export function firstLine(run: ReviewRun | undefined): string {
  if (!run || run.code !== 0) return '';
  return run.out.trim().split('\n')[0]?.trim() ?? '';
}

/** The repository the five probe commands found, or null when the folder holds none. */
export function readProbe(runs: ReviewRun[]): ReviewInfo | null {
  const first = runs[0];
  if (!first || first.code !== 0 || !first.out.trim()) return null;
  const top = firstLine(first);
  const abbrev = firstLine(runs[1]);
  const branch = abbrev === 'HEAD' ? '' : abbrev;
  const headLine = firstLine(runs[2]);
  const head = /^[0-9a-f]{7,64}$/.test(headLine) ? headLine : null;
  const originHead = firstLine(runs[3]);
  const listed = new Set(
    runs[4] && runs[4].code === 0
      ? runs[4].out
          .split('\n')
          .map((l) => l.trim())
          .filter(Boolean)
      : [],
  );
  const wanted = [originHead, 'main', 'master', 'origin/main', 'origin/master', 'develop'].filter(Boolean);
  const base =
    wanted.find(
      (name) => (listed.has(name) || name === originHead) && name !== branch && name !== `origin/${branch}`,
    ) ?? null;
  return { top, branch, head, base };
}

/** Why a folder holds no repository, from its first probe command's result. */
export function classifyProbe(run: ReviewRun | undefined): ProblemKind {
  const text = `${run?.err ?? ''}\n${run?.out ?? ''}`.toLowerCase();
  if (text.includes('no such folder')) return 'noFolder';
  if (
    text.includes('cannot run git') ||
    /git: (.*)?(not found|command not found)/.test(text) ||
    text.includes('command not found: git') ||
    text.includes("'git' is not recognized") ||
    run?.code === 127
  )
    return 'noGit';
  if (text.includes('not a git repository') || run?.code === 128) return 'notRepo';
  return 'other';
}

/** The last two lines of a probe's error text joined by a blank. */
export function probeDetail(run: ReviewRun | undefined): string {
  const lines = (run?.err || run?.out || '')
    .split('\n')
    .map((l) => l.trim())
    .filter(Boolean);
  return lines.slice(-2).join(' ');
}

/**
 * The error text of a list of results: the first one whose code is not
 * accepted, its last three non-empty lines of error (or output) text.
 */
export function runsError(
  runs: ReviewRun[],
  accepted: (code: number, i: number) => boolean = (c) => c === 0,
) {
  const bad = runs.findIndex((r, i) => !accepted(r.code, i));
  if (bad < 0) return null;
  const run = runs[bad];
  const lines = (run.err || run.out)
    .trim()
    .split('\n')
    .map((l) => l.trim())
    .filter(Boolean);
  return lines.slice(-3).join(' ') || `git stopped (${run.code})`;
}

/** `diff --raw --numstat -z -M`: the files with their status and counts. */
export function parseRawNumstat(out: string): ReviewFile[] {
  const fields = out.split('\0');
  const files: ReviewFile[] = [];
  let i = 0;
  // Raw records first.
  while (i < fields.length && fields[i].startsWith(':')) {
    const words = fields[i].trim().split(/\s+/);
    const status = (words[words.length - 1] ?? '').charAt(0);
    i++;
    if (status === 'R' || status === 'C') {
      const oldPath = fields[i++] ?? '';
      const path = fields[i++] ?? '';
      if (path) files.push(blankFile(path, status, oldPath));
    } else {
      const path = fields[i++] ?? '';
      if (path) files.push(blankFile(path, status));
    }
  }
  // Then the numstat records, in the same order.
  let k = 0;
  for (; i < fields.length; i++) {
    const m = /^(-|\d+)\t(-|\d+)\t(.*)$/s.exec(fields[i]);
    if (!m) continue;
    if (m[3] === '') i += 2; // a rename: the two paths follow
    const file = files[k++];
    if (!file) continue;
    if (m[1] === '-' || m[2] === '-') file.binary = true;
    else {
      file.added = Number(m[1]);
      file.removed = Number(m[2]);
    }
  }
  return files;
}

function blankFile(path: string, status: string, oldPath?: string): ReviewFile {
  return {
    path,
    ...(oldPath ? { oldPath } : {}),
    status,
    added: null,
    removed: null,
    binary: false,
    untracked: false,
    staged: false,
    uncommitted: false,
  };
}

/** `status --porcelain -z --untracked-files=no`: staged paths and paths with uncommitted changes. */
export function parseStatus(out: string): { staged: Set<string>; uncommitted: Set<string> } {
  const staged = new Set<string>();
  const uncommitted = new Set<string>();
  const fields = out.split('\0');
  for (let i = 0; i < fields.length; i++) {
    const f = fields[i];
    if (f.length < 4) continue;
    const x = f[0];
    const path = f.slice(3);
    if (x !== ' ' && x !== '?') staged.add(path);
    uncommitted.add(path);
    if (x === 'R' || x === 'C') {
      const from = fields[i + 1];
      if (from !== undefined) uncommitted.add(from);
      i++;
    }
  }
  return { staged, uncommitted };
}

/** `log --format=%h%x09%s`: the branch's commits. */
export function parseLog(out: string): Array<{ hash: string; subject: string }> {
  const out2: Array<{ hash: string; subject: string }> = [];
  for (const line of out.split('\n')) {
    const m = /^([0-9a-f]{4,})\t(.*)$/.exec(line);
    if (m) out2.push({ hash: m[1], subject: m[2] });
  }
  return out2;
}

const byPath = new Intl.Collator(undefined);

/** The whole file list of one load. */
export function buildFileList(
  raw: string,
  untracked: string,
  status: string,
  scope: 'work' | 'branch',
): ReviewFile[] {
  const files = parseRawNumstat(raw);
  const st = parseStatus(status);
  const known = new Set(files.map((f) => f.path));
  for (const path of untracked.split('\0')) {
    if (!path || known.has(path)) continue;
    known.add(path);
    files.push({ ...blankFile(path, 'A'), untracked: true, uncommitted: true });
  }
  for (const f of files) {
    const names = f.oldPath ? [f.path, f.oldPath] : [f.path];
    f.staged = names.some((n) => st.staged.has(n));
    f.uncommitted = scope === 'work' || f.untracked || names.some((n) => st.uncommitted.has(n));
  }
  return files.sort((a, b) => byPath.compare(a.path, b.path));
}

/** One untracked file's `diff --no-index --numstat` line. */
export function readUntrackedCount(out: string): {
  added: number | null;
  removed: number | null;
  binary: boolean;
} {
  const m = /^(-|\d+)\t(-|\d+)\t/.exec(out);
  if (!m) return { added: null, removed: null, binary: false };
  if (m[1] === '-' || m[2] === '-') return { added: null, removed: null, binary: true };
  return { added: Number(m[1]), removed: Number(m[2]), binary: false };
}

/** A unified diff as git prints it. */
export function parseUnifiedDiff(text: string): FileDiff {
  const hunks: DiffHunk[] = [];
  let binary = false;
  let hunk: DiffHunk | null = null;
  let oldNo = 0;
  let newNo = 0;
  let size = 0;
  for (const raw of text.split('\n')) {
    const line = raw.endsWith('\r') ? raw.slice(0, -1) : raw;
    const head = /^@@ -(\d+)(?:,\d+)? \+(\d+)(?:,\d+)? @@/.exec(line);
    if (head) {
      oldNo = Number(head[1]);
      newNo = Number(head[2]);
      hunk = { header: line, oldStart: oldNo, newStart: newNo, lines: [] };
      hunks.push(hunk);
      continue;
    }
    if (!hunk) {
      if (
        (/^Binary files .* differ$/.test(line) || line.startsWith('GIT binary patch')) &&
        hunks.length === 0
      )
        binary = true;
      continue;
    }
    if (line.startsWith('diff --git')) {
      hunk = null;
      continue;
    }
    const sign = line.charAt(0);
    if (sign === '+') {
      hunk.lines.push({ kind: 'add', text: line.slice(1), new: newNo++ });
      size++;
    } else if (sign === '-') {
      hunk.lines.push({ kind: 'del', text: line.slice(1), old: oldNo++ });
      size++;
    } else if (sign === ' ') {
      hunk.lines.push({ kind: 'ctx', text: line.slice(1), old: oldNo++, new: newNo++ });
      size++;
    } else if (sign === '\\') {
      const last = hunk.lines[hunk.lines.length - 1];
      if (last) last.noEol = true;
    }
  }
  return { binary, hunks, size };
}
