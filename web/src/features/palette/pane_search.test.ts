import { Terminal } from '@xterm/xterm';
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import { panesOf, type Pane, type Tab } from '../../store/tab_types';
import { countRowsPerRun } from '../../testing/rows_per_run';
import { fixturePane, fixtureTab } from '../../testing/tab_fixtures';
import { BufferLines, READ_ROWS } from '../terminal/buffer_reader';
import { searchPanes, type PaneSearch } from './pane_search';

const pane = (id: string): Pane => fixturePane(id, { title: '' });
const LINES = 120_000;
const COLS = 60;

// Each pane's scrollback: numbered lines, a rare word every 997th, a word
// only on the very last line, and text in mixed case.
const lineOf = (p: number, i: number) =>
  `pane${p} Line ${i}${i % 997 === 0 ? ' needle' : ''}${i === LINES - 1 ? ' the-end' : ''} MiXeD`;

const write = (term: Terminal, text: string) => new Promise<void>((done) => term.write(text, done));

// The search as it was: every pane's rows joined into one text, split into lines and looked through at once.
function wholeSearch(tabs: readonly Tab[], find: string, textOf: (id: string) => string): PaneSearch {
  const out: PaneSearch = { hits: [], looked: 0, panes: 0 };
  for (const tab of tabs)
    for (const p of panesOf(tab.layout)) {
      if (out.hits.length >= 500) return out;
      out.panes++;
      out.looked++;
      let taken = 0;
      for (const line of textOf(p.id).split('\n')) {
        if (taken >= 50 || out.hits.length >= 500) break;
        if (!line.toLowerCase().includes(find.toLowerCase())) continue;
        taken++;
        out.hits.push({
          tabId: tab.id,
          paneId: p.id,
          tabName: tab.title,
          paneName: p.kind,
          line: line.trim(),
        });
      }
    }
  return out;
}

const terms: Terminal[] = [];
const texts = new Map<string, BufferLines>();
// Rows read per run of the page's thread, in all three panes.
const perTask: number[] = [];
const tabs = [0, 1, 2].map((p) => fixtureTab(`t${p}`, [pane(`p${p}`)], { title: `tab${p}` }));

beforeAll(async () => {
  for (const p of [0, 1, 2]) {
    const term = new Terminal({ cols: COLS, rows: 24, scrollback: LINES, allowProposedApi: true });
    terms.push(term);
    await write(term, Array.from({ length: LINES }, (_, i) => lineOf(p, i)).join('\r\n'));
    countRowsPerRun(term, perTask);
    texts.set(`p${p}`, new BufferLines(term));
  }
}, 600_000);
afterAll(() => {
  for (const t of texts.values()) t.dispose();
  for (const term of terms.splice(0)) term.dispose();
});

const rowsOf = (id: string) => {
  const p = Number(id.slice(1));
  return Array.from({ length: LINES }, (_, i) => lineOf(p, i)).join('\n');
};

describe('the pane search over 120,000 lines of scrollback in each of three panes', () => {
  // Every hit's line as the search shows it, with its pane.
  const shown = (r: PaneSearch) => r.hits.map((h) => `${h.paneId}: ${h.line}`);

  test.each([
    ['needle', 'a word every 997th line'],
    ['NEEDLE', 'in another letter case'],
    ['line 119999', 'a number near the end'],
    ['the-end', 'the last line alone'],
    ['mixed', 'every line, cut at 50 a pane'],
    ['pane1 line 5', 'one pane only'],
    ['nowhere at all', 'nothing'],
  ])(
    '%s (%s) finds what reading every buffer at once found, no run reading more than READ_ROWS rows',
    async (find) => {
      for (const t of texts.values()) t.stale();
      perTask.length = 0;
      const result = await searchPanes(tabs, find, (id) => texts.get(id)?.open());
      expect(result).not.toBeNull();
      const before = wholeSearch(tabs, find, rowsOf);
      expect(shown(result!)).toEqual(shown(before));
      expect([result!.looked, result!.panes]).toEqual([before.looked, before.panes]);
      expect(perTask.length).toBeGreaterThan(0);
      expect(Math.max(...perTask)).toBeLessThanOrEqual(READ_ROWS);
    },
    600_000,
  );

  test('a pane read to its end is searched again without reading its buffer until it changes', async () => {
    for (const t of texts.values()) t.stale();
    await searchPanes(tabs, 'the-end', (id) => texts.get(id)?.open());
    perTask.length = 0;
    const again = await searchPanes(tabs, 'the-end', (id) => texts.get(id)?.open());
    expect(again!.hits.map((h) => h.paneId)).toEqual(['p0', 'p1', 'p2']);
    expect(perTask).toEqual([]);
    await write(terms[1], '\r\nmore the-end');
    const changed = await searchPanes(tabs, 'the-end', (id) => texts.get(id)?.open());
    expect(changed!.hits.map((h) => h.line)).toEqual([
      `pane0 Line ${LINES - 1} the-end MiXeD`,
      `pane1 Line ${LINES - 1} the-end MiXeD`,
      'more the-end',
      `pane2 Line ${LINES - 1} the-end MiXeD`,
    ]);
    expect(perTask.length).toBeGreaterThan(0);
  }, 600_000);

  test('a search whose signal aborts reads no further and answers nothing', async () => {
    for (const t of texts.values()) t.stale();
    perTask.length = 0;
    const stop = new AbortController();
    let slices = 0;
    const search = searchPanes(
      tabs,
      'the-end',
      (id) => {
        const source = texts.get(id)!.open();
        return {
          next: () => {
            if (++slices === 3) stop.abort();
            return source.next();
          },
        };
      },
      stop.signal,
    );
    expect(await search).toBeNull();
    expect(slices).toBe(3);
    expect(perTask.reduce((a, b) => a + b, 0)).toBeLessThanOrEqual(3 * READ_ROWS);
  }, 600_000);
});
