// Helpers that coordination opened under a lead and nobody has looked at
// yet: a count per lead tab, and a counter that goes up with every new
// helper so that the tab bar can unfold or open the row that shows it.

import { createStore } from '../../store/create_store';

export interface HelperReveal {
  /** Lead tab id → helpers opened under it and not seen yet. */
  byLead: Record<string, number>;
  /** Goes up by one with each new helper. */
  reveal: number;
}

export const useHelperReveal = createStore<HelperReveal>(() => ({ byLead: {}, reveal: 0 }));

/** One more helper under the lead tab. */
export function noteNewHelper(leadTabId: string): void {
  useHelperReveal.setState((s) => ({
    byLead: { ...s.byLead, [leadTabId]: (s.byLead[leadTabId] ?? 0) + 1 },
    reveal: s.reveal + 1,
  }));
}

/** The lead's helpers have been seen. */
export function clearNewHelper(leadTabId: string): void {
  if (!(leadTabId in useHelperReveal.getState().byLead)) return;
  useHelperReveal.setState((s) => {
    const byLead = { ...s.byLead };
    delete byLead[leadTabId];
    return { byLead };
  });
}
