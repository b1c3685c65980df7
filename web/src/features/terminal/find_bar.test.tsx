import { SearchAddon } from '@xterm/addon-search';
import { Terminal } from '@xterm/xterm';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeAll, describe, expect, test } from 'vitest';
import { loadMessages } from '../../i18n/translate';
import { useStore } from '../../app/main_store';
import { createStore } from '../../store/create_store';
import { stubTerminalDom } from '../../testing/terminal_dom';
import { FindBar } from './find_bar';
import type { TerminalSession } from './terminal_session';

const terms: Terminal[] = [];
beforeAll(async () => {
  stubTerminalDom();
  await loadMessages('en');
  useStore.setState({ locale: 'en' });
});
afterEach(() => {
  cleanup();
  for (const term of terms.splice(0)) term.dispose();
});

async function openBar(text: string, query: string) {
  const term = new Terminal({ cols: 60, rows: 6, allowProposedApi: true });
  terms.push(term);
  term.open(document.createElement('div'));
  const search = new SearchAddon();
  term.loadAddon(search);
  await new Promise<void>((done) => term.write(text, done));
  const session = {
    ui: createStore({ findQuery: query, findFocusNonce: 0 }),
    search,
    focus: () => {},
  } as unknown as TerminalSession;
  render(<FindBar session={session} />);
  return { count: () => document.querySelector('.term-find-count')?.textContent ?? '' };
}

describe('find bar toggles', () => {
  test.each([
    // text on screen, query, toggle, count before, count after
    ['Error error ERROR', 'error', 'Aa', '1/3', '1/1'],
    // The match that was current still matches, so it stays current.
    ['cat cot cut c.t', 'c.t', '.*', '1/1', '4/4'],
  ])('over "%s", "%s" is searched again when %s is toggled', async (text, query, toggle, before, after) => {
    const bar = await openBar(text, query);
    expect(bar.count()).toBe(before);
    await act(async () => fireEvent.click(screen.getByText(toggle)));
    expect(bar.count()).toBe(after);
  });
});
