import { Worker as NodeWorker } from 'node:worker_threads';
import { Terminal } from '@xterm/xterm';
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeAll, describe, expect, test } from 'vitest';
import { loadMessages, translate } from '../../i18n/translate';
import { useStore } from '../../app/main_store';
import { createStore } from '../../store/create_store';
import { stubTerminalDom } from '../../testing/terminal_dom';
import { FIND_LIMIT, READ_ROWS, setFindWorker, type WorkerLike } from './buffer_find';
import { FindBar } from './find_bar';
import { answerFind, type FindAnswer } from './find_match';
import type { TerminalSession } from './terminal_session';

// The page's worker, as a thread of this process: the same matching, and
// ending it stops a pattern mid-line as ending the page's worker does.
function threadWorker(): WorkerLike {
  const thread = new NodeWorker(
    `const { parentPort } = require('node:worker_threads');
     const answerFind = ${answerFind.toString()};
     const held = { lines: [], counted: null };
     parentPort.on('message', (m) => {
       const answer = answerFind(held, m);
       if (answer) parentPort.postMessage(answer);
     });`,
    { eval: true },
  );
  const like: WorkerLike = {
    onmessage: null,
    postMessage: (job) => {
      sent.push(job);
      thread.postMessage(job);
    },
    terminate: () => void thread.terminate(),
  };
  thread.on('message', (data: FindAnswer) => {
    answers.push(data);
    like.onmessage?.({ data });
  });
  threads.push(thread);
  return like;
}

const terms: Terminal[] = [];
// Every message the page sent a worker.
const sent: Parameters<WorkerLike['postMessage']>[0][] = [];
// Every answer a worker gave the page.
const answers: FindAnswer[] = [];
const threads: NodeWorker[] = [];
const WAIT = { timeout: 60_000 };
beforeAll(async () => {
  stubTerminalDom();
  await loadMessages('en');
  useStore.setState({ locale: 'en' });
  // Wide enough that a plain search on a loaded machine is never taken for a slow one.
  setFindWorker(threadWorker, 5000);
});
afterEach(async () => {
  cleanup();
  for (const term of terms.splice(0)) term.dispose();
  sent.length = 0;
  answers.length = 0;
  await Promise.all(threads.splice(0).map((t) => t.terminate()));
});

const write = (term: Terminal, text: string) => new Promise<void>((done) => term.write(text, done));

async function openBar(text: string, query: string, scrollback = 1000) {
  const term = new Terminal({ cols: 60, rows: 6, allowProposedApi: true, scrollback });
  terms.push(term);
  term.open(document.createElement('div'));
  await write(term, text);
  const session = {
    ui: createStore({ findQuery: query, findFocusNonce: 0 }),
    term,
    focus: () => {},
  } as unknown as TerminalSession;
  render(<FindBar session={session} />);
  return {
    term,
    count: () => document.querySelector('.term-find-count')?.textContent ?? '',
    slow: () => document.querySelector('.term-find-slow')?.textContent ?? '',
    type: (q: string) =>
      act(async () =>
        fireEvent.change(document.querySelector('.term-find-input')!, { target: { value: q } }),
      ),
  };
}

