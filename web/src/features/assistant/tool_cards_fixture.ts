// The chat store's cards as tests of the tool runner answer them.

import { useStore } from '../../app/main_store';
import { installFakeBackend } from '../../testing/fake_backend';
import type { AssistantConfirm, AssistantPlan, PlanStepState } from './assistant_model';
import { tabBinding } from './plan_binding';
import { runAssistantAction, type ChatCards } from './tool_runner';

/**
 * The runner's cards, answering every question with `answer`; `plan` is the
 * running plan as the person approved it now, each step bound to the tabs
 * its arguments name at this moment.
 */
export function fakeCards(answer: boolean, unbound: AssistantPlan | null = null) {
  const plan = unbound && {
    ...unbound,
    steps: unbound.steps.map((s) => ({ ...s, bound: s.bound ?? tabBinding(s.tool, s.args) })),
  };
  const asked: Omit<AssistantConfirm, 'reqId'>[] = [];
  const marks: [string, PlanStepState, string?][] = [];
  const cards: ChatCards = {
    confirmAction: async (c) => {
      asked.push(c);
      return answer;
    },
    markStep: (_reqId, stepId, state, error) => {
      marks.push(error === undefined ? [stepId, state] : [stepId, state, error]);
    },
    runningPlan: () => plan,
  };
  return { cards, asked, marks };
}

export const runTool = (tool: string, args: unknown, cards: ChatCards) =>
  runAssistantAction({ reqId: 'as1', chatId: 'c1', tool, args }, cards);

/**
 * A fake backend whose approval gate answers from `gate` by key ("allow"
 * when absent), with the app in English under the confirmation `setting`.
 */
export function installToolBackend(setting: string, more: Record<string, unknown> = {}) {
  const fake = installFakeBackend();
  const gate: Record<string, string> = {};
  fake.on('coord_gate_peek', ({ key }) => gate[key] ?? 'allow');
  useStore.setState({ locale: 'en' as never, settings: { assistantConfirm: setting, ...more } as never });
  return { fake, gate };
}
