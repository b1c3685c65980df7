// Command lines that start, continue and resume agent programs in panes:
// reading a start-up command, keeping the permission flags worth carrying
// over, and building the resume, continue and guarded remote lines that a
// tab restore types.

import type { ConversationRef } from '../../store/tab_types';
import { launchFlags } from '../agents/launch_flags';

export const AGENT_KINDS = ['claude', 'codex', 'gemini', 'opencode'] as const;
export type Agent = (typeof AGENT_KINDS)[number];
const isAgent = (word: string): word is Agent => (AGENT_KINDS as readonly string[]).includes(word);

/** A letter or digit, then 5 to 127 letters, digits, ".", "_" or "-". */
export const isValidSessionId = (id: unknown): id is string =>
  typeof id === 'string' && /^[A-Za-z0-9][A-Za-z0-9._-]{5,127}$/.test(id);

const OPERATORS = new Set([';', '&', '|', '&&', '||']);

/**
 * Shell words: white space splits outside quotes, single quotes are literal,
 * a backslash in double quotes takes the next character, ; & | (and && ||)
 * are words of their own. An unterminated quote gives null.
 */
export function shellWords(line: string): string[] | null {
  const words: string[] = [];
  let word = '';
  let started = false;
  const end = () => {
    if (started) words.push(word);
    word = '';
    started = false;
  };
  for (let i = 0; i < line.length; i++) {
    const c = line[i];
    if (c === "'") {
      const close = line.indexOf("'", i + 1);
      if (close < 0) return null;
      word += line.slice(i + 1, close);
      started = true;
      i = close;
    } else if (c === '"') {
      let j = i + 1;
      for (; j < line.length && line[j] !== '"'; j++) {
        if (line[j] === '\\' && j + 1 < line.length) j++;
        word += line[j];
      }
      if (j >= line.length) return null;
      started = true;
      i = j;
    } else if (/\s/.test(c)) {
      end();
    } else if (c === ';' || c === '&' || c === '|') {
      end();
      if ((c === '&' || c === '|') && line[i + 1] === c) {
        words.push(c + c);
        i++;
      } else {
        words.push(c);
      }
    } else {
      word += c;
      started = true;
    }
  }
  end();
  return words;
}

/** The word's last path component without .exe, .cmd, .bat or .ps1, lower-cased. */
export function programName(word: string): string {
  const base = word.split(/[\\/]/).pop() ?? '';
  return base.replace(/\.(exe|cmd|bat|ps1)$/i, '').toLowerCase();
}

const PREFIX_WORDS = new Set(['if', 'then', 'else', 'elif', 'do', '!', '{', 'time', 'exec', 'nohup']);

interface FoundAgent {
  agent: Agent;
  program: string;
  /** Index of the program word in the words. */
  at: number;
  words: string[];
}

function locateAgent(line: string): FoundAgent | null {
  const words = shellWords(line);
  if (!words) return null;
  let atStart = true;
  for (let i = 0; i < words.length; i++) {
    const w = words[i];
    if (OPERATORS.has(w)) {
      atStart = true;
      continue;
    }
    if (!atStart) continue;
    if (PREFIX_WORDS.has(w)) continue;
    const name = programName(w);
    if (name === 'tmux') return null;
    if (isAgent(name)) {
      const program = /^[A-Za-z0-9_./~+-]+$/.test(w) ? w : name;
      return { agent: name, program, at: i, words };
    }
    atStart = false;
  }
  return null;
}

/** The first agent program a command line starts, or null (also for tmux lines). */
export function agentOfCommand(line: string): { agent: Agent; program: string } | null {
  const found = locateAgent(line);
  return found ? { agent: found.agent, program: found.program } : null;
}

/** The permission flags of a start-up line worth keeping in a resume line ("" when none). */
export function flagsFromCommand(line: string, agent: string): string {
  if (line.length > 2048 || /[\u0000-\u001f\u007f]/.test(line)) return '';
  const found = locateAgent(line);
  if (!found || found.agent !== agent) return '';
  return launchFlags(found.agent, found.words.slice(found.at + 1));
}

const refAgent = (ref: ConversationRef): string => ref.agent || 'claude';

/** The reference's flags as words, with a Claude permission mode's flag first. */
export function effectiveFlags(ref: ConversationRef): string[] {
  let words = (ref.flags ?? '').split(' ').filter(Boolean);
  if (refAgent(ref) !== 'claude' || !ref.mode) return words;
  const out: string[] = [];
  for (let i = 0; i < words.length; i++) {
    if (words[i] === '--dangerously-skip-permissions' || words[i].startsWith('--permission-mode=')) continue;
    if (words[i] === '--permission-mode') {
      i++;
      continue;
    }
    out.push(words[i]);
  }
  words = out;
  if (ref.mode === 'bypassPermissions') return ['--dangerously-skip-permissions', ...words];
  if (ref.mode === 'acceptEdits') return ['--permission-mode', 'acceptEdits', ...words];
  return words;
}

/** Whether resuming the conversation skips permission prompts. */
export function skipsPermissions(ref: ConversationRef): boolean {
  const words = effectiveFlags(ref);
  const followedBy = (flag: string, value: string) =>
    words.some((w, i) => w === flag && words[i + 1] === value);
  const agent = refAgent(ref);
  if (
    words.includes('--dangerously-skip-permissions') ||
    words.includes('--permission-mode=bypassPermissions') ||
    followedBy('--permission-mode', 'bypassPermissions') ||
    words.includes('--dangerously-bypass-approvals-and-sandbox') ||
    words.includes('--yolo')
  )
    return true;
  if (agent === 'gemini')
    return (
      words.includes('-y') || words.includes('--approval-mode=yolo') || followedBy('--approval-mode', 'yolo')
    );
  if (agent === 'opencode') return words.includes('--auto');
  return false;
}

