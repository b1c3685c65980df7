import { afterEach, beforeAll, describe, expect, test } from 'vitest';
import { pushDialogLayer } from './dialog_layers';
import { installKeyReading, keyOf } from './key_reading';

// The key events WebKitGTK sends (key, code), and what every layer must read.
const WEBKIT_EVENTS: [string, string, string][] = [
  ['Unidentified', 'Tab', 'Tab'], // Shift+Tab
  ['ISO_Left_Tab', 'Tab', 'Tab'],
  ['Tab', 'Tab', 'Tab'],
  ['Unidentified', 'Enter', 'Enter'],
  ['Unidentified', 'NumpadEnter', 'Enter'],
  ['Unidentified', 'Escape', 'Escape'],
  ['Unidentified', 'Space', ' '],
  ['Unidentified', 'ArrowDown', 'ArrowDown'],
  ['Unidentified', 'ArrowUp', 'ArrowUp'],
  ['a', 'KeyA', 'a'],
  ['A', 'KeyA', 'A'],
  ['Unidentified', 'KeyA', 'Unidentified'], // nothing to read it by: left as it came
  ['Dead', 'Quote', 'Dead'],
];

describe('one reading of a key', () => {
  test.each(WEBKIT_EVENTS)('key %j code %j reads as %j', (key, code, read) => {
    expect(keyOf({ key, code })).toBe(read);
  });

  test.each(WEBKIT_EVENTS)('installed, key %j code %j reaches a later listener as %j', (key, code, read) => {
    const off = installKeyReading();
    const seen: string[] = [];
    const later = (e: KeyboardEvent) => seen.push(e.key);
    window.addEventListener('keydown', later, true);
    document.body.dispatchEvent(new KeyboardEvent('keydown', { key, code, bubbles: true }));
    window.removeEventListener('keydown', later, true);
    off();
    expect(seen).toEqual([read]);
  });
});

describe("a modal layer's focus trap fed WebKitGTK's Tab and Shift+Tab", () => {
  beforeAll(() => {
    HTMLElement.prototype.getClientRects = () => [{}] as unknown as DOMRectList;
  });
  afterEach(() => document.body.replaceChildren());

  // Every walk of up to 9 Tab presses, each plain or shifted as WebKitGTK
  // sends them, from the layer's first button, never leaves the layer.
  const walks: boolean[][] = [];
  for (let n = 1; n <= 9; n++)
    for (let bits = 0; bits < 2 ** n; bits += n > 5 ? 7 : 1)
      walks.push([...Array(n)].map((_, i) => ((bits >> i) & 1) === 1));

  // Installed first, as the page's first module does: before the layers listen.
  test.each([true, false])('with the reading installed %s, every walk stays inside', (installed) => {
    const off = installed ? installKeyReading() : () => {};
    const outside = document.createElement('button');
    outside.textContent = 'status bar';
    const card = document.createElement('div');
    const buttons = ['Deny', 'Allow', 'Always allow'].map((label) => {
      const b = document.createElement('button');
      b.textContent = label;
      card.append(b);
      return b;
    });
    document.body.append(outside, card);
    const remove = pushDialogLayer(
      () => {},
      () => card,
    );
    try {
      for (const walk of walks) {
        buttons[0].focus();
        for (const shift of walk) {
          const target = document.activeElement ?? document.body;
          const event = new KeyboardEvent('keydown', {
            key: shift ? 'Unidentified' : 'Tab',
            code: 'Tab',
            shiftKey: shift,
            bubbles: true,
            cancelable: true,
          });
          const goesOn = target.dispatchEvent(event);
          // What the browser does with a Tab nobody took: the next element in the page.
          if (goesOn) {
            const all = [...document.querySelectorAll<HTMLElement>('button')];
            const at = all.indexOf(document.activeElement as HTMLElement);
            all[(at + (shift ? all.length - 1 : 1)) % all.length].focus();
          }
          expect(card.contains(document.activeElement)).toBe(true);
        }
      }
    } finally {
      remove();
      off();
    }
  });
});
