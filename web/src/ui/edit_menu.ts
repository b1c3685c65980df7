// The page's own Cut / Copy / Paste / Select all menu for text fields, in
// place of the web view's.

import { translate } from '../i18n/translate';
import { useStore } from '../store/main_access';
import { copyText, readClipboardText } from './clipboard';

type TextField = HTMLInputElement | HTMLTextAreaElement;

const TEXT_INPUT_TYPES = new Set(['text', 'search', 'url', 'email', 'tel', 'password', 'number', '']);
const EDGE = 4;

export function isTextField(el: Element | null): el is TextField {
  if (el instanceof HTMLTextAreaElement) return true;
  return (
    el instanceof HTMLInputElement && TEXT_INPUT_TYPES.has((el.getAttribute('type') ?? '').toLowerCase())
  );
}

function selectionOf(field: TextField): { start: number; end: number } {
  try {
    return { start: field.selectionStart ?? 0, end: field.selectionEnd ?? 0 };
  } catch {
    // Number fields have no selection to read.
    return { start: 0, end: 0 };
  }
}

/**
 * Puts text in place of the field's selection as if typed, so that the
 * field's undo history and the views' input handling see it; where the web
 * view refuses, the value is edited directly and an input event sent.
 */
function replaceSelection(field: TextField, text: string): void {
  field.focus();
  const done =
    text === '' ? document.execCommand?.('delete') : document.execCommand?.('insertText', false, text);
  if (done) return;
  const { start, end } = selectionOf(field);
  try {
    field.setRangeText(text, start, end, 'end');
  } catch {
    field.value = field.value.slice(0, start) + text + field.value.slice(end);
  }
  field.dispatchEvent(new Event('input', { bubbles: true }));
}

let closeOpenMenu: (() => void) | null = null;

/** Opens the text-field menu for one field at a window point. */
export function showEditMenu(field: TextField, x: number, y: number): void {
  closeOpenMenu?.();
  const t = (key: string) => translate(useStore.getState().locale, key);
  const { start, end } = selectionOf(field);
  const selected = field.value.slice(start, end);
  const password = field instanceof HTMLInputElement && field.type === 'password';
  const editable = !field.readOnly && !field.disabled;

  const menu = document.createElement('div');
  menu.className = 'tab-menu edit-menu';
  menu.setAttribute('role', 'menu');

  const row = (key: string, keys: string, enabled: boolean, run: () => void) => {
    const button = document.createElement('button');
    button.type = 'button';
    button.setAttribute('role', 'menuitem');
    button.disabled = !enabled;
    const label = document.createElement('span');
    label.textContent = t(key);
    const shortcut = document.createElement('span');
    shortcut.className = 'menu-key';
    shortcut.textContent = keys;
    button.append(label, shortcut);
    // The press must not take the focus (and the selection) from the field.
    button.addEventListener('mousedown', (e) => e.preventDefault());
    button.addEventListener('click', () => {
      close();
      run();
    });
    menu.append(button);
  };

  row('menu.cut', 'Ctrl+X', selected !== '' && editable && !password, () => {
    void copyText(selected);
    replaceSelection(field, '');
  });
  row('menu.copy', 'Ctrl+C', selected !== '' && !password, () => void copyText(selected));
  row('menu.paste', 'Ctrl+V', editable, () => {
    void readClipboardText().then((text) => {
      if (text) replaceSelection(field, text);
    });
  });
  const separator = document.createElement('div');
  separator.className = 'menu-sep';
  menu.append(separator);
  row('menu.selectAll', 'Ctrl+A', field.value !== '', () => {
    field.focus();
    field.select();
  });

  document.body.append(menu);
  const { width, height } = menu.getBoundingClientRect();
  menu.style.left = `${Math.max(EDGE, Math.min(x, window.innerWidth - width - EDGE))}px`;
  menu.style.top = `${Math.max(EDGE, Math.min(y, window.innerHeight - height - EDGE))}px`;

  const onPress = (e: PointerEvent) => {
    if (!(e.target instanceof Node && menu.contains(e.target))) close();
  };
  const onKey = (e: KeyboardEvent) => {
    if (e.key !== 'Escape') return;
    e.preventDefault();
    e.stopPropagation();
    close();
  };
  function close() {
    document.removeEventListener('pointerdown', onPress, true);
    document.removeEventListener('keydown', onKey, true);
    window.removeEventListener('blur', close);
    window.removeEventListener('resize', close);
    menu.remove();
    if (closeOpenMenu === close) closeOpenMenu = null;
  }
  document.addEventListener('pointerdown', onPress, true);
  document.addEventListener('keydown', onKey, true);
  window.addEventListener('blur', close);
  window.addEventListener('resize', close);
  closeOpenMenu = close;
}

/**
 * Gives text fields the page's menu. With `suppressElsewhere` the web view's
 * own menu is kept away from the rest of the page too.
 */
export function installEditMenu(suppressElsewhere: boolean): () => void {
  const onContextMenu = (event: MouseEvent) => {
    const from = event.target instanceof Element ? event.target : null;
    const field = from?.closest('input, textarea') ?? null;
    if (!isTextField(field) || field.closest('.xterm')) {
      if (suppressElsewhere && !event.defaultPrevented) event.preventDefault();
      return;
    }
    event.preventDefault();
    showEditMenu(field, event.clientX, event.clientY);
  };
  document.addEventListener('contextmenu', onContextMenu);
  return () => {
    document.removeEventListener('contextmenu', onContextMenu);
    closeOpenMenu?.();
  };
}
