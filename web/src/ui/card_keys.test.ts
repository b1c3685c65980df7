import { describe, expect, test } from 'vitest';
import {
  CONFIRM_QUIET_MS,
  cardStep,
  type CardEvent,
  type CardFocus,
  type CardState,
  type CardStops,
} from './card_keys';

const ARM_MS = 500;

const stopsOf = (choices: string[], widening: string[]): CardStops => ({
  choices,
  entry: choices.indexOf('deny'),
  widening: new Set(widening),
});

// The action card at its widest (the chief's), a gateway's, the join card
// and a card asked every time.
const CARDS: Record<string, CardStops> = {
  chief: stopsOf(
    ['chief', 'forever', 'never', 'deny', 'always', 'session', 'allow'],
    ['chief', 'forever', 'always', 'session'],
  ),
  action: stopsOf(
    ['forever', 'never', 'deny', 'always', 'session', 'allow'],
    ['forever', 'always', 'session'],
  ),
  eachTime: stopsOf(['deny', 'allow'], []),
};

const EVENTS: Array<[string, CardEvent]> = [
  ['Tab', { type: 'tab', shift: false }],
  ['Shift+Tab', { type: 'tab', shift: true }],
  ['Enter', { type: 'press', repeat: false }],
  ['Space', { type: 'press', repeat: false }],
  ['Escape', { type: 'escape' }],
  ['Enter (repeat)', { type: 'press', repeat: true }],
  ['click on the backdrop', { type: 'backdrop' }],
];
const GAPS = [0, 100, 700];

// Where the focus is before the first event: the terminal and the page body
// are outside the card, a click on the backdrop leaves it there, and the
// card takes the focus itself when it shows.
const STARTS: Array<[string, CardFocus, CardEvent | null]> = [
  ['the terminal', 'outside', null],
  ['the page body', 'outside', null],
  ['the backdrop', 'outside', { type: 'backdrop' }],
  ['the card', 'card', null],
];

const MAX_EVENTS = 6;

/**
 * Walks every sequence of up to MAX_EVENTS events with every gap between
 * them. The machine only compares times with its two thresholds, so two
 * states whose ages agree up to those thresholds behave alike from there on;
 * such states are walked once per remaining length.
 */
function widenedBy(
  stops: CardStops,
  start: CardFocus,
  first: CardEvent | null,
  startAt: number,
): string[] | null {
  const seen = new Set<string>();
  const walk = (s: CardState, now: number, left: number, path: string[]): string[] | null => {
    if (left === 0) return null;
    const age = s.pending ? Math.min(now - s.pending.at, CONFIRM_QUIET_MS) : -1;
    const key = `${left}|${s.focus}|${s.pending?.stop ?? '-'}|${age}|${Math.min(now, ARM_MS)}`;
    if (seen.has(key)) return null;
    seen.add(key);
    for (const gap of GAPS)
      for (const [name, event] of EVENTS) {
        const at = now + (path.length === 0 ? 0 : gap);
        const step = cardStep(stops, s, event, at, at >= ARM_MS);
        const here = [...path, `${name} @${at}ms`];
        if (event.type === 'tab' && at >= ARM_MS && typeof s.focus !== 'number')
          expect(step.state.focus, here.join(', ')).toBe(stops.entry);
        if (step.decision) {
          if (stops.widening.has(step.decision)) return [...here, `→ ${step.decision}`];
          continue; // the card is answered, and goes
        }
        const found = walk(step.state, at, left - 1, here);
        if (found) return found;
      }
    return null;
  };
  let state: CardState = { focus: start, pending: null };
  if (first) state = cardStep(stops, state, first, startAt, startAt >= ARM_MS).state;
  return walk(state, startAt, MAX_EVENTS, []);
}

describe('the card key machine', () => {
  for (const [card, stops] of Object.entries(CARDS))
    for (const [from, focus, first] of STARTS)
      for (const startAt of [0, ARM_MS])
        test(`no key stream widens approval on the ${card} card, from ${from}, ${startAt ? 'armed' : 'just shown'}`, () => {
          expect(widenedBy(stops, focus, first, startAt)).toBeNull();
        });

  test('a deliberate second press on the same button, the quiet time after the first, with the key let go or the pointer brought onto it since, sends it', () => {
    const stops = CARDS.action;
    let s: CardState = { focus: 'outside', pending: null };
    let now = ARM_MS;
    const send = (e: CardEvent, gap: number) => {
      now += gap;
      const step = cardStep(stops, s, e, now, true);
      s = step.state;
      return step.decision;
    };
    expect(send({ type: 'tab', shift: false }, 0)).toBeNull();
    expect(s.focus).toBe(stops.entry);
    expect(send({ type: 'tab', shift: false }, 100)).toBeNull();
    expect(stops.choices[s.focus as number]).toBe('always');
    expect(send({ type: 'press', repeat: false }, 100)).toBeNull();
    // A key never let go (held, or a stream with no release) confirms nothing.
    expect(send({ type: 'press', repeat: false }, CONFIRM_QUIET_MS)).toBeNull();
    expect(send({ type: 'key-up' }, 10)).toBeNull();
    expect(send({ type: 'press', repeat: false }, CONFIRM_QUIET_MS)).toBe('always');
    // The same with a pointer: it has to come onto the button after it changed.
    s = { focus: 'outside', pending: null };
    const forever = stops.choices.indexOf('forever');
    expect(send({ type: 'click', stop: forever }, 0)).toBeNull();
    expect(send({ type: 'click', stop: forever }, CONFIRM_QUIET_MS)).toBeNull();
    expect(send({ type: 'pointer-enter', stop: stops.choices.indexOf('always') }, 10)).toBeNull();
    expect(send({ type: 'click', stop: forever }, CONFIRM_QUIET_MS)).toBeNull();
    expect(send({ type: 'pointer-enter', stop: forever }, 10)).toBeNull();
    expect(send({ type: 'click', stop: forever }, CONFIRM_QUIET_MS)).toBe('forever');
  });

  test('a choice that keeps nothing for later goes with one press', () => {
    const stops = CARDS.action;
    for (const choice of ['allow', 'deny', 'never']) {
      const step = cardStep(
        stops,
        { focus: 'card', pending: null },
        { type: 'click', stop: stops.choices.indexOf(choice) },
        ARM_MS,
        true,
      );
      expect(step.decision).toBe(choice);
    }
  });
});

// A pointer left where a widening button comes up, clicking every 0.5 to
// 1.5 s (and a stray key release between clicks too), never widens: each
// click lands on the button it is already resting on.
describe('a pointer stream on a widening button', () => {
  const GAPS_MS = [500, 700, 999, 1000, 1100, 1500];
  for (const [card, stops] of Object.entries(CARDS))
    for (const choice of stops.widening)
      test(`clicks every 0.5–1.5 s on "${choice}" of the ${card} card widen nothing`, () => {
        const stop = stops.choices.indexOf(choice);
        // Every sequence of four gaps, with and without a key let go between clicks.
        const walk = (s: CardState, now: number, left: number, path: string): void => {
          if (left === 0) return;
          for (const gap of GAPS_MS)
            for (const release of [false, true]) {
              let state = s;
              let at = now + gap;
              if (release) state = cardStep(stops, state, { type: 'key-up' }, at - 1, true).state;
              const step = cardStep(stops, state, { type: 'click', stop }, at, true);
              const here = `${path} ${release ? 'key-up, ' : ''}click @${at}`;
              expect(step.decision, here).toBeNull();
              walk(step.state, at, left - 1, here);
            }
        };
        walk({ focus: 'card', pending: null }, ARM_MS, 4, '');
      });
});
