// Every kind of menu and dialog gives the keyboard back to the element that
// opened it, however it closes; and every source that draws a menu or a
// dialog goes through one of the layer roads that do so.
import { act, render } from '@testing-library/react';
import { readdirSync, readFileSync } from 'node:fs';
import { join, relative } from 'node:path';
import { useRef, useState, type ReactNode } from 'react';
import { afterEach, describe, expect, test } from 'vitest';
import { useDialogLayer } from './dialog_layers';
import { focusHoldCount, setFocusHome } from './focus_return';
import { ModalBackdrop } from './modal_backdrop';
import { useNumberedMenu } from './numbered_menu';
import { Flyout, Item, PopupMenu } from './popup_menu';
import { askChoice, askConfirm, askText } from './question_cards';
// The question cards speak the main store's language; the page composes that store in app/.
import '../app/main_store';

type Layer = (props: { close: () => void; choose: () => void }) => ReactNode;

function NumberedMenu({ close, choose }: { close: () => void; choose: () => void }) {
  const ref = useRef<HTMLDivElement>(null);
  useNumberedMenu(ref, true, 2, () => choose(), close);
  return (
    <div className="menu drop-menu" ref={ref}>
      <button type="button" className="choice" onClick={choose}>1</button>
      <button type="button">2</button>
    </div>
  );
}

function Panel({ close, choose }: { close: () => void; choose: () => void }) {
  const ref = useRef<HTMLDivElement>(null);
  useDialogLayer(true, close, ref);
  return (
    <div ref={ref} role="dialog">
      <input autoFocus />
      <button type="button" className="choice" onClick={choose}>ok</button>
    </div>
  );
}

const LAYERS: Record<string, Layer> = {
  'popup menu': ({ close, choose }) => (
    <PopupMenu at={{ x: 4, y: 4 }} close={close} className="tab-menu">
      <Item label="choice" run={choose} close={close} />
      <Item label="other" run={() => {}} close={close} />
    </PopupMenu>
  ),
  'popup menu with a side menu open': ({ close, choose }) => (
    <PopupMenu at={{ x: 4, y: 4 }} close={close} className="tab-menu">
      <Flyout label="more">
        <Item label="choice" run={choose} close={close} />
      </Flyout>
    </PopupMenu>
  ),
  'numbered menu': NumberedMenu,
  'modal backdrop': ({ close, choose }) => (
    <ModalBackdrop onClose={close}>
      <div className="card">
        <input autoFocus />
        <button type="button" className="choice" onClick={choose}>ok</button>
      </div>
    </ModalBackdrop>
  ),
  'dialog layer': Panel,
};

type Way = 'Escape' | 'a choice' | 'a press outside';
const WAYS: Way[] = ['Escape', 'a choice', 'a press outside'];
// A panel of the dialog stack closes by its own buttons and Escape only.
const WAYS_OF: Record<string, Way[]> = { 'dialog layer': ['Escape', 'a choice'] };

function Host({ layer: Body }: { layer: Layer }) {
  const [open, setOpen] = useState(false);
  const close = () => setOpen(false);
  return (
    <>
      <button type="button" id="opener" onClick={() => setOpen(true)}>open</button>
      <div id="outside">outside</div>
      {open && <Body close={close} choose={close} />}
    </>
  );
}

const settle = async () => {
  await act(async () => {
    await Promise.resolve();
    await new Promise((r) => setTimeout(r, 0));
  });
};

function closeBy(way: Way): void {
  const target = document.activeElement ?? document.body;
  if (way === 'Escape') {
    target.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true }));
    return;
  }
  if (way === 'a choice') {
    const choice =
      [...document.querySelectorAll<HTMLButtonElement>('.choice, [role="menuitem"]')].find(
        (b) => (b.textContent ?? '').trim() === 'choice' || b.classList.contains('choice'),
      ) ?? null;
    expect(choice).not.toBeNull();
    // The choice takes the focus as a press would.
    choice?.focus();
    choice?.click();
    return;
  }
  const backdrop = document.querySelector<HTMLElement>('.modal-backdrop');
  if (backdrop) {
    backdrop.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true }));
    backdrop.dispatchEvent(new PointerEvent('pointerup', { bubbles: true }));
    return;
  }
  const outside = document.getElementById('outside')!;
  for (const type of ['pointerdown', 'mousedown'])
    outside.dispatchEvent(new MouseEvent(type, { bubbles: true }));
}

// jsdom lays nothing out; PointerEvent is missing in some versions.
if (typeof PointerEvent === 'undefined')
  (globalThis as { PointerEvent?: unknown }).PointerEvent = MouseEvent;

afterEach(() => {
  document.body.innerHTML = '';
});

