// Evidence about the agent program in a pane, read from its output: whether
// a chunk shows it working (a spinner, an interrupt hint, a token counter),
// whether the recent output asks the user something, whether an agent has
// just started, and which screen line holds its question. The rolling
// windows belong to each terminal view; this module keeps only two
// registries keyed by pane id.

import { QUESTION_HINT } from '../../generated/questionShapes';
import { readAll, type LineSource } from '../terminal/buffer_reader';

/** Stalled after this long without working evidence. */
export const STALLED_MS = 120_000;
/** A working cue counts as "working" for this long. */
export const WORKING_WINDOW_MS = 4_000;
/** Quiet for this long after working on a prompt: done. */
export const DONE_QUIET_MS = 8_000;
/** The agent hook's signals (and the conversation it reported) count this long. */
export const HOOK_FRESH_MS = 600_000;

const WINDOW_CHARS = 2000;

export interface ChunkVerdict {
  working: boolean;
  waiting: boolean;
  /** A working cue is in the chunk or in the rolling windows. */
  strong: boolean;
  spinner: boolean;
  /** An agent is visibly running (a working cue or its banner). */
  live: boolean;
  reason: '' | 'agent-cue' | 'spinner' | 'prompt';
}

/** Control sequences, then OSC strings, then two-byte escapes. */
export function stripAnsi(text: string): string {
  return text
    .replace(/\x1b\[[0-9;?]*[\x20-\x2f]*[\x40-\x7e]/g, '')
    .replace(/\x1b\][\s\S]*?(?:\x07|\x1b\\)/g, '')
    .replace(/\x1b[\x40-\x5a\\\x5d-\x5f]/g, '');
}

/** The text without any white space but newlines. */
export const squeeze = (text: string): string => text.replace(/[^\S\n]/g, '');

/** Appends stripped text to the windows, keeping the last 2000 characters and their squeezed form aligned. */
export function rollWindows(raw: string, squeezed: string, text: string): [string, string] {
  const joined = raw + text;
  if (joined.length <= WINDOW_CHARS) return [joined, squeezed + squeeze(text)];
  const cut = joined.length - WINDOW_CHARS;
  const next = joined.slice(cut);
  // Cut inside the new text: nothing of the old squeezed window survives.
  if (cut > raw.length) return [next, squeeze(next)];
  const grown = squeezed + squeeze(text);
  return [next, grown.slice(squeeze(raw.slice(0, cut)).length)];
}

const SPINNER_GLYPHS = /[✢✳✴✶✷✸✻✽✾]/;
const BRAILLE = /[\u2801-\u28ff]/g;

// What no program prints as text: bytes the decoder could not read, and
// controls other than those a screen redraw uses (bell, backspace, tab, line
// ends, the shift codes, escape). Random or binary bytes are full of them; in
// such output a lone spinner glyph or a few braille cells turn up by chance.
const NOT_TEXT = /[\ufffd\x00-\x06\x0b\x0c\x10-\x1a\x1c-\x1f\x7f-\x9f]/;

/**
 * Whether the chunk is a spinner's frame: one of its glyphs, or a few braille
 * cells, in output that is text, both the chunk and the recent output before
 * it (a flood cut into small chunks is judged by what came with it).
 */
export function isSpinnerChunk(text: string, recent = ''): boolean {
  if (NOT_TEXT.test(text) || NOT_TEXT.test(recent)) return false;
  if (SPINNER_GLYPHS.test(text)) return true;
  const braille = text.match(BRAILLE)?.length ?? 0;
  return braille >= 1 && braille <= 4;
}

/**
 * A pattern and its form for squeezed text: its source without spaces
 * (optional white space is written \s*, which the squeezing keeps meaning
 * "none"). Sources with a character class holding a space get no twin.
 */
interface Cue {
  plain: RegExp;
  squeezed: RegExp | null;
}

function cue(source: string, flags: string, twin: boolean | string = true): Cue {
  const squeezedSource = typeof twin === 'string' ? twin : twin ? source.replace(/ /g, '') : null;
  return {
    plain: new RegExp(source, flags),
    squeezed: squeezedSource === null ? null : new RegExp(squeezedSource, flags),
  };
}

