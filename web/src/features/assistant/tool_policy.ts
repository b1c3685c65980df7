// When the assistant's tool runner asks the person before a tool acts. The
// assistant is an agent like any pane's: a call that equals a coordination
// op passes the same approval gate, and the person's confirmation setting
// only decides what the gate and the fixed rules leave open.

import { READ_TOOLS, RISKY_TOOLS, type ToolAct } from './tool_defs';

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
    (tool === 'send_to_pane' && f.intoShell === true)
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

/**
 * The plan's step this call carries out: the first step of the same tool
 * that is not done whose arguments the call repeats on every key the step
 * names. One approved step covers that target only, never the tool at large.
 */
export function planStepFor<S extends PlanStepLike>(
  steps: readonly S[],
  tool: string,
  args: Record<string, unknown>,
): S | null {
  for (const step of steps) {
    if (step.tool !== tool || !['wait', 'fail', 'run'].includes(step.state)) continue;
    const given = step.args && typeof step.args === 'object' && !Array.isArray(step.args) ? step.args : {};
    if (Object.entries(given).every(([k, v]) => sameJson(args[k], v))) return step;
  }
  return null;
}