/** The line that resumes the conversation with the given program (default: the agent's name). */
export function resumeCommand(ref: ConversationRef, program?: string): string {
  const agent = refAgent(ref);
  const prog = program || agent;
  const flags = effectiveFlags(ref);
  const f = flags.length ? ` ${flags.join(' ')}` : '';
  if (agent === 'codex') return `${prog}${f} resume ${ref.sessionId}`;
  if (agent === 'opencode') return `${prog} --session ${ref.sessionId}${f}`;
  return `${prog} --resume ${ref.sessionId}${f}`;
}

/** A text in POSIX single quotes. */
export const posixQuote = (text: string) => `'${text.replace(/'/g, `'\\''`)}'`;

export type ShellKind = 'cmd' | 'pwsh' | 'posix';

/** One word for the given shell: POSIX single quotes, PowerShell single quotes doubled, cmd double quotes. */
export function shellQuote(kind: ShellKind, text: string): string {
  if (kind === 'pwsh') return `'${text.replace(/['\u2018\u2019\u201a\u201b]/g, (q) => q + q)}'`;
  if (kind === 'cmd') return `"${text.replace(/"/g, '""')}"`;
  return posixQuote(text);
}

/** `cd` into the folder, then the line, in the given shell's form. */
export function withFolderForShell(kind: ShellKind, folder: string, line: string): string {
  if (kind === 'cmd') return `cd /d "${folder.replace(/"/g, '""')}" && ${line}`;
  if (kind === 'pwsh')
    return `Set-Location -LiteralPath '${folder.replace(/['\u2018\u2019\u201a\u201b]/g, (q) => q + q)}'; if ($?) { ${line} }`;
  return `cd ${posixQuote(folder)} && ${line}`;
}

/** The local form: a drive folder in PowerShell quoting, any other folder in POSIX form. */
export function withFolderLocal(folder: string, line: string): string {
  if (/^[A-Za-z]:/.test(folder)) return `cd '${folder.replace(/'/g, "''")}'; ${line}`;
  return `cd ${posixQuote(folder)} && ${line}`;
}

/**
 * A line as a pane types it: after a `cd` into `folder` when there is one,
 * in POSIX form on a server and in the local form on this PC.
 */
export function inPaneFolder(paneKind: string, folder: string | undefined, line: string): string {
  if (!folder) return line;
  return paneKind === 'ssh' ? withFolderForShell('posix', folder, line) : withFolderLocal(folder, line);
}

/** The line with " --continue" after the Claude program, unless it already continues or resumes. */
export function continueCommand(line: string): string | null {
  const found = locateAgent(line);
  if (!found || found.agent !== 'claude') return null;
  const rest = found.words.slice(found.at + 1);
  if (rest.some((w) => ['--continue', '-c', '--resume', '-r', '--session-id'].includes(w))) return null;
  // Insert right after the program word as written in the line.
  const written = new RegExp(`(^|[\\s;&|({!])(${escapeRegExp(found.words[found.at])})(?=\\s|$|[;&|])`);
  const match = written.exec(line);
  if (!match) return null;
  const end = match.index + match[1].length + match[2].length;
  return `${line.slice(0, end)} --continue${line.slice(end)}`;
}

const escapeRegExp = (s: string) => s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

const EXISTS_TEST: Record<Agent, (id: string, program: string) => string> = {
  claude: (id) => `ls "$HOME"/.claude/projects/*/${id}.jsonl >/dev/null 2>&1`,
  codex: (id) => `ls "$HOME"/.codex/sessions/*/*/*/rollout-*-${id}.jsonl >/dev/null 2>&1`,
  gemini: (id) => `ls "$HOME"/.gemini/tmp/*/chats/session-*-${id.slice(0, 8)}.json* >/dev/null 2>&1`,
  opencode: (id, program) => `${program} export ${id} >/dev/null 2>&1`,
};

/** Octal escapes of a text, for a printf format in single quotes. */
const octal = (text: string) =>
  [...new TextEncoder().encode(text)].map((b) => `\\${b.toString(8).padStart(3, '0')}`).join('');

/**
 * One POSIX line that resumes the conversation on an SSH server when it still
 * exists there, starts the program afresh otherwise, and reports a missing
 * program with the nocmd marker; null when the line does not start that agent.
 */
export function remoteResumeScript(ref: ConversationRef, startup: string): string | null {
  const found = agentOfCommand(startup);
  if (!found || found.agent !== refAgent(ref) || !isValidSessionId(ref.sessionId)) return null;
  const { agent, program } = found;
  const flags = effectiveFlags(ref);
  const f = flags.length ? ` ${flags.join(' ')}` : '';
  const marker = `printf '${octal(`\u001b]9999;corvella;nocmd;${program}\u0007`)}'`;
  const folder = ref.cwd ? `cd ${posixQuote(ref.cwd)} 2>/dev/null; ` : '';
  return (
    `if ! command -v ${program} >/dev/null 2>&1; then ${marker}; ` +
    `elif ${EXISTS_TEST[agent](ref.sessionId, program)}; then ${folder}${resumeCommand(ref, program)}; ` +
    `else ${program}${f}; fi`
  );
}
