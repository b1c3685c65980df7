// Answering a waiting agent from the attention list: which agent runs in
// the pane, whether its screen shows a permission prompt this list can
// answer with a key, and typing the answer.

import { QUESTION_SHAPES } from '../../generated/questionShapes';
import { textToBase64 } from '../../ipc/base64';
import { lastLineAsks } from '../agents/question_line';
import { backendApi } from '../../ipc/backend_api';
import type { Pane } from '../../store/tab_types';
import { paneView } from '../terminal/pane_registry';
import { typePrompt } from '../terminal/transport';

export type AgentKind = 'claude' | 'codex' | 'gemini' | 'opencode';
const AGENTS: readonly string[] = ['claude', 'codex', 'gemini', 'opencode'];
export const SCREEN_LINES = 14;

export interface ApprovalKeys {
  approve: string;
  deny: string;
}

/** The agent of the pane: its process, else the live conversation's agent. */
export function paneAgentKind(pane: Pane): AgentKind | null {
  if (pane.agentProc && AGENTS.includes(pane.agentProc)) return pane.agentProc as AgentKind;
  if (pane.agentLive && pane.agentSession) {
    const agent = pane.agentSession.agent || 'claude';
    if (AGENTS.includes(agent)) return agent as AgentKind;
  }
  return null;
}

interface Row {
  agent: string | null;
  /** Patterns tried on the whole text. */
  text: RegExp[];
  /** Patterns tried on each line alone. */
  lines: RegExp[];
  keys: ApprovalKeys | null;
}

// The table the prompt op reads a pane's screen by too, generated for both.
const ROWS: readonly Row[] = QUESTION_SHAPES.map((shape) => ({
  agent: shape.agent,
  text: shape.text.map((p) => new RegExp(p, 'i')),
  lines: shape.lines.map((p) => new RegExp(p, 'i')),
  keys: shape.keys,
}));

const matches = (row: Row, text: string, lines: readonly string[]) =>
  row.text.some((p) => p.test(text)) || row.lines.some((p) => lines.some((l) => p.test(l)));

/** The text the prompt table reads: the pane's question line and its last screen lines. */
export function promptText(pane: Pane, screen: readonly string[]): string {
  return `${pane.agentLastLine ?? ''}\n${screen.join('\n')}`;
}

/** The last lines of the pane's screen, or none when the pane shows no screen. */
export function paneScreenLines(pane: Pane, lines = SCREEN_LINES): string[] {
  const view = paneView(pane.id);
  if (!pane.sessionId || !view) return [];
  try {
    return view.readScreenLines(lines);
  } catch {
    return [];
  }
}

/** The keys that approve and deny the permission prompt in `text`, or null for none. */
export function approvalKeys(kind: AgentKind | null, text: string): ApprovalKeys | null {
  const lines = text.split('\n');
  for (const row of ROWS) {
    if (!row.keys || (kind && row.agent && row.agent !== kind)) continue;
    if (matches(row, text, lines)) return row.keys;
  }
  return null;
}

/**
 * Whether `text` shows a question an agent waits on, by any shape of the
 * table, with keys known or not, or by its last line asking: the rule the
 * prompt op refuses unforced text into a pane by.
 */
export function showsQuestion(text: string): boolean {
  const lines = text.split('\n');
  return ROWS.some((row) => matches(row, text, lines)) || lastLineAsks(text);
}

export type PromptKind = 'permission' | 'question';

export function promptKind(pane: Pane, screen: readonly string[]): PromptKind {
  return approvalKeys(paneAgentKind(pane), promptText(pane, screen)) ? 'permission' : 'question';
}

export const isWaitingPane = (pane: Pane | undefined): pane is Pane =>
  !!pane && pane.status === 'connected' && pane.agentState === 'waiting' && !!pane.sessionId;

export type Answer = { text: string } | { approve: true } | { deny: true };

export interface AnswerDeps {
  /** The pane by id across all tabs, as it is now. */
  findPane(paneId: string): Pane | undefined;
  /** The screen lines now (the same reading as `shown`). */
  screen(pane: Pane): string[];
  notWaitingText: string;
  noKeysText: string;
  markRead(paneId: string): void;
  typePrompt(sessionId: string, text: string): Promise<void>;
  send(sessionId: string, bytes64: string): Promise<unknown>;
}

export const defaultAnswerDeps = (
  findPane: AnswerDeps['findPane'],
  markRead: AnswerDeps['markRead'],
  texts: { notWaiting: string; noKeys: string },
): AnswerDeps => ({
  findPane,
  screen: paneScreenLines,
  notWaitingText: texts.notWaiting,
  noKeysText: texts.noKeys,
  markRead,
  typePrompt,
  send: (sessionId, b64) => backendApi.sshSend(sessionId, b64),
});

/** Control characters have no place in a typed reply: they would act as keys. */
const typedReply = (text: string) => text.replace(/[\u0000-\u001f\u007f-\u009f]/g, '').trim();

/**
 * Sends an answer to a waiting pane. `shown` are the screen lines the answer
 * was offered for: a pane whose screen moved on (to another prompt, say) is
 * not answered, since the user never saw what the answer would approve.
 */
export async function answerAttention(
  paneId: string,
  answer: Answer,
  shown: readonly string[],
  deps: AnswerDeps,
): Promise<void> {
  const pane = deps.findPane(paneId);
  if (!pane) throw new Error('that tab is gone');
  if (!isWaitingPane(pane)) throw new Error(deps.notWaitingText);
  const screen = deps.screen(pane);
  if (screen.join('\n') !== shown.join('\n')) throw new Error(deps.notWaitingText);
  const session = pane.sessionId as string;
  if ('text' in answer) {
    const text = typedReply(answer.text);
    if (!text) throw new Error('empty reply');
    await deps.typePrompt(session, text);
  } else {
    const keys = approvalKeys(paneAgentKind(pane), promptText(pane, screen));
    if (!keys) throw new Error(deps.noKeysText);
    const sequence = 'approve' in answer ? keys.approve : keys.deny;
    if (sequence.length > 1 && sequence.endsWith('\r')) await deps.typePrompt(session, sequence.slice(0, -1));
    else await deps.send(session, textToBase64(sequence));
  }
  deps.markRead(paneId);
}