describe('find bar', () => {
  test.each([
    // text on screen, query, toggle, count before, count after
    ['Error error ERROR', 'error', 'Aa', '1/3', '1/1'],
    // The match that was current still matches, so it stays current.
    ['cat cot cut c.t', 'c.t', '.*', '1/1', '4/4'],
  ])('over "%s", "%s" is searched again when %s is toggled', async (text, query, toggle, before, after) => {
    const bar = await openBar(text, query);
    await waitFor(() => expect(bar.count()).toBe(before), WAIT);
    await act(async () => fireEvent.click(screen.getByText(toggle)));
    await waitFor(() => expect(bar.count()).toBe(after), WAIT);
  });

  test('Enter and Shift+Enter step through the matches and wrap; a wide character counts two cells', async () => {
    const bar = await openBar('漢字 ab ab\r\nab', 'ab');
    await waitFor(() => expect(bar.count()).toBe('1/3'), WAIT);
    expect(bar.term.getSelection()).toBe('ab');
    expect(bar.term.getSelectionPosition()?.start).toEqual({ x: 5, y: 0 });
    const input = document.querySelector('.term-find-input')!;
    for (const [shift, count] of [
      [false, '2/3'],
      [false, '3/3'],
      [false, '1/3'],
      [true, '3/3'],
    ] as const) {
      await act(async () => fireEvent.keyDown(input, { key: 'Enter', shiftKey: shift }));
      await waitFor(() => expect(bar.count()).toBe(count), WAIT);
    }
    expect(bar.term.getSelectionPosition()?.start).toEqual({ x: 0, y: 1 });
  });

  // Every sequence of up to four steps, pressed before any answer comes,
  // right after typing or after the bar settled on a match.
  const sequences = [1, 2, 3, 4].flatMap((length) =>
    Array.from({ length: 2 ** length }, (_, bits) =>
      Array.from({ length }, (_, k) => ((bits >> k) & 1 ? 'previous' : 'next')),
    ),
  );
  test(
    'each Enter and Shift+Enter moves one match however fast they come',
    async () => {
      const lines = 5;
      const bar = await openBar(Array.from({ length: lines }, (_, i) => `hit${i}.`).join('\r\n'), '');
      const input = document.querySelector('.term-find-input')!;
      for (const settled of [false, true])
        for (const steps of sequences) {
          const what = `${steps.join(' ')}${settled ? ' after an answer' : ' while typing'}`;
          await bar.type('hit2.');
          await waitFor(() => expect(bar.count(), what).toBe('1/1'), WAIT);
          await act(async () => {
            fireEvent.change(input, { target: { value: 'hit' } });
          });
          if (settled) await waitFor(() => expect(bar.count(), what).toBe(`3/${lines}`), WAIT);
          await act(async () => {
            for (const step of steps)
              fireEvent.keyDown(input, { key: 'Enter', shiftKey: step === 'previous' });
          });
          const net = steps.reduce((at, step) => at + (step === 'next' ? 1 : -1), 2);
          const want = ((net % lines) + lines) % lines;
          await waitFor(() => {
            expect(bar.count(), what).toBe(`${want + 1}/${lines}`);
            expect(bar.term.getSelectionPosition()?.start, what).toEqual({ x: 0, y: want });
          }, WAIT);
        }
    },
    10 * 60_000,
  );

  test('a match across a wrapped row is one match', async () => {
    const bar = await openBar(`${'x'.repeat(58)}needle`, 'needle');
    await waitFor(() => expect(bar.count()).toBe('1/1'), WAIT);
    expect(bar.term.getSelection()).toBe('needle');
  });
});

// Patterns that backtrack exponentially (or nearly) on a long line of "a".
const SLOW = ['(a|a)*$', '(a+)+$', '(a*)*b', '^(a|aa)+$', '(a|a?)+b', '(.*a){20}x'];

describe('a pattern too slow to search', () => {
  test.each(SLOW)('%s says so, and the pane searches and writes on', async (pattern) => {
    const bar = await openBar(`${'a'.repeat(400)}!`, '');
    await act(async () => fireEvent.click(screen.getByText('.*')));
    await bar.type(pattern);
    await waitFor(() => expect(bar.slow()).toBe(translate('en', 'term.findTooSlow')), WAIT);
    expect(bar.count()).toBe('');
    // The page was never held: the terminal parses output, and another search answers.
    await write(bar.term, '\r\nnext line');
    await bar.type('next');
    await waitFor(() => expect(bar.count()).toBe('1/1'), WAIT);
    expect(bar.slow()).toBe('');
  });
});

