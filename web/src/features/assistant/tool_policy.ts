// When the assistant's tool runner asks the person before a tool acts. The
// assistant is an agent like any pane's: a call that equals a coordination
// op passes the same approval gate, and the person's confirmation setting
// only decides what the gate and the fixed rules leave open.

import { READ_TOOLS, RISKY_TOOLS, TOOL_DEFS, type ToolAct } from './tool_defs';

export type { ToolAct } from './tool_defs';

/** Asked before acting whatever the setting or an approved plan says. */
export const ALWAYS_ASKED: ReadonlySet<string> = new Set([
  'delete_server',
  'delete_snippet',
  'delete_automation',
  'delete_folder',
  'remove_project',
  'delete_project',
  'delete_recipe',
  'sftp_delete',
  'cleanup_worktrees',
  'close_background_session',
  'revert_file',
  'merge_pr',
  'pick_result',
  'cleanup_fanout',
  'rewind',
  // Removing a linked PC or unlinking tabs asks at its call, even as an approved step.
  'remove_pc',
  'unlink_tab',
]);

/** Tools that show their own card or only show something: never asked. */
export const NEVER_ASKED: ReadonlySet<string> = new Set([
  'propose_plan',
  'handoff',
  'notify_when_done',
  'run_recipe',
  'start_from_issue',
]);

/** What a handler found out about one call that forces or shapes the question. */
export interface CallFacts {
  /** It approves a permission prompt or changes a sensitive setting. */
  sensitive?: boolean;
  /** A tab or pane it closes has an agent running. */
  agentRunning?: boolean;
  /** Its text would be typed into a shell, not into an agent. */
  intoShell?: boolean;
  /** Its text would answer the question the pane is asking. */
  question?: boolean;
  /** The palette command's risk (`run_command` only). */
  risk?: 'delete' | 'risky';
  /** It points a saved server somewhere else while the server keeps its password. */
  moves?: boolean;
}

export interface ConfirmInput {
  tool: string;
  /** `assistantConfirm`: "risky" (also when absent), "always" or "never". */
  setting: string | undefined;
  facts: CallFacts | undefined;
  /** The call carries out a step of the chat's approved plan. */
  inPlan: boolean;
  act: ToolAct;
  /** The gate's word for the call's coordination key: "allow", "ask" or its refusal; absent for "none". */
  gate: string | undefined;
}

export type ConfirmDecision = { kind: 'run' } | { kind: 'ask' } | { kind: 'refused'; error: string };

const RUN: ConfirmDecision = { kind: 'run' };
const ASK: ConfirmDecision = { kind: 'ask' };
const CLOSING = new Set(['close_tabs', 'close_pane', 'close_project']);

function forcedAsk(tool: string, f: CallFacts): boolean {
  return (
    ALWAYS_ASKED.has(tool) ||
    f.risk === 'delete' ||
    f.sensitive === true ||
    f.moves === true ||
    (CLOSING.has(tool) && f.agentRunning === true) ||
    (tool === 'send_to_pane' && (f.intoShell === true || f.question === true))
  );
}

/** Whether the person is asked before the call runs; first match wins. */
export function confirmDecision({ tool, setting, facts, inPlan, act, gate }: ConfirmInput): ConfirmDecision {
  if (READ_TOOLS.has(tool) || NEVER_ASKED.has(tool)) return RUN;
  if (gate !== undefined && gate !== 'allow' && gate !== 'ask') return { kind: 'refused', error: gate };
  const f = facts ?? {};
  if (forcedAsk(tool, f)) return ASK;
  if (inPlan) return RUN;
  if (gate === 'ask' && act !== 'app' && act !== 'none') return ASK;
  if (setting === 'never') return RUN;
  if (setting === 'always') return ASK;
  if (tool === 'run_command') return f.risk === 'risky' ? ASK : RUN;
  return RISKY_TOOLS.has(tool) ? ASK : RUN;
}

/** Whether a call is one the chief must have the person allow first. */
export function riskyCall(tool: string, facts?: CallFacts): boolean {
  if (tool === 'run_command') return facts?.risk === 'delete' || facts?.risk === 'risky';
  return RISKY_TOOLS.has(tool) || ALWAYS_ASKED.has(tool);
}

