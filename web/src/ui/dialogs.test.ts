import { afterEach, beforeAll, describe, expect, test } from 'vitest';
import { dialogLayerCount, isModalOpen, pushDialogLayer } from './dialog_layers';
import { askChoice, askConfirm, askText } from './question_cards';
// The question cards speak the main store's language; the page composes that store in app/.
import '../app/main_store';

// jsdom lays nothing out; every element counts as rendered here.
beforeAll(() => {
  HTMLElement.prototype.getClientRects = () => [{}] as unknown as DOMRectList;
});
afterEach(() => {
  document.body.replaceChildren();
});

const key = (init: KeyboardEventInit, target: EventTarget = document.activeElement ?? document.body) => {
  const event = new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init });
  target.dispatchEvent(event);
  return event;
};
const buttons = () => [...document.querySelectorAll<HTMLButtonElement>('.confirm-actions button')];

describe('the layer stack', () => {
  test('Escape closes only the topmost layer, one at a time', async () => {
    const closed: string[] = [];
    const removeSettings = pushDialogLayer(() => closed.push('settings'), null);
    const answer = askConfirm('Delete it?');
    key({ key: 'Escape' });
    await expect(answer).resolves.toBe(false);
    expect(closed).toEqual([]);
    key({ key: 'Escape' });
    expect(closed).toEqual(['settings']);
    removeSettings();
    expect(dialogLayerCount()).toBe(0);
  });

  test('Escape during text composition closes nothing', () => {
    const closed: string[] = [];
    const remove = pushDialogLayer(() => closed.push('x'), null);
    key({ key: 'Escape', keyCode: 229 });
    expect(closed).toEqual([]);
    remove();
  });

  test('Tab wraps inside a modal card in both directions', async () => {
    const answer = askConfirm('Quit?');
    const [cancel, ok] = buttons();
    expect(document.activeElement).toBe(cancel);
    ok.focus();
    expect(key({ key: 'Tab' }).defaultPrevented).toBe(true);
    expect(document.activeElement).toBe(cancel);
    key({ key: 'Tab', shiftKey: true });
    expect(document.activeElement).toBe(ok);
    ok.click();
    await expect(answer).resolves.toBe(true);
    expect(isModalOpen()).toBe(false);
  });
});

describe('question cards', () => {
  test('a click beside the card cancels; a click on the card does not', async () => {
    const answer = askChoice('Which?', [{ label: 'A' }, { label: 'B', primary: true }]);
    expect(document.activeElement?.textContent).toBe('B');
    document.querySelector('.confirm-card')!.dispatchEvent(new MouseEvent('click', { bubbles: true }));
    expect(document.querySelector('.confirm-overlay')).not.toBeNull();
    document.querySelector('.confirm-overlay')!.dispatchEvent(new MouseEvent('click', { bubbles: true }));
    await expect(answer).resolves.toBeNull();
  });

  test('the focus returns to where it was', async () => {
    const before = document.createElement('button');
    document.body.append(before);
    before.focus();
    const answer = askConfirm('Sure?');
    buttons()[0].click();
    await answer;
    expect(document.activeElement).toBe(before);
  });

  test.each([
    [Array(20).fill('line').join('\n'), 14],
    ['', 4],
  ])('a multi-line prompt sizes itself to its text', async (initial, rows) => {
    const answer = askText('Edit', initial, { multiline: true });
    expect(document.querySelector('textarea')!.rows).toBe(rows);
    key({ key: 'Escape' });
    await expect(answer).resolves.toBeNull();
  });

  test('an option list without the initial text selects the first option', async () => {
    const answer = askText('Env', 'stage', { options: ['dev', 'prod'] });
    expect(document.querySelector('select')!.value).toBe('dev');
    buttons()[1].click();
    await expect(answer).resolves.toBe('dev');
  });

  test('Enter answers a one-line prompt; a multi-line one needs Ctrl', async () => {
    const single = askText('Name', 'abc');
    key({ key: 'Enter' }, document.querySelector('input')!);
    await expect(single).resolves.toBe('abc');

    const multi = askText('Body', 'x', { multiline: true });
    const area = document.querySelector('textarea')!;
    expect(key({ key: 'Enter' }, area).defaultPrevented).toBe(false);
    key({ key: 'Enter', ctrlKey: true }, area);
    await expect(multi).resolves.toBe('x');
  });
});
