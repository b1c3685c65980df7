// The assistant's tools that talk to the person in the chat itself: a
// question with buttons, a plan to approve, the hand-off card, and a notice
// when a tab's agent finishes. Their cards are the chat store's own.

import { translate } from '../../i18n/translate';
import { useStore } from '../../store/main_access';
import { panesOf } from '../../store/tab_types';
import { notifyUser } from '../alerts/notify_user';
import type { PlanStep } from './assistant_model';
import { helpersOf } from './tool_handlers_tabs';
import {
  chatCard,
  isObject,
  paneOf,
  quoted,
  tabOf,
  trimmed,
  type ChatCards,
  type Handler,
} from './tool_handler_kit';
import { nameSeenNow } from '../../ui/shown_text';

const MAX_OPTIONS = 9;

/** The plan's steps as `propose_plan` reads them: unusable ones skipped, ids made unique. */
export function planSteps(raw: unknown): PlanStep[] {
  const steps: PlanStep[] = [];
  const used = new Set<string>();
  (Array.isArray(raw) ? raw : []).forEach((s, i) => {
    if (!isObject(s)) return;
    const label = trimmed(s.label);
    const tool = trimmed(s.tool);
    if (!label || !tool) return;
    let id = trimmed(s.id) || String(i + 1);
    while (used.has(id)) id += "'";
    used.add(id);
    const step: PlanStep = { id, label, tool, risky: s.risky === true, state: 'wait' };
    if (isObject(s.args)) step.args = s.args;
    steps.push(step);
  });
  return steps;
}

const WATCHED = ['working', 'waiting', 'stalled'];
const FINISHED = ['done', 'idle'];

// Tells the chat (and the desktop) once the tab's agent has finished the
// work it is on, or its next piece of work when it is at rest now.
function watchUntilDone(
  pushInfo: NonNullable<ChatCards['pushInfo']>,
  chatId: string,
  tabId: string,
  paneId: string,
  armed: boolean,
): void {
  let live = armed;
  const stop = useStore.subscribe((s) => {
    const tab = s.tabs.find((t) => t.id === tabId);
    const pane = tab ? panesOf(tab.layout).find((p) => p.id === paneId) : undefined;
    if (!tab || !pane) {
      stop();
      return;
    }
    const state = pane.agentState ?? '';
    if (!live) {
      live = state === 'working' || state === 'stalled';
      return;
    }
    if (!FINISHED.includes(state)) return;
    stop();
    const text = translate(s.locale, 'assistant.doneNotice', { name: nameSeenNow(tab.title) });
    pushInfo(chatId, text);
    notifyUser('Corvella', text, `assistant-done:${tabId}`);
  });
}

/**
 * `propose_plan`, refusing steps whose tool cannot run: `known` is asked at
 * call time, so the handler table it reads may be built after this one.
 */
export function proposePlanHandler(known: (tool: string) => boolean): Handler {
  return (args, chatId, cards) => {
    const proposePlan = chatCard(cards, 'proposePlan');
    const steps = planSteps(args.steps);
    if (steps.length === 0) throw new Error('a plan needs steps with label and tool');
    const unknown = [...new Set(steps.map((s) => s.tool).filter((t) => !known(t)))];
    if (unknown.length > 0) throw new Error(`no such tool: ${unknown.join(', ')}`);
    return {
      run: async () => {
        const answer = await proposePlan(chatId, trimmed(args.title) || 'Plan', steps);
        if (answer === 'approve')
          return 'approved — carry out the steps in order with the tools named. The person will not be asked again for these steps (deleting still is). Stop at the first failure and say why.';
        if (answer === 'edit')
          return 'the person wants to change the plan — ask what to change, then propose it again';
        return 'cancelled';
      },
    };
  };
}

export const CARD_HANDLERS: Readonly<Record<string, Handler>> = {
  ask_user: (args, chatId, cards) => {
    const askUser = chatCard(cards, 'askUser');
    const question = trimmed(args.question);
    if (!question) throw new Error('question is required');
    const options = (Array.isArray(args.options) ? args.options : [])
      .filter(isObject)
      .map((o) => ({ id: trimmed(o.id), label: trimmed(o.label), hint: trimmed(o.hint) }))
      .filter((o) => o.id && o.label)
      .slice(0, MAX_OPTIONS)
      .map((o) => (o.hint ? o : { id: o.id, label: o.label }));
    if (options.length === 0) throw new Error('give at least one option with id and label');
    return {
      run: async () => {
        const answer = await askUser({
          chatId,
          question,
          options,
          allowOther: args.allowOther !== false,
          multi: args.multi === true,
        });
        if (answer === null) return 'cancelled';
        return 'other' in answer ? `other: ${answer.other}` : answer.ids.join(', ');
      },
    };
  },
  handoff: (args, chatId, cards) => {
    const pushHandoff = chatCard(cards, 'pushHandoff');
    const [lead] = helpersOf([args.lead]);
    const helpers = helpersOf(args.helpers);
    const side = (h: (typeof helpers)[number]) => ({
      tab: h.tab.id,
      name: h.tab.title,
      ...(h.role ? { role: h.role } : {}),
    });
    return {
      run: async () => {
        pushHandoff(chatId, { lead: side(lead), helpers: helpers.map(side), summary: trimmed(args.summary) });
        return 'shown';
      },
    };
  },
  notify_when_done: (args, chatId, cards) => {
    const pushInfo = chatCard(cards, 'pushInfo');
    const tab = tabOf(args);
    const pane = paneOf(tab);
    if (!pane) throw new Error('that tab has no pane');
    return {
      run: async () => {
        const armed = WATCHED.includes(pane.agentState ?? '');
        watchUntilDone(pushInfo, chatId, tab.id, pane.id, armed);
        return armed
          ? `will tell the person when ${quoted(tab.title)} finishes`
          : `${quoted(tab.title)} is not working now; will tell the person when its next piece of work finishes`;
      },
    };
  },
};
