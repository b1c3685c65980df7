// Carries out the assistant's tool calls in the main window: each handler
// prepares its call, the one confirmation rule decides whether the person
// is asked on the chat's own card, and a call that carries out a step of
// the chat's approved plan marks that step. The chief pane's app tools run
// through here too, without cards: the chief's request asks for itself.

import { translate } from '../../i18n/translate';
import { backendApi } from '../../ipc/backend_api';
import { useStore } from '../../store/main_access';
import { READ_TOOLS, RISKY_TOOLS, TOOL_ACTS, TOOL_DEFS, type ToolAct } from './tool_defs';
import type { ChatCards } from './tool_handler_kit';
import { HANDLERS, type Prepared } from './tool_handlers';
import { boundToSameTabs } from './plan_binding';

export type { ChatCards } from './tool_handler_kit';
import { argText, confirmDecision, namedTargets, planStepFor, riskyCall, stepCovers } from './tool_policy';

export interface AssistantAction {
  reqId: string;
  chatId: string;
  tool: string;
  args: unknown;
}

const objectOf = (v: unknown): Record<string, unknown> =>
  v !== null && typeof v === 'object' && !Array.isArray(v) ? (v as Record<string, unknown>) : {};

const messageOf = (e: unknown): string => (e instanceof Error ? e.message : String(e));

const WHAT_KEYS = [
  'tab',
  'tabs',
  'name',
  'server',
  'target',
  'snippet',
  'automation',
  'folder',
  'id',
  'agent',
  'what',
  'topic',
  'question',
  'title',
  'lead',
  'path',
  'query',
  'where',
];

/**
 * The one-line title of a tool call, on cards, tool rows and plan steps:
 * the action with its first named thing, then every other target the call
 * names (`namedTargets`), so that no tab, file, PC or helper it acts on is
 * left off.
 */
export function toolSummary(tool: string, rawArgs: unknown): string {
  const args = objectOf(rawArgs);
  let what = '';
  let whatKey = '';
  for (const key of WHAT_KEYS) {
    what = argText(args[key]);
    if (what !== '') {
      whatKey = key;
      break;
    }
  }
  const key = `assistant.do.${tool}`;
  const text = translate(useStore.getState().locale, key, { what });
  // An empty target leaves no dangling colon (the full-width one of Chinese too).
  const title = text === key ? (what ? `${tool}: ${what}` : tool) : text.replace(/\s*[:：·]\s*$/, '');
  // An action text that does not say its thing leaves that one to the list too.
  const said = what !== '' && title.includes(what) ? whatKey : '';
  const rest = namedTargets(tool, args).filter(([k]) => k !== said);
  return rest.length === 0 ? title : `${title} (${rest.map(([k, v]) => `${k}: ${v}`).join('; ')})`;
}

/** The coordination op a prepared call equals: its handler's word, else the tool's. */
export function actOf(tool: string, prepared: Prepared): ToolAct {
  return prepared.act ?? TOOL_ACTS[tool] ?? 'app';
}

// The approval gate's keys of a call; none for reading and layout.
function gateKeysOf(tool: string, prepared: Prepared): string[] {
  const act = actOf(tool, prepared);
  if (act === 'none' || READ_TOOLS.has(tool)) return [];
  const fallback = act === 'broadcast' ? 'broadcast' : `app:${tool}`;
  return prepared.gateKeys ?? [prepared.gateKey ?? fallback];
}

// The gate's word for the call: a refusal of any of its keys, else "ask"
// when any asks; a call that equals no coordination op has none.
async function gateWord(keys: string[]): Promise<string | undefined> {
  if (keys.length === 0) return undefined;
  let words: string[];
  try {
    words = await Promise.all(keys.map((k) => backendApi.coordGatePeek(k)));
  } catch {
    // Without an answer the gate cannot let anything through unasked.
    return 'ask';
  }
  return words.find((w) => w !== 'allow' && w !== 'ask') ?? (words.includes('ask') ? 'ask' : 'allow');
}