const WORKING_CUES: Cue[] = [
  cue('esc to interrupt', 'i'),
  cue('esc interrupt', 'i'),
  cue('\\(esc to cancel, \\d', 'i'),
  cue('↑\\s*\\d+(?:[.,]\\d+)?k?\\s*tokens', 'i'),
  // Squeezed, the word boundary before "tokens" is gone with the spaces.
  cue('\\btokens\\s*·', 'i', 'tokens·'),
  cue('compacting', 'i'),
  cue('thinking…', 'i'),
];

const BANNERS: Cue[] = [
  'Welcome to Claude Code',
  'Claude Code v\\d',
  'OpenAI Codex',
  'Gemini CLI v\\d',
  '•\\s*OpenCode \\d+(?:\\.\\d+)+',
].map((s) => cue(s, ''));

const STATUS_BAR: Cue[] = [
  'shift\\+tab to cycle',
  '\\? for shortcuts',
  '⏵⏵',
  'context left',
  'ask codex to do anything',
  'type your message or @path',
  'ctrl\\+p commands',
].map((s) => cue(s, 'gi'));

// Sources with a character class holding a space get no squeezed twin.
const PROMPTS: Cue[] = [
  ['do you want to (proceed|continue|apply|allow|make|create|run)', 'gi'],
  ['make this edit', 'gi'],
  ['allow this (command|tool|edit)', 'gi'],
  ['❯\\s*\\d[.)](?!\\d)\\s*\\S', 'g'],
  ["^[ \\t]*❯?[ \\t]*\\d[.)][ \\t]*(yes|no|allow|deny|approve|reject|don'?t)\\b", 'gim'],
  ['press enter to (continue|confirm)', 'gi'],
  ['enter to confirm', 'gi'],
  ['enter to select\\b', 'gi'],
  ['↑\\/↓ to navigate', 'gi'],
  ['do you trust (this|the) (folder|directory)', 'gi'],
  ['trust this folder', 'gi'],
  ['continue\\?\\s*$', 'gim'],
  ['overwrite\\?', 'gi'],
  ['proceed\\?', 'gi'],
  ['waiting for your input', 'gi'],
  ['confirm\\?', 'gi'],
  ['would you like to (run the following command|make the following edits|grant these permissions)', 'gi'],
  ['allow codex to (run|apply)\\b', 'gi'],
  ['do you want to approve network access', 'gi'],
  ['yes, just this once', 'gi'],
  ['tell codex what to do differently', 'gi'],
  ['hooks need review', 'gi'],
  ['trust all and continue', 'gi'],
  ['do you trust the contents of this directory', 'gi'],
  ["^[ \\t]*›[ \\t]*\\d[.)][ \\t]*(yes|no|allow|deny|approve|reject|trust|don'?t)\\b", 'gim'],
  ['allow execution of\\b', 'gi'],
  ['apply this change\\?', 'gi'],
  ['allow for (this session|all future sessions)', 'gi'],
  ['modify with external editor', 'gi'],
  ['no,? suggest changes', 'gi'],
  ['waiting for user confirmation', 'gi'],
  ['do you trust the files in this folder', 'gi'],
  ['\\d[.)][ \\t]*(yes,? )?allow once\\b', 'gi'],
  ['△[ \\t]*permission required', 'gi'],
  ['allow once[ \\t]+allow always', 'gi'],
  ['⇆ select[ \\t]+enter confirm', 'gi'],
]
  .map(([source, flags]) => cue(source, flags, !/\[[^\]]*[ ][^\]]*\]/.test(source)))
  // The answer hint of the question table, whose spaces may be none: its own twin.
  .concat(cue(QUESTION_HINT, 'gi', QUESTION_HINT));

const anyMatch = (cues: Cue[], text: string, form: 'plain' | 'squeezed') =>
  cues.some((c) => {
    const re = c[form];
    if (!re) return false;
    re.lastIndex = 0;
    return re.test(text);
  });

