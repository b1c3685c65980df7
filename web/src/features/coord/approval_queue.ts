// The approval prompts of the backend in arrival order. Only the first is
// shown; answering removes it, a lapsed prompt leaves wherever it stands.

import { createStore } from '../../store/create_store';

export interface ApprovalPrompt {
  reqId: string;
  op?: string;
  [field: string]: unknown;
}

export interface ApprovalQueueState {
  queue: ApprovalPrompt[];
}

export const useApprovalQueue = createStore<ApprovalQueueState>({ queue: [] });

export function enqueueApproval(payload: unknown): void {
  const prompt = payload as ApprovalPrompt | null;
  if (!prompt || typeof prompt !== 'object' || typeof prompt.reqId !== 'string' || !prompt.reqId) return;
  useApprovalQueue.setState((s) => ({ queue: [...s.queue, prompt] }));
}

/** Whether the prompt was still queued. */
export function dropApproval(reqId: string): boolean {
  const had = useApprovalQueue.getState().queue.some((p) => p.reqId === reqId);
  if (had) useApprovalQueue.setState((s) => ({ queue: s.queue.filter((p) => p.reqId !== reqId) }));
  return had;
}

/** The shown (first) prompt was answered. */
export function answeredFirst(reqId: string): void {
  useApprovalQueue.setState((s) => (s.queue[0]?.reqId === reqId ? { queue: s.queue.slice(1) } : s));
}