function sameJson(a: unknown, b: unknown): boolean {
  if (a === b) return true;
  if (typeof a !== 'object' || typeof b !== 'object' || a === null || b === null) return false;
  if (Array.isArray(a) !== Array.isArray(b)) return false;
  const ka = Object.keys(a);
  const kb = Object.keys(b);
  if (ka.length !== kb.length) return false;
  return ka.every(
    (k) =>
      Object.hasOwn(b, k) && sameJson((a as Record<string, unknown>)[k], (b as Record<string, unknown>)[k]),
  );
}

export interface PlanStepLike {
  tool: string;
  args?: unknown;
  state: string;
}

/** The arguments that name what a call acts on: the tabs, servers, files or things it touches. */
export const TARGET_KEYS: ReadonlySet<string> = new Set([
  'tab',
  'tabs',
  'pane',
  'lead',
  'helper',
  'helpers',
  'a',
  'b',
  'from',
  'to',
  'target',
  'server',
  'pc',
  'id',
  'ids',
  'folder',
  'project',
  'recipe',
  'snippet',
  'automation',
  'group',
  'which',
  'checkpoint',
  'path',
  'paths',
  'local',
  'remote',
  'dest',
  'sessionId',
  'file',
  'issue',
  'hosts',
  'items',
  'where',
]);

const namedTargetKeysOf = new Map(
  TOOL_DEFS.map((d) => [
    d.name,
    Object.keys(d.inputSchema.properties ?? {}).filter((k) => TARGET_KEYS.has(k)),
  ]),
);

const targetKeysOf = new Map(
  TOOL_DEFS.map((d) => {
    const targets = namedTargetKeysOf.get(d.name) ?? [];
    // A tool that names no target acts on what its arguments say as a whole.
    return [d.name, targets.length > 0 ? targets : Object.keys(d.inputSchema.properties ?? {})];
  }),
);

/** An argument as a card names it: a text, a number, or a list of them joined by ", ". */
export const argText = (v: unknown): string => {
  if (typeof v === 'string') return v;
  if (typeof v === 'number') return String(v);
  if (Array.isArray(v))
    return v
      .map(argText)
      .filter((x) => x !== '')
      .join(', ');
  return '';
};

/**
 * Every target a call names, as [argument, text] in the tool's own order:
 * the tabs, files, PC or helper it acts on, so that a card or a plan step
 * shows all of them, not only the first.
 */
export function namedTargets(tool: string, rawArgs: unknown): [string, string][] {
  const args = argsOf(rawArgs);
  return (namedTargetKeysOf.get(tool) ?? [])
    .map((k): [string, string] => [k, argText(args[k])])
    .filter(([, text]) => text !== '');
}

const acting = (tool: string) => !READ_TOOLS.has(tool) && !NEVER_ASKED.has(tool);

const given = (v: unknown) =>
  v !== undefined && v !== null && v !== '' && !(Array.isArray(v) && v.length === 0);

const argsOf = (v: unknown): Record<string, unknown> =>
  v && typeof v === 'object' && !Array.isArray(v) ? (v as Record<string, unknown>) : {};

/** Whether a plan step of this tool names what it acts on; one that does not is asked at its call. */
export function stepNamesTarget(tool: string, stepArgs: unknown): boolean {
  if (!acting(tool)) return true;
  const args = argsOf(stepArgs);
  return (targetKeysOf.get(tool) ?? []).some((k) => given(args[k]));
}

/**
 * Whether an approved step lets this call run unasked: a step of an acting
 * tool covers only a call whose every target it names, so a step approved
 * as typing into one tab never types into another.
 */
export function stepCovers(tool: string, stepArgs: unknown, args: Record<string, unknown>): boolean {
  if (!acting(tool)) return true;
  if (!stepNamesTarget(tool, stepArgs)) return false;
  const step = argsOf(stepArgs);
  return (targetKeysOf.get(tool) ?? []).every((k) => !given(args[k]) || Object.hasOwn(step, k));
}

/**
 * The plan's step this call carries out: the first step of the same tool
 * that is not done whose arguments the call repeats on every key the step
 * names. Whether the step also lets the call run unasked is `stepCovers`'.
 */
export function planStepFor<S extends PlanStepLike>(
  steps: readonly S[],
  tool: string,
  args: Record<string, unknown>,
): S | null {
  for (const step of steps) {
    if (step.tool !== tool || !['wait', 'fail', 'run'].includes(step.state)) continue;
    if (Object.entries(argsOf(step.args)).every(([k, v]) => sameJson(args[k], v))) return step;
  }
  return null;
}