describe('a long scrollback', () => {
  const lineBatches = () => sent.flatMap((m) => ('lines' in m ? [m.lines.length] : []));

  test(
    'is read and sent a slice of rows a task, held while unchanged, and every match counted',
    async () => {
      // Line counts around the slice and the limit, a match on every line or
      // on every seventh, and lines long enough to wrap across a slice's end.
      for (const lines of [READ_ROWS - 1, READ_ROWS + 1, 2 * READ_ROWS + 7])
        for (const every of [1, 7])
          for (const width of [10, 130]) {
            const what = `${lines} lines, a match every ${every}, ${width} wide`;
            const text = Array.from({ length: lines }, (_, i) =>
              `${i % every === 0 ? 'hit' : 'not'}${i}`.padEnd(width, '.'),
            ).join('\r\n');
            const bar = await openBar(text, '', 4 * lines);
            sent.length = 0;
            await bar.type('hit');
            const n = Math.ceil(lines / every);
            await waitFor(() => expect(bar.count(), what).toBe(`1/${n}`), WAIT);
            // Rows wrapped onto a line are read with it: a slice is READ_ROWS rows, so at most as many lines.
            expect(Math.max(...lineBatches()), what).toBeLessThanOrEqual(READ_ROWS);
            expect(
              lineBatches().reduce((a, b) => a + b, 0),
              what,
            ).toBeGreaterThanOrEqual(lines);
            // The next key searches what the worker holds.
            sent.length = 0;
            await bar.type('hit1');
            await waitFor(
              () =>
                expect(
                  sent.some((m) => 'term' in m && m.term === 'hit1'),
                  what,
                ).toBe(true),
              WAIT,
            );
            expect(lineBatches(), what).toEqual([]);
            // New output is read again.
            await write(bar.term, '\r\nhit1 at the end');
            await waitFor(() => expect(lineBatches().length, what).toBeGreaterThan(0), WAIT);
            cleanup();
          }
      // Many terminals filled: minutes on a loaded machine.
    },
    10 * 60_000,
  );

  test.each([0, 1, FIND_LIMIT - 1, FIND_LIMIT, FIND_LIMIT + 1, 5 * FIND_LIMIT])(
    'of %i matches: each is counted and stepped to from anywhere, past the highlighted window and wrapping at both ends',
    async (lines) => {
      // Match k on line k, each line on its own row.
      const text = lines === 0 ? 'none' : Array.from({ length: lines }, (_, i) => `hit${i}.`).join('\r\n');
      const bar = await openBar(text, '', 4 * lines + 10);
      const input = document.querySelector('.term-find-input')!;
      const at = async (what: string, count: string, row?: number) => {
        await waitFor(() => expect(bar.count(), what).toBe(count), WAIT);
        if (row !== undefined) expect(bar.term.getSelectionPosition()?.start, what).toEqual({ x: 0, y: row });
      };
      const key = (shift: boolean) =>
        act(async () => fireEvent.keyDown(input, { key: 'Enter', shiftKey: shift }));
      if (lines === 0) {
        await bar.type('hit');
        await at('none', '0/0');
      }
      const wrap = (k: number) => (k + lines) % lines;
      for (const k of new Set([0, 1, FIND_LIMIT / 2 - 1, FIND_LIMIT - 1, FIND_LIMIT, lines - 2, lines - 1])) {
        if (k < 0 || k >= lines) continue;
        // The match on line k becomes the active one, then every match is searched from it.
        await bar.type(`hit${k}.`);
        await at(`line ${k} alone`, '1/1', k);
        await bar.type('hit');
        await at(`from ${k}`, `${k + 1}/${lines}`, k);
        await key(false);
        await at(`next after ${k}`, `${wrap(k + 1) + 1}/${lines}`, wrap(k + 1));
        await key(true);
        await at(`back to ${k}`, `${k + 1}/${lines}`, k);
        await key(true);
        await at(`previous before ${k}`, `${wrap(k - 1) + 1}/${lines}`, wrap(k - 1));
      }
      // The page heard, and highlighted, no more than the window at a time.
      for (const answer of answers)
        if (!('error' in answer)) expect(answer.hits.length).toBeLessThanOrEqual(3 * FIND_LIMIT);
      expect(bar.term.markers.length).toBeLessThanOrEqual(FIND_LIMIT);
      expect(answers.some((a) => !('error' in a) && a.hits.length === 3 * Math.min(lines, FIND_LIMIT))).toBe(
        true,
      );
    },
    10 * 60_000,
  );
});
