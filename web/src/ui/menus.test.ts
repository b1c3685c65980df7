import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { installFakeBackend, type FakeBackend } from '../testing/fake_backend';
import { copyText, readClipboardText } from './clipboard';
import { installEditMenu } from './edit_menu';
// The edit menu speak the main store's language; the page composes that store in app/.
import '../app/main_store';
import { popupPlace } from './place_popup';
import { startReorderGesture, type ReorderOptions } from './reorder_drag';
import { tooltipLines } from './tooltips';

let fake: FakeBackend;
beforeEach(() => {
  fake = installFakeBackend();
});
afterEach(() => {
  fake.uninstall();
  document.body.replaceChildren();
  document.body.className = '';
});

describe('tooltip text', () => {
  test.each([
    ['Settings (Ctrl+,)', { main: 'Settings', key: 'Ctrl+,' }],
    ['Split right（Alt+Shift+D）', { main: 'Split right', key: 'Alt+Shift+D' }],
    ['Reload (every minute)', { main: 'Reload (every minute)', key: null }],
    ['Help (F1)', { main: 'Help', key: 'F1' }],
  ])('%j', (text, expected) => {
    expect(tooltipLines(text)).toMatchObject(expected);
  });

  test('a title of 20 lines shows 11 lines and an ellipsis', () => {
    const { main, notes } = tooltipLines(Array.from({ length: 20 }, (_, i) => `line ${i}`).join('\n'));
    expect(main).toBe('line 0');
    expect(notes).toHaveLength(11);
    expect(notes.at(-1)).toBe('…');
  });
});

describe('text-field menu', () => {
  const openMenuOn = (field: HTMLInputElement) => {
    document.body.append(field);
    field.dispatchEvent(
      new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: 5, clientY: 5 }),
    );
    return [...document.querySelectorAll<HTMLButtonElement>('.edit-menu button')].map((b) => ({
      label: b.firstChild?.textContent,
      enabled: !b.disabled,
    }));
  };
  const enabledLabels = (rows: Array<{ label: string | null | undefined; enabled: boolean }>) =>
    rows.filter((r) => r.enabled).map((r) => r.label);

  test('a password field never offers Cut or Copy', () => {
    const uninstall = installEditMenu(false);
    const field = document.createElement('input');
    field.type = 'password';
    field.value = 'secret';
    field.setSelectionRange(0, 3);
    expect(enabledLabels(openMenuOn(field))).toEqual(['붙여넣기', '모두 선택']);
    uninstall();
  });

  test('a read-only field with a selection offers Copy and Select all', () => {
    const uninstall = installEditMenu(false);
    const field = document.createElement('input');
    field.readOnly = true;
    field.value = 'hello';
    field.setSelectionRange(0, 2);
    expect(enabledLabels(openMenuOn(field))).toEqual(['복사', '모두 선택']);
    uninstall();
  });

  test('inside a terminal no menu opens', () => {
    const uninstall = installEditMenu(true);
    const term = document.createElement('div');
    term.className = 'xterm';
    const field = document.createElement('textarea');
    term.append(field);
    document.body.append(term);
    const event = new MouseEvent('contextmenu', { bubbles: true, cancelable: true });
    field.dispatchEvent(event);
    expect(document.querySelector('.edit-menu')).toBeNull();
    expect(event.defaultPrevented).toBe(true);
    uninstall();
  });
});

describe('clipboard helpers', () => {
  test('copy goes through the desktop shell, and a failed read answers ""', async () => {
    await copyText('abc');
    expect(fake.clipboard).toBe('abc');
    fake.on('plugin:clipboard-manager|read_text', () => {
      throw 'no clipboard';
    });
    Object.defineProperty(navigator, 'clipboard', { value: undefined, configurable: true });
    await expect(readClipboardText()).resolves.toBe('');
  });
});

describe('popup placement', () => {
  test('a menu opened at the right edge opens to the left and keeps 6 px from every edge', () => {
    expect(popupPlace({ x: 790, y: 10 }, { w: 200, h: 100 }, { W: 800, H: 600 })).toEqual({ x: 590, y: 10 });
    expect(popupPlace({ x: 100, y: 580 }, { w: 200, h: 700 }, { W: 800, H: 600 })).toEqual({ x: 100, y: 6 });
  });
});

describe('reorder drag', () => {
  const press = (options: Partial<ReorderOptions>) => {
    const item = document.createElement('div');
    document.body.append(item);
    const opts: ReorderOptions = { onCommit: vi.fn(), onTap: vi.fn(), onCancel: vi.fn(), ...options };
    startReorderGesture(
      'a',
      { button: 0, clientX: 100, clientY: 100, altKey: false, pointerId: 1, currentTarget: item },
      () => opts,
      () => {},
    );
    return opts;
  };
  const pointer = (type: string, x: number, y: number) =>
    window.dispatchEvent(new MouseEvent(type, { clientX: x, clientY: y }));

  beforeEach(() => {
    document.elementFromPoint = () => null;
  });

  test('a 4-pixel wobble and a release is a click, not a drag', () => {
    const opts = press({});
    pointer('pointermove', 104, 100);
    pointer('pointerup', 104, 100);
    expect(opts.onTap).toHaveBeenCalledWith('a');
    expect(opts.onCommit).not.toHaveBeenCalled();
  });

  test('Escape during a drag cancels it and clears the page marks', () => {
    const opts = press({});
    pointer('pointermove', 120, 100);
    expect(document.body.classList.contains('reordering')).toBe(true);
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));
    expect(opts.onCancel).toHaveBeenCalledWith('a');
    expect(opts.onCommit).not.toHaveBeenCalled();
    expect(document.body.classList.contains('reordering')).toBe(false);
  });

  test('after a drag is released, the click that follows is swallowed', () => {
    const opts = press({});
    pointer('pointermove', 130, 100);
    pointer('pointerup', 130, 100);
    expect(opts.onCommit).toHaveBeenCalledWith('a', null, null);
    const button = document.createElement('button');
    const clicked = vi.fn();
    button.addEventListener('click', clicked);
    document.body.append(button);
    button.click();
    expect(clicked).not.toHaveBeenCalled();
  });
});