export async function runAssistantAction(action: AssistantAction, cards: ChatCards): Promise<string> {
  const { chatId, tool } = action;
  const { confirmAction, markStep, runningPlan } = cards;
  // Only the table's own entries: a name like "constructor" is no tool.
  const handler = Object.hasOwn(HANDLERS, tool) ? HANDLERS[tool] : undefined;
  if (!handler) throw new Error(`unknown tool '${tool}'`);
  const args = objectOf(action.args);
  const plan = runningPlan(chatId);
  const step = plan ? planStepFor(plan.steps, tool, args) : null;
  if (plan && step) markStep(plan.reqId, step.id, 'run');
  try {
    const prepared = await handler(args, chatId, cards);
    if (prepared.nothingToDo) {
      const text = await prepared.run();
      if (plan && step) markStep(plan.reqId, step.id, 'ok');
      return text;
    }
    const act = actOf(tool, prepared);
    const keys = gateKeysOf(tool, prepared);
    const decision = confirmDecision({
      tool,
      setting: useStore.getState().settings?.assistantConfirm as string | undefined,
      facts: prepared.facts,
      inPlan: step !== null && stepCovers(tool, step.args, args) && boundToSameTabs(step.bound, tool, args),
      act,
      gate: await gateWord(keys),
    });
    if (decision.kind === 'refused') throw new Error(decision.error);
    if (decision.kind === 'ask') {
      // The chat's card answers this call only: letting a kind of request
      // through for the whole session is the coordination cards' choice,
      // and one click here must not open the gate to every pane's agent.
      const yes = await confirmAction({
        chatId,
        tool,
        title: toolSummary(tool, args),
        items: prepared.card?.items ?? [],
        warn: prepared.card?.warn,
      });
      if (!yes) {
        prepared.declined?.();
        throw new Error('user declined');
      }
    }
    const text = await prepared.run();
    if (plan && step) markStep(plan.reqId, step.id, 'ok');
    return text;
  } catch (e) {
    const message = messageOf(e);
    if (plan && step) markStep(plan.reqId, step.id, 'fail', message);
    throw new Error(message);
  }
}

export type ChiefReply =
  { ok: true; text: string } | { ok: true; risky: boolean; summary: string } | { ok: false; error: string };

// The cards and the plan of the assistant's own chat mean nothing to the chief.
const NOT_FOR_CHIEF = new Set([
  'ask_user',
  'propose_plan',
  'handoff',
  'notify_when_done',
  'start_from_issue',
]);

function chiefTools() {
  return TOOL_DEFS.filter((d) => !NOT_FOR_CHIEF.has(d.name) && d.name in HANDLERS);
}

function firstSentence(text: string): string {
  const m = /\.\s/.exec(text);
  return m ? text.slice(0, m.index + 1) : text;
}

/** The chief pane's app tools: list, describe, plan (is it risky?) and run. Never throws. */
export async function chiefAppCall(phase: string, tool: string, rawArgs: unknown): Promise<ChiefReply> {
  const tools = chiefTools();
  if (phase === 'list') {
    const lines = tools.map(
      (d) =>
        `${d.name}${RISKY_TOOLS.has(d.name) && !READ_TOOLS.has(d.name) ? '  [asks]' : ''} — ${firstSentence(d.description)}`,
    );
    return { ok: true, text: lines.join('\n') };
  }
  const def = tools.find((d) => d.name === tool);
  if (!def) return { ok: false, error: `no app tool '${tool}' for the chief — see corvella app` };
  if (phase === 'describe') {
    return {
      ok: true,
      text: `${def.name}: ${def.description}\nargs: ${JSON.stringify(def.inputSchema.properties, null, 1)}`,
    };
  }
  const args = objectOf(rawArgs);
  try {
    const prepared = await HANDLERS[tool](args, '');
    if (phase === 'plan')
      return { ok: true, risky: riskyCall(tool, prepared.facts), summary: toolSummary(tool, args) };
    return { ok: true, text: await prepared.run() };
  } catch (e) {
    return { ok: false, error: messageOf(e) };
  }
}