/** Where the last match of any of the patterns starts in `text`, or -1. */
function lastMatchStart(cues: Cue[], text: string, form: 'plain' | 'squeezed'): number {
  let last = -1;
  for (const c of cues) {
    const re = c[form];
    if (!re) continue;
    re.lastIndex = 0;
    for (let m = re.exec(text); m; m = re.exec(text)) {
      last = Math.max(last, m.index);
      if (m[0] === '') re.lastIndex++;
    }
  }
  return last;
}

/** Whether a prompt pattern matches after the last status-bar line (anywhere when there is none). */
function asksAfterStatusBar(text: string, form: 'plain' | 'squeezed'): boolean {
  const from = lastMatchStart(STATUS_BAR, text, form) + 1;
  return PROMPTS.some((c) => {
    const re = c[form];
    if (!re) return false;
    re.lastIndex = from;
    return re.exec(text) !== null;
  });
}

/** The verdict on one decoded output chunk (escape sequences still in it) and the windows after it. */
export function classifyChunk(chunk: string, raw: string, squeezed: string): ChunkVerdict {
  const spinner = isSpinnerChunk(chunk, raw);
  const chunkSqueezed = squeeze(chunk);
  const cueHere = anyMatch(WORKING_CUES, chunk, 'plain') || anyMatch(WORKING_CUES, chunkSqueezed, 'squeezed');
  const strong =
    cueHere || anyMatch(WORKING_CUES, raw, 'plain') || anyMatch(WORKING_CUES, squeezed, 'squeezed');
  const working = spinner || cueHere;
  let waiting = false;
  if (!working) waiting = asksAfterStatusBar(raw, 'plain') || asksAfterStatusBar(squeezed, 'squeezed');
  const live = cueHere || anyMatch(BANNERS, chunk, 'plain') || anyMatch(BANNERS, chunkSqueezed, 'squeezed');
  const reason = cueHere ? 'agent-cue' : spinner ? 'spinner' : waiting ? 'prompt' : '';
  return { working, waiting, strong, spinner, live, reason };
}

export { lastQuestionLine } from './question_line';

// Registries by pane id: the state shown by the palette's detection log,
// and the pane's whole text for search, read a slice at a time.

export interface AgentDebugState {
  buf: string;
  state: string;
  reason: string;
}

/** A pane's text as its readers get it: a slice of lines at a time, kept by the source until it changes. */
export interface PaneTextSource {
  open(): LineSource;
  stale(): void;
}

const stateGetters = new Map<string, () => AgentDebugState>();
const textSources = new Map<string, PaneTextSource>();

function register<T>(map: Map<string, T>, paneId: string, getter: T): () => void {
  map.set(paneId, getter);
  return () => {
    if (map.get(paneId) === getter) map.delete(paneId);
  };
}

export const registerStateGetter = (paneId: string, getter: () => AgentDebugState) =>
  register(stateGetters, paneId, getter);

export const registerTextSource = (paneId: string, source: PaneTextSource) =>
  register(textSources, paneId, source);

/** Output arrived: the pane's text is read again by its next reader. */
export function invalidateText(paneId: string): void {
  textSources.get(paneId)?.stale();
}

/** The pane's lines, a slice at a time; undefined without a view, and ended where its source fails. */
export function paneLines(paneId: string): LineSource | undefined {
  const source = textSources.get(paneId);
  if (!source) return undefined;
  try {
    const open = source.open();
    return {
      next: () => {
        try {
          return open.next();
        } catch {
          return null;
        }
      },
    };
  } catch {
    return undefined;
  }
}

/** The pane's whole text, read a slice a task; undefined without a view or when its source fails. */
export async function paneText(paneId: string): Promise<string | undefined> {
  const source = textSources.get(paneId);
  if (!source) return undefined;
  try {
    return (await readAll(source.open())).join('\n');
  } catch {
    return undefined;
  }
}

export const paneDebugState = (paneId: string): AgentDebugState | undefined => stateGetters.get(paneId)?.();

/** The palette's "Copy agent-detection log" text. */
export const debugLogText = (s: AgentDebugState) => `state=${s.state} reason=${s.reason} --- ${s.buf}`;