describe('the focus goes back to the opener when a layer closes', () => {
  const rows = Object.keys(LAYERS).flatMap((kind) => (WAYS_OF[kind] ?? WAYS).map((way) => [kind, way] as const));
  test.each(rows)('%s closed by %s', async (kind, way) => {
    const view = render(<Host layer={LAYERS[kind]} />);
    const opener = document.getElementById('opener') as HTMLButtonElement;
    opener.focus();
    act(() => opener.click());
    await settle();
    const flyout = document.querySelector<HTMLButtonElement>('[aria-haspopup="menu"]');
    if (flyout) {
      act(() => flyout.click());
      await settle();
    }
    // Escape closes the innermost level at each press.
    for (let i = 0; i < 3 && document.querySelector('[role="menu"], [role="dialog"], .drop-menu'); i++) {
      act(() => closeBy(way));
      await settle();
    }
    expect(document.querySelector('[role="menu"], [role="dialog"], .drop-menu')).toBeNull();
    expect(document.activeElement).toBe(opener);
    view.unmount();
    expect(focusHoldCount()).toBe(0);
  });

  const cards: [string, () => Promise<unknown>][] = [
    ['confirmation', () => askConfirm('sure?')],
    ['choice', () => askChoice('which?', [{ label: 'a', primary: true }, { label: 'b' }])],
    ['text prompt', () => askText('name?')],
  ];
  test.each(cards)('a %s card closed by Escape and by a press beside it', async (_, ask) => {
    const opener = document.createElement('button');
    document.body.append(opener);
    for (const way of ['Escape', 'beside'] as const) {
      opener.focus();
      const answer = ask();
      if (way === 'Escape')
        document.activeElement?.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
      else document.querySelector<HTMLElement>('.confirm-overlay')?.click();
      await answer;
      await settle();
      expect(document.activeElement).toBe(opener);
    }
  });

  test('a dialog opened from a menu item goes back to the menu\'s opener', async () => {
    function FromMenu() {
      const [menu, setMenu] = useState(false);
      const [dialog, setDialog] = useState(false);
      return (
        <>
          <button type="button" id="opener" onClick={() => setMenu(true)}>open</button>
          {menu && (
            <PopupMenu at={{ x: 0, y: 0 }} close={() => setMenu(false)} className="tab-menu">
              <Item label="choice" run={() => setDialog(true)} close={() => setMenu(false)} />
            </PopupMenu>
          )}
          {dialog && <Panel close={() => setDialog(false)} choose={() => setDialog(false)} />}
        </>
      );
    }
    render(<FromMenu />);
    const opener = document.getElementById('opener') as HTMLButtonElement;
    opener.focus();
    act(() => opener.click());
    await settle();
    const item = document.querySelector<HTMLButtonElement>('[role="menuitem"]')!;
    item.focus();
    act(() => item.click());
    await settle();
    expect(document.querySelector('[role="dialog"]')).not.toBeNull();
    act(() => {
      document.activeElement?.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
    });
    await settle();
    expect(document.activeElement).toBe(opener);
  });

  test('with its opener gone, the focus goes home', async () => {
    let homed = 0;
    const undo = setFocusHome(() => homed++);
    function Gone() {
      const [open, setOpen] = useState(false);
      return (
        <>
          {!open && <button type="button" id="opener" onClick={() => setOpen(true)}>open</button>}
          {open && <Panel close={() => setOpen(false)} choose={() => setOpen(false)} />}
        </>
      );
    }
    render(<Gone />);
    const opener = document.getElementById('opener') as HTMLButtonElement;
    opener.focus();
    act(() => opener.click());
    await settle();
    act(() => closeBy('Escape'));
    await settle();
    undo();
    expect(homed).toBe(1);
  });
});

// Every source that draws a menu or a dialog holds it through a road that
// gives the focus back: a new one drawn by hand would leave it on the body.
const ROADS =
  /\b(?:PopupMenu|Flyout|useMenuLevel|useDialogLayer|pushDialogLayer|ModalBackdrop|useNumberedMenu|useFocusReturn)\b/;
const DRAWS_LAYER = /(?<![[\w])role="(?:menu|dialog)"|className="menu[ "]|className=\{`menu[ `]/;

function sources(dir: string): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) return entry.name === 'generated' ? [] : sources(path);
    return /\.tsx?$/.test(entry.name) && !/\.test\.tsx?$/.test(entry.name) ? [path] : [];
  });
}

test('every source that draws a menu or a dialog holds it through a focus-returning road', () => {
  const root = join(__dirname, '..');
  const drawing = sources(root).filter((p) => DRAWS_LAYER.test(readFileSync(p, 'utf8')));
  expect(drawing.length).toBeGreaterThan(20);
  const bare = drawing.filter((p) => !ROADS.test(readFileSync(p, 'utf8'))).map((p) => relative(root, p));
  expect(bare).toEqual([]);
});
