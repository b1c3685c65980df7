// The chat store's cards as tests of the tool runner answer them.

import type { AssistantConfirm, AssistantPlan, PlanStepState } from './assistant_model';
import { runAssistantAction, type ChatCards } from './tool_runner';

export function fakeCards(answer: boolean, plan: AssistantPlan | null = null) {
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
