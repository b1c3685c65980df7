import { act, render } from '@testing-library/react';
import { useState } from 'react';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { menuKeyAction, type LevelView } from './menu_stack';
import { Flyout, Item, PopupMenu } from './popup_menu';

// A menu of three levels: each item is a name, or a name and the level it opens.
type Entry = string | [string, Entry[]];
const TREE: Entry[] = ['a', ['b', ['b1', ['b2', ['x', 'y']], 'b3']], 'c'];
const KEYS = ['ArrowDown', 'ArrowUp', 'ArrowLeft', 'ArrowRight', 'Escape', 'Enter'];

const nameOf = (e: Entry) => (typeof e === 'string' ? e : e[0]);
const subOf = (e: Entry) => (typeof e === 'string' ? null : e[1]);

interface Model {
  /** The open levels, outermost first, each with its entries and the focused index. */
  levels: { entries: Entry[]; focus: number; from: number }[];
  ran: string | null;
}

/**
 * What the person sees after each key: the open levels and the focused item.
 * Opening a side menu stays with its row (ArrowRight, Enter, Space), running an
 * item closes the whole menu; every other key is the stack rule's.
 */
function press(model: Model, key: string): Model {
  const views: LevelView[] = model.levels.map((l) => ({ count: l.entries.length, focus: l.focus }));
  const action = menuKeyAction(views, key);
  const levels = model.levels.map((l) => ({ ...l }));
  const inner = levels.length - 1;
  // One element has the focus: a level that gets it takes it from the others.
  if (action.kind === 'focus') {
    expect(action.level).toBe(inner);
    for (const l of levels) l.focus = -1;
    levels[inner].focus = action.index;
  } else if (action.kind === 'close') {
    expect(action.level).toBe(inner);
    const closed = levels.pop();
    // The focus goes back to the row that opened the level.
    if (closed && levels.length) levels[levels.length - 1].focus = closed.from;
  } else if (action.kind === 'pass' && inner >= 0) {
    const at = levels[inner].focus;
    const entry = at >= 0 ? levels[inner].entries[at] : undefined;
    const sub = entry ? subOf(entry) : null;
    if (entry && sub && (key === 'ArrowRight' || key === 'Enter')) {
      levels[inner].focus = -1;
      levels.push({ entries: sub, focus: 0, from: at });
    } else if (entry && key === 'Enter') return { levels: [], ran: nameOf(entry) };
  }
  return { levels, ran: null };
}

const start = (): Model => ({ levels: [{ entries: TREE, focus: -1, from: -1 }], ran: null });
const sequences = (length: number): string[][] =>
  length === 0 ? [[]] : sequences(length - 1).flatMap((s) => KEYS.map((k) => [...s, k]));

describe('menu keys', () => {
  test('over every key sequence up to six keys, the keys stay in the innermost level', () => {
    const wrong: string[] = [];
    for (const seq of sequences(6)) {
      let model = start();
      for (const key of seq) {
        if (model.levels.length === 0) break;
        const before = model;
        model = press(model, key);
        const depth = (m: Model) => m.levels.length;
        const focusLevel = (m: Model) => m.levels.findLastIndex((l) => l.focus >= 0);
        const fault =
          // Arrows move within the innermost level and never leave it.
          (key.startsWith('Arrow') &&
            key !== 'ArrowLeft' &&
            key !== 'ArrowRight' &&
            (depth(model) !== depth(before) || focusLevel(model) !== depth(model) - 1)) ||
          // Escape closes exactly the innermost level.
          (key === 'Escape' && depth(model) !== depth(before) - 1) ||
          // ArrowLeft closes a side menu, never the menu itself.
          (key === 'ArrowLeft' && depth(model) !== Math.max(1, depth(before) - 1)) ||
          // Enter runs only the focused item of the innermost level.
          (model.ran !== null &&
            model.ran !==
              nameOf(before.levels[depth(before) - 1].entries[before.levels.at(-1)?.focus ?? -1] ?? '')) ||
          (key === 'Enter' &&
            before.levels.at(-1)?.focus === -1 &&
            (model.ran !== null || depth(model) !== depth(before)));
        if (fault) {
          wrong.push(seq.join(' '));
          break;
        }
      }
    }
    expect(wrong).toEqual([]);
  });
});

// The same menu on the page, driven by real key events.
function Levels({
  entries,
  run,
  close,
}: {
  entries: Entry[];
  run: (name: string) => void;
  close: () => void;
}) {
  return (
    <>
      {entries.map((e) => {
        const sub = subOf(e);
        return sub ? (
          <Flyout key={nameOf(e)} label={nameOf(e)}>
            <Levels entries={sub} run={run} close={close} />
          </Flyout>
        ) : (
          <Item key={nameOf(e)} label={nameOf(e)} run={() => run(nameOf(e))} close={close} />
        );
      })}
    </>
  );
}

function Host({ run }: { run: (name: string) => void }) {
  const [open, setOpen] = useState(true);
  const close = () => setOpen(false);
  return open ? (
    <PopupMenu at={{ x: 10, y: 10 }} close={close} className="tab-menu">
      <Levels entries={TREE} run={run} close={close} />
    </PopupMenu>
  ) : null;
}

/** The page's open levels and the focused item, in the model's terms. */
function seen(ran: string | null): { levels: { entries: string[]; focus: number }[]; ran: string | null } {
  const menus = [...document.querySelectorAll<HTMLElement>('[role="menu"]')];
  const levels = menus.map((menu) => {
    const items = [...menu.querySelectorAll('button')].filter((b) => b.closest('[role="menu"]') === menu);
    const names = items.map((b) => (b.textContent ?? '').replace('›', '').trim());
    return { names, focus: items.indexOf(document.activeElement as HTMLButtonElement) };
  });
  return {
    levels: levels.map((l) => ({ entries: l.names, focus: l.focus })),
    ran,
  };
}

describe('menu keys on the page', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  test('every key sequence up to four keys does what the rule says, across nested side menus', () => {
    const wrong: string[] = [];
    for (const seq of sequences(4)) {
      let ran: string | null = null;
      const view = render(<Host run={(name) => (ran = name)} />);
      let model = start();
      for (const key of seq) {
        if (model.levels.length === 0) break;
        model = press(model, key);
        act(() => {
          const target = document.activeElement ?? document.body;
          const event = new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true });
          target.dispatchEvent(event);
          // A button's Enter is its click, as the browser makes it.
          if (key === 'Enter' && !event.defaultPrevented && target instanceof HTMLButtonElement)
            target.click();
        });
        act(() => vi.runAllTimers());
        const page = seen(ran);
        const want = {
          levels: model.levels.map((l) => ({ entries: l.entries.map(nameOf), focus: l.focus })),
          ran: model.ran,
        };
        if (JSON.stringify(page) !== JSON.stringify(want)) {
          wrong.push(`${seq.join(' ')}: ${JSON.stringify(page)} != ${JSON.stringify(want)}`);
          break;
        }
      }
      view.unmount();
      if (wrong.length) break;
    }
    expect(wrong).toEqual([]);
  }, 120_000);
});
