// The assistant chat's records and the pure rules over them: references
// and how they read to the agent, chat titles, identifiers, and the repair
// of messages read back from storage.

import type { AssistantStatus } from '../../api/records';

export type RunState = 'off' | 'starting' | 'busy' | 'idle';

export type AssistantRef =
  | { kind: 'tab'; id: string; label: string }
  | { kind: 'server'; id: string; label: string }
  | { kind: 'file'; host: string; path: string; label: string }
  | { kind: 'chat'; agent: string; sessionId: string; label: string; cwd?: string };

export interface AssistantChat {
  id: string;
  title: string;
  createdAt: number;
  updatedAt: number;
  sessionId?: string;
  costUsd?: number;
}

export type PlanStepState = 'wait' | 'run' | 'ok' | 'fail' | 'skip';
export type PlanStatus = 'proposed' | 'running' | 'done' | 'failed' | 'cancelled';

/**
 * For each argument of a step's tool that may name a tab, the id of the tab
 * each of its values named (null for a value that names none, such as a PC
 * or a path), as resolved when the plan was approved.
 */
export type TabBinding = Record<string, (string | null)[]>;

export interface PlanStep {
  id: string;
  label: string;
  tool: string;
  args?: unknown;
  risky: boolean;
  state: PlanStepState;
  error?: string;
  /** The tabs its arguments and selectors named when its card was drawn. */
  bound?: TabBinding;
  /** Those tabs' names as the strip showed them then, on the card. */
  shown?: string[];
}

export interface AssistantPlan {
  reqId: string;
  title: string;
  status: PlanStatus;
  steps: PlanStep[];
}

export interface AssistantHandoff {
  lead: { tab: string; name: string; role?: string };
  helpers: Array<{ tab: string; name: string; role?: string }>;
  summary: string;
}

export interface ToolCall {
  id: string;
  name: string;
  input: unknown;
  status: 'running' | 'ok' | 'error';
  result?: string;
}

export interface AssistantMessage {
  id: string;
  at: number;
  role: 'user' | 'assistant' | 'tool' | 'plan' | 'handoff' | 'info' | 'error';
  text: string;
  refs?: AssistantRef[];
  streaming?: boolean;
  tool?: ToolCall;
  plan?: AssistantPlan;
  handoff?: AssistantHandoff;
}

export interface AssistantAsk {
  reqId: string;
  chatId: string;
  question: string;
  options: Array<{ id: string; label: string; hint?: string }>;
  multi: boolean;
  allowOther: boolean;
}
export type AskAnswer = null | { ids: string[] } | { other: string };

export interface AssistantConfirm {
  reqId: string;
  chatId: string;
  tool: string;
  title: string;
  items: string[];
  warn?: string;
}

export type { AssistantStatus };

export const CHATS_KEY = 'corvella.assistant.chats';
export const MSGS_PREFIX = 'corvella.assistant.msgs.';
export const MAX_CHATS = 50;
export const MAX_MESSAGES = 300;

let counter = 0;

/** prefix-<now in base 36><per-page counter in base 36>. */
export function newId(prefix: string): string {
  counter += 1;
  return `${prefix}-${Date.now().toString(36)}${counter.toString(36)}`;
}

function cleanLabel(label: string): string {
  return `"${label.replace(/["\\]/g, '').replace(/\s+/g, ' ').trim()}"`;
}

/** The text the agent sees for a reference. */
export function refToken(ref: AssistantRef): string {
  const label = cleanLabel(ref.label);
  switch (ref.kind) {
    case 'tab':
      return `tab:${ref.id} ${label}`;
    case 'server':
      return `server:${ref.id} ${label}`;
    case 'file':
      return `file:${ref.host}:${ref.path} ${label}`;
    case 'chat':
      return `chat:${ref.agent}:${ref.sessionId} ${label}${ref.cwd ? ` (cwd ${ref.cwd})` : ''}`;
  }
}

export function refLabel(ref: AssistantRef): string {
  if (ref.kind === 'file') return `📄${ref.label}`;
  if (ref.kind === 'chat') return `💬${ref.label}`;
  return `@${ref.label}`;
}

export function sameRef(a: AssistantRef, b: AssistantRef): boolean {
  return refToken(a) === refToken(b);
}

export function attachRefs(refs: AssistantRef[], text: string): string {
  if (refs.length === 0) return text;
  return `[참조] ${refs.map(refToken).join(', ')}\n${text}`;
}

export function chatTitle(text: string): string {
  const one = text.replace(/\s+/g, ' ').trim();
  const chars = [...one];
  return chars.length > 40 ? `${chars.slice(0, 39).join('')}…` : one;
}

/**
 * A message list as read back from storage: what was under way when the
 * page went can no longer finish.
 */
export function repairMessages(value: unknown): AssistantMessage[] {
  if (!Array.isArray(value)) return [];
  return value
    .filter((m): m is AssistantMessage => !!m && typeof m === 'object')
    .map((m) => {
      const out: AssistantMessage = { ...m };
      delete out.streaming;
      if (out.tool && out.tool.status === 'running')
        out.tool = { ...out.tool, status: 'error', result: 'interrupted' };
      if (out.plan && (out.plan.status === 'proposed' || out.plan.status === 'running'))
        out.plan = { ...out.plan, status: 'cancelled' };
      return out;
    });
}

export function readableChats(value: unknown): AssistantChat[] {
  if (!Array.isArray(value)) return [];
  return value.filter(
    (c): c is AssistantChat => !!c && typeof c === 'object' && typeof (c as AssistantChat).id === 'string',
  );
}

/** The "Corvella tools did not connect (why)" message's reason, or null. */
export function toolsMissingReason(message: string): string | null {
  const m = /^Corvella tools did not connect \((.*)\)$/s.exec(message);
  return m ? m[1] : null;
}
