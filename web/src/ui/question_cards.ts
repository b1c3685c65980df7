// Small cards that ask the user something with one awaitable call: a yes/no
// confirmation, a choice between buttons, or a text.

import { translate } from '../i18n/translate';
import { useStore } from '../store/main_access';
import { pushDialogLayer } from './dialog_layers';

const t = (key: string) => translate(useStore.getState().locale, key);

function button(label: string, className: string, onClick: () => void): HTMLButtonElement {
  const el = document.createElement('button');
  el.type = 'button';
  el.className = className;
  el.textContent = label;
  el.addEventListener('click', onClick);
  return el;
}

/**
 * Builds the overlay and card, holds a modal layer for it and delivers one
 * answer: `cancelled` for Escape and a click beside the card.
 */
function openCard<T>(
  wide: boolean,
  cancelled: T,
  build: (card: HTMLDivElement, answer: (value: T) => void) => HTMLElement,
): Promise<T> {
  return new Promise((resolve) => {
    const previousFocus = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    const overlay = document.createElement('div');
    overlay.className = 'confirm-overlay';
    const card = document.createElement('div');
    card.className = wide ? 'confirm-card prompt-wide' : 'confirm-card';
    overlay.append(card);
    let done = false;
    const answer = (value: T) => {
      if (done) return;
      done = true;
      removeLayer();
      overlay.remove();
      previousFocus?.focus();
      resolve(value);
    };
    const removeLayer = pushDialogLayer(
      () => answer(cancelled),
      () => card,
    );
    overlay.addEventListener('click', (event) => {
      if (event.target === overlay) answer(cancelled);
    });
    const focusFirst = build(card, answer);
    document.body.append(overlay);
    focusFirst.focus();
  });
}

function message(text: string): HTMLDivElement {
  const el = document.createElement('div');
  el.className = 'confirm-msg';
  el.textContent = text;
  return el;
}

function actions(...buttons: HTMLButtonElement[]): HTMLDivElement {
  const row = document.createElement('div');
  row.className = 'confirm-actions';
  row.append(...buttons);
  return row;
}

/**
 * Yes or no: OK answers true; Cancel, Escape and a click beside the card
 * false. `details`, when given, shows whole in a scrolling block under the
 * question (a list the user must be able to read to the end).
 */
export function askConfirm(text: string, details?: string): Promise<boolean> {
  return openCard(details !== undefined, false, (card, answer) => {
    const cancel = button(t('common.cancel'), 'btn', () => answer(false));
    card.append(message(text));
    if (details !== undefined) {
      const block = document.createElement('div');
      block.className = 'confirm-details';
      block.textContent = details;
      card.append(block);
    }
    card.append(
      actions(
        cancel,
        button(t('common.ok'), 'btn danger', () => answer(true)),
      ),
    );
    return cancel;
  });
}

/** One button per entry; answers the chosen index, or null when dismissed. */
export function askChoice(
  text: string,
  choices: ReadonlyArray<{ label: string; primary?: boolean }>,
): Promise<number | null> {
  return openCard<number | null>(false, null, (card, answer) => {
    const buttons = choices.map((choice, i) =>
      button(choice.label, choice.primary ? 'btn primary' : 'btn', () => answer(i)),
    );
    card.append(message(text), actions(...buttons));
    return buttons[choices.findIndex((c) => c.primary)] ?? buttons[0] ?? card;
  });
}

export interface AskTextOptions {
  multiline?: boolean;
  options?: readonly string[];
  okLabel?: string;
  hint?: string;
}

/** Asks for a text; answers it, or null when dismissed. */
export function askText(text: string, initial = '', opts: AskTextOptions = {}): Promise<string | null> {
  return openCard<string | null>(opts.multiline === true, null, (card, answer) => {
    let field: HTMLInputElement | HTMLTextAreaElement | HTMLSelectElement;
    if (opts.options?.length) {
      const select = document.createElement('select');
      select.className = 'confirm-input';
      for (const option of opts.options) select.append(new Option(option, option));
      select.value = opts.options.includes(initial) ? initial : opts.options[0];
      field = select;
    } else if (opts.multiline) {
      const area = document.createElement('textarea');
      area.className = 'confirm-input prompt-text';
      area.rows = Math.min(14, Math.max(4, initial.split('\n').length + 1));
      area.spellcheck = false;
      area.value = initial;
      field = area;
    } else {
      const input = document.createElement('input');
      input.type = 'text';
      input.className = 'confirm-input';
      input.value = initial;
      field = input;
    }
    field.addEventListener('keydown', (event) => {
      const e = event as KeyboardEvent;
      if (e.key !== 'Enter' || e.isComposing || e.keyCode === 229) return;
      if (field instanceof HTMLTextAreaElement && !(e.ctrlKey || e.metaKey)) return;
      e.preventDefault();
      answer(field.value);
    });
    card.append(message(text), field);
    if (opts.hint) {
      const hint = document.createElement('div');
      hint.className = 'prompt-hint';
      hint.textContent = opts.hint;
      card.append(hint);
    }
    card.append(
      actions(
        button(t('common.cancel'), 'btn', () => answer(null)),
        button(opts.okLabel ?? t('common.ok'), 'btn primary', () => answer(field.value)),
      ),
    );
    queueMicrotask(() => {
      if (field instanceof HTMLInputElement) field.select();
      else if (field instanceof HTMLTextAreaElement)
        field.setSelectionRange(field.value.length, field.value.length);
    });
    return field;
  });
}
