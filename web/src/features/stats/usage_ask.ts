// When the consent card may ask.

export const ASK_DELAY_MS = 120_000;
/** How often an open modal is looked for once the card could show. */
export const MODAL_POLL_MS = 2_000;

export interface AskConditions {
  mode: 'on' | 'off' | 'ask';
  elapsedMs: number;
  answered: boolean;
  modalOpen: boolean;
  otherCard: boolean;
}

/** Only while undecided, two minutes in, with nothing else in the person's way. */
export function shouldAskUsage(c: AskConditions): boolean {
  return c.mode === 'ask' && c.elapsedMs >= ASK_DELAY_MS && !c.answered && !c.modalOpen && !c.otherCard;
}
