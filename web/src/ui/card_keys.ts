// The keys and clicks of a card that guards an approval, as one small state
// machine: where the focus is, whether the card is armed, a choice waiting
// for its confirming press, and when that press came. The card and the
// dialog layer's Tab trap both ask it, so they cannot disagree.
//
// A choice that makes later requests skip their card takes a second press
// that a stream of keys meant for a terminal, or of clicks from a pointer
// left where the button came up, cannot make: a fresh press (no key repeat)
// on the same button, with nothing in between, at least CONFIRM_QUIET_MS
// after the first, that starts after the button changed into its confirm
// and after the pointer moved onto it (a click) or the key was let go (a
// key). Focus that enters the card from anywhere lands on its refusal.

/** How long a widening choice waits before its confirming press counts: longer than any gap in typing. */
export const CONFIRM_QUIET_MS = 1000;

/** Where the focus is: outside the card, on the card itself, or on its n-th stop. */
export type CardFocus = 'outside' | 'card' | number;

export type CardEvent =
  | { type: 'tab'; shift: boolean }
  | { type: 'press'; repeat: boolean } // Enter or Space on whatever has the focus
  | { type: 'escape' }
  | { type: 'click'; stop: number } // a pointer click on a stop
  | { type: 'pointer-enter'; stop: number } // the pointer moved onto a stop from outside it
  | { type: 'key-up' } // Enter or Space let go
  | { type: 'backdrop' }; // a click beside the card

export interface CardStops {
  /** The decision of each focusable stop, in focus order. */
  choices: readonly string[];
  /** The stop focus lands on when it enters the card: the refusal. */
  entry: number;
  /** The choices that make a later request skip its card. */
  widening: ReadonlySet<string>;
}

export interface CardState {
  focus: CardFocus;
  /**
   * The widening stop pressed once, and when; cleared by anything but its
   * confirming press. `arrived`: the pointer moved onto it since; `released`:
   * the pressing key was let go since.
   */
  pending: { stop: number; at: number; arrived?: boolean; released?: boolean } | null;
}

export interface CardStepResult {
  state: CardState;
  /** The decision to send, if this event makes one. */
  decision: string | null;
  /** Whether the card takes the event (the browser must not act on it too). */
  taken: boolean;
}

function press(
  stops: CardStops,
  s: CardState,
  stop: number,
  now: number,
  by: 'key' | 'click',
): CardStepResult {
  const choice = stops.choices[stop];
  if (!stops.widening.has(choice))
    return { state: { focus: stop, pending: null }, decision: choice, taken: true };
  const p = s.pending;
  const fresh = by === 'click' ? p?.arrived === true : p?.released === true;
  if (p && p.stop === stop && fresh && now - p.at >= CONFIRM_QUIET_MS)
    return { state: { focus: stop, pending: null }, decision: choice, taken: true };
  return { state: { focus: stop, pending: { stop, at: now } }, decision: null, taken: true };
}

/** One event at `now` on a card; one that is not `armed` yet takes nothing. */
export function cardStep(
  stops: CardStops,
  s: CardState,
  e: CardEvent,
  now: number,
  armed: boolean,
): CardStepResult {
  const cleared: CardState = { focus: s.focus, pending: null };
  switch (e.type) {
    case 'pointer-enter': {
      const p = s.pending;
      if (!p || p.stop !== e.stop) return { state: s, decision: null, taken: false };
      return { state: { focus: s.focus, pending: { ...p, arrived: true } }, decision: null, taken: false };
    }
    case 'key-up': {
      const p = s.pending;
      if (!p) return { state: s, decision: null, taken: false };
      return { state: { focus: s.focus, pending: { ...p, released: true } }, decision: null, taken: false };
    }
    case 'backdrop':
      // The page takes the focus; nothing is answered.
      return { state: { focus: 'outside', pending: null }, decision: null, taken: false };
    case 'tab': {
      if (!armed) return { state: cleared, decision: null, taken: true };
      const n = stops.choices.length;
      const focus = typeof s.focus === 'number' ? (s.focus + (e.shift ? n - 1 : 1)) % n : stops.entry;
      return { state: { focus, pending: null }, decision: null, taken: true };
    }
    case 'escape':
      if (!armed) return { state: cleared, decision: null, taken: true };
      return { state: cleared, decision: 'deny', taken: true };
    case 'press':
      // Outside the card the key is whoever has the focus's; on the card itself it does nothing.
      if (s.focus === 'outside') return { state: cleared, decision: null, taken: false };
      if (!armed || e.repeat || s.focus === 'card') return { state: cleared, decision: null, taken: true };
      return press(stops, s, s.focus, now, 'key');
    case 'click':
      // Too early, the card takes the focus back so that a later Enter presses nothing.
      if (!armed) return { state: { focus: 'card', pending: null }, decision: null, taken: true };
      return press(stops, s, e.stop, now, 'click');
  }
}
