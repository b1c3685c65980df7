import { afterEach, beforeAll, beforeEach, describe, expect, test, vi } from 'vitest';
import { Terminal } from '@xterm/xterm';
import { SerializeAddon } from '@xterm/addon-serialize';
import { loadMessages } from '../../i18n/translate';
import { useStore } from '../../app/main_store';
import { bytesToBase64 } from '../../ipc/base64';
import { installFakeBackend, type FakeBackend } from '../../testing/fake_backend';
import { stubTerminalDom } from '../../testing/terminal_dom';
import type { Pane, Tab } from '../../store/tab_types';
import { TerminalSession } from './terminal_session';
import { resetTransportForTests, startPaneEvents } from './transport';
import {
  HIDDEN_SCROLLBACK,
  PaneTerminal,
  incompleteTailStart,
  WIDGET_UNPARSED_MAX,
  WRITE_PIECE_MAX,
} from './pane_terminal';
import { MODE_RESET } from './scrollback_text';
import { applyCellWidths } from './unicode_widths';
import { addOutputTap } from './pane_registry';

// Pane output written into a pane's real terminal the way the page gets it:
// `ssh-data` events of a fixed size, by either road the page is handed bytes
// on, through the transport and the pane's session into its widget.

// Copies the page makes, counted: a pane's history written again copies nothing again.
const copied = vi.hoisted(() => [] as string[]);
vi.mock('../../ui/clipboard', () => ({
  copyText: async (text: string) => void copied.push(text),
  readClipboardText: async () => '',
}));

const SID = 'flood-1';
const WIDGET_PIECE = 131072;
const realWrite = Terminal.prototype.write;

beforeAll(async () => {
  stubTerminalDom();
  await loadMessages('en');
});

let fake: FakeBackend;
const sessions: TerminalSession[] = [];
beforeEach(() => {
  copied.length = 0;
  resetTransportForTests();
  fake = installFakeBackend();
  startPaneEvents();
  const pane: Pane = { id: 'p', kind: 'local', title: 'shell', status: 'connecting' };
  const tab: Tab = { id: 't', title: 'shell', layout: { type: 'pane', pane }, activePaneId: 'p' };
  useStore.setState({ locale: 'en', tabs: [tab], activeTabId: 't', settings: { scrollback: 100000 } });
});
afterEach(() => {
  vi.restoreAllMocks();
  for (const s of sessions.splice(0)) s.dispose();
  fake.uninstall();
});

const settle = async () => {
  for (let i = 0; i < 20; i++) await new Promise((r) => setTimeout(r, 0));
};

// The page's own Uint8Array, as the extension hands it over (the test
// environment's TextEncoder answers another realm's).
const encode = (text: string) => Uint8Array.from(new TextEncoder().encode(text));

const roads: Array<[string, (bytes: Uint8Array) => void]> = [
  ['page extension', (bytes) => fake.push('ssh-data', { sessionId: SID, bytes })],
  ['base64 fallback', (bytes) => fake.push('ssh-data', { sessionId: SID, b64: bytesToBase64(bytes) })],
];

// A 2-, a 3- (with a 0x80 continuation byte) and a 4-byte character with two
// ASCII ones: 11 bytes, so cuts spaced by any size that is no multiple of 11
// fall at every byte of the pattern in turn.
const PATTERN = 'é—😀ab';
const PATTERN_BYTES = encode(PATTERN).length;

/** Where a pane's output is cut on its way into the widget: event ends, and the widget's own offsets in each write. */
function cutPositions(size: number, total: number): number[] {
  const cuts: number[] = [];
  for (let start = 0; start < total; start += size) {
    for (let off = WIDGET_PIECE; off < size && start + off < total; off += WIDGET_PIECE)
      cuts.push(start + off);
    if (start + size < total) cuts.push(start + size);
  }
  return cuts;
}

/** The terminal's buffer as text: its rows, wrapped ones joined, trailing blanks dropped. */
function bufferText(term: Terminal): string {
  const b = term.buffer.active;
  let text = '';
  for (let y = 0; y < b.length; y++) {
    const line = b.getLine(y);
    if (!line) continue;
    if (y > 0 && !line.isWrapped) text += '\n';
    text += line.translateToString(true);
  }
  return text.replace(/\n+$/, '');
}

async function connectedPane(daemon = false): Promise<TerminalSession> {
  fake.on('local_connect', () => SID);
  fake.on('session_is_daemon', () => daemon);
  const session = new TerminalSession(document.createElement('div'), 't', 'p');
  sessions.push(session);
  await settle();
  session.term.resize(400, 24);
  return session;
}

describe('large output arrives whole', () => {
  const sizes = [131069, 131070, 131071, 131072, 131073, 131074, 131075, 262144, 1048576];
  const cases = roads.flatMap(([road, send]) => sizes.map((size) => [road, size, send] as const));

  test.each(cases)(
    '%s, events of %i bytes: every character cut at every byte',
    { timeout: 120000 },
    async (_road, size, send) => {
      // Long enough that cuts land at every byte of the pattern: 11 of each kind.
      const writes = size > WIDGET_PIECE ? Math.ceil((12 * WIDGET_PIECE) / size) + 1 : 12;
      const text = PATTERN.repeat(Math.ceil((writes * size) / PATTERN_BYTES));
      const bytes = encode(text);
      const cuts = cutPositions(size, bytes.length);
      const cutAt = new Set(cuts.map((c) => c % PATTERN_BYTES));
      expect(cutAt.size, 'cuts fall at every byte of the pattern').toBe(PATTERN_BYTES);

      const session = await connectedPane();
      const handed: Uint8Array[] = [];
      vi.spyOn(Terminal.prototype, 'write').mockImplementation(function (this: Terminal, data, cb) {
        if (data instanceof Uint8Array && data.length) handed.push(data);
        realWrite.call(this, data, cb);
      });
      for (let at = 0; at < bytes.length; at += size) send(bytes.slice(at, at + size));
      await settle();
      await new Promise<void>((done) => session.term.write('', done));

      for (const piece of handed) {
        expect(piece.length).toBeLessThanOrEqual(WRITE_PIECE_MAX);
        expect(incompleteTailStart(piece), 'a piece ends on a character boundary').toBe(piece.length);
      }
      const shown = bufferText(session.term);
      expect(shown.length).toBe(text.length);
      expect(shown === text, 'the buffer holds the text').toBe(true);
    },
  );

  test.each(roads)(
    'a 1 MB cat of lines of such characters keeps every line whole (%s)',
    { timeout: 120000 },
    async (_road, send) => {
      const line = '…—。•';
      const lines = Math.ceil(1_048_576 / encode(`${line}\r\n`).length);
      const bytes = encode(`${line}\r\n`.repeat(lines));
      const session = await connectedPane();
      for (let at = 0; at < bytes.length; at += 262144) send(bytes.slice(at, at + 262144));
      await settle();
      await new Promise<void>((done) => session.term.write('', done));
      const rows = bufferText(session.term).split('\n');
      expect(rows.length).toBe(lines);
      expect(rows.filter((r) => r !== line)).toEqual([]);
    },
  );
});

describe('a producer far faster than the parse', () => {
  // Numbered lines, so that a chunk lost, doubled or moved shows in the text.
  const numbered = (from: number, count: number) => {
    let text = '';
    for (let i = from; i < from + count; i++) text += `${String(i).padStart(8, '0')} the quick brown fox\r\n`;
    return encode(text);
  };
  const LINE = numbered(0, 1).length;

  test.each(roads)(
    "loses nothing past the widget's own limit, and acknowledges only what it parsed (%s)",
    { timeout: 300000 },
    async (_road, send) => {
      const session = await connectedPane();
      // Over the 50 MB past which the widget throws writes away, all sent before any is parsed.
      const EVENT_LINES = Math.floor(262144 / LINE);
      const events = Math.ceil(60_000_000 / (EVENT_LINES * LINE));
      let parsed = 0;
      let widestBacklog = 0;
      const tapped: Uint8Array[] = [];
      const stopTap = addOutputTap((paneId, chunk) => {
        if (paneId !== 'p') return;
        parsed += chunk.length;
        tapped.push(chunk);
      });
      let handed = 0;
      let widgetParsed = 0;
      vi.spyOn(Terminal.prototype, 'write').mockImplementation(function (this: Terminal, data, cb) {
        const n = data.length;
        handed += n;
        widestBacklog = Math.max(widestBacklog, handed - widgetParsed);
        realWrite.call(this, data, () => {
          widgetParsed += n;
          cb?.();
        });
      });
      const acked: number[] = [];
      let ackedAhead = 0;
      fake.on('ssh_ack', (args: { bytes: number }) => {
        acked.push(args.bytes);
        ackedAhead = Math.max(ackedAhead, acked.reduce((a, b) => a + b, 0) - widgetParsed);
        return null;
      });
      const sent: Uint8Array[] = [];
      for (let e = 0; e < events; e++) {
        const chunk = numbered(e * EVENT_LINES, EVENT_LINES);
        sent.push(chunk);
        expect(() => send(chunk)).not.toThrow();
      }
      const total = sent.reduce((a, c) => a + c.length, 0);
      await settle();
      await new Promise<void>((done) => session.term.write('', done));
      await new Promise((r) => setTimeout(r, 400));
      stopTap();

      expect(widestBacklog, 'the widget never holds more than it keeps').toBeLessThanOrEqual(
        WIDGET_UNPARSED_MAX + WRITE_PIECE_MAX,
      );
      expect(ackedAhead, 'acknowledged, in all, never more than the widget parsed').toBe(0);
      expect(parsed).toBe(total);
      expect(tapped.length).toBe(sent.length);
      expect(tapped.every((c, i) => c.length === sent[i].length && c.every((b, j) => b === sent[i][j]))).toBe(
        true,
      );
      expect(acked.reduce((a, b) => a + b, 0)).toBe(total);
      // The widget's own buffer holds the last lines, numbered on from the first.
      const rows = bufferText(session.term).split('\n');
      const lastNumber = events * EVENT_LINES - 1;
      expect(rows.at(-1)).toBe(`${String(lastNumber).padStart(8, '0')} the quick brown fox`);
      const first = Number(rows[0].slice(0, 8));
      expect(rows.every((r, i) => r === `${String(first + i).padStart(8, '0')} the quick brown fox`)).toBe(
        true,
      );
    },
  );
});

// A pane that is not shown keeps a short scrollback in its widget; shown
// again, it holds every line a pane always shown would hold, and what the
// history asked of the terminal (answers, copies, marks) is not done twice.

const SCROLLBACK = 2000;
const COLS = 400;
const ROWS = 24;
const parsed = (term: Terminal) => new Promise<void>((done) => term.write('', done));

/** A terminal never hidden, measuring characters as a pane's does. */
function referenceTerminal(scrollback: number): Terminal {
  const term = new Terminal({ cols: COLS, rows: ROWS, scrollback, allowProposedApi: true });
  applyCellWidths(term);
  return term;
}

/** Rows of the buffer with their colours, as the serialized form a copy or a save would take. */
function rowsOf(term: Terminal): string[] {
  const b = term.buffer.normal;
  const rows: string[] = [];
  const cell = b.getNullCell();
  for (let y = 0; y < b.length; y++) {
    const line = b.getLine(y);
    let row = '';
    for (let x = 0; line && x < term.cols; x++) {
      line.getCell(x, cell);
      row += `${cell.getFgColor()}:${cell.getChars() || ' '}`;
    }
    rows.push(row);
  }
  return rows;
}

/** The terminal asked who it is, and a copy. */
const HEADER = '\u001b[c\u001b]52;c;aGVsbG8=\u0007';

/** Numbered coloured lines, a prompt (marked) every 50, the terminal asked who it is at the start, a copy. */
function output(from: number, count: number): string {
  let text = '';
  for (let n = from; n < from + count; n++) {
    if (n % 50 === 0) text += '\u001b]133;A\u0007$ prompt\r\n';
    text += `line ${n} \u001b[3${n % 8}mcoloured ${'é—😀'.repeat(n % 5)}\u001b[0m\r\n`;
  }
  return text;
}

/** The bytes as pane output, cut every `cut` bytes (inside lines, escapes and characters). */
function sendCut(text: string, cut: number): void {
  const bytes = encode(text);
  for (let at = 0; at < bytes.length; at += cut)
    fake.push('ssh-data', { sessionId: SID, bytes: bytes.slice(at, at + cut) });
}

const counts = [
  10,
  HIDDEN_SCROLLBACK + ROWS - 1,
  HIDDEN_SCROLLBACK + ROWS,
  HIDDEN_SCROLLBACK + ROWS + 1,
  SCROLLBACK + ROWS - 1,
  SCROLLBACK + ROWS,
  SCROLLBACK + ROWS + 1,
  3 * SCROLLBACK,
];
const cases = [0, 700].flatMap((before) =>
  counts.flatMap((hidden) => [4099, 65536].map((cut) => [before, hidden, cut])),
);

describe('a pane not shown', () => {
  beforeEach(() => {
    useStore.setState({ settings: { scrollback: SCROLLBACK } });
    fake.on('ssh_send', () => null);
  });

  test.each(cases)(
    '%i lines shown, %i hidden, in chunks of %i bytes: shown again it holds all a shown pane holds',
    { timeout: 120000 },
    async (before, hidden, cut) => {
      const session = await connectedPane();
      session.setShown(true, false);
      const reference = referenceTerminal(SCROLLBACK);
      reference.write(MODE_RESET);
      const first = HEADER + output(0, before);
      const rest = output(before, hidden);
      reference.write(first + rest);
      sendCut(first, cut);
      await settle();
      await parsed(session.term);
      session.setShown(false, false);
      sendCut(rest, cut);
      await settle();
      await parsed(session.term);
      const term = session.term;
      expect(term.options.scrollback).toBe(HIDDEN_SCROLLBACK);
      expect(term.buffer.normal.length).toBeLessThanOrEqual(HIDDEN_SCROLLBACK + ROWS);
      const answers = fake.callsOf('ssh_send').length;
      expect(copied).toEqual(['hello']);

      session.setShown(true, false);
      await parsed(term);
      await parsed(reference);
      expect(term.options.scrollback).toBe(SCROLLBACK);
      const want = rowsOf(reference);
      const got = rowsOf(term);
      expect(got.length).toBe(want.length);
      const differs = got.findIndex((row, y) => row !== want[y]);
      expect(
        differs < 0 ? '' : `${differs}: ${got[differs]} / ${want[differs]}`,
        'the first row that differs',
      ).toBe('');
      expect(term.buffer.normal.cursorY).toBe(reference.buffer.normal.cursorY);
      // Nothing in the history is answered or copied again.
      expect(fake.callsOf('ssh_send').length).toBe(answers);
      expect(copied).toEqual(['hello']);
      // Every prompt in the buffer carries its mark, and no mark points elsewhere.
      const promptRows = got.flatMap((_, y) =>
        term.buffer.normal.getLine(y)?.translateToString(true).startsWith('$ prompt') ? [y] : [],
      );
      const marks = session.osc.promptMarks.filter((m) => !m.isDisposed && m.line >= 0).map((m) => m.line);
      expect(marks).toEqual(promptRows);
      reference.dispose();
    },
  );

  test('keeps the short scrollback through a change of the setting, and takes the new one once shown', async () => {
    const session = await connectedPane();
    session.setShown(false, false);
    const reference = referenceTerminal(SCROLLBACK);
    sendCut(output(0, 3000), 8192);
    reference.write(MODE_RESET + output(0, 3000));
    await settle();
    useStore.setState({ settings: { scrollback: 3000 } });
    reference.options.scrollback = 3000;
    await settle();
    expect(session.term.options.scrollback).toBe(HIDDEN_SCROLLBACK);
    sendCut(output(3000, 2000), 8192);
    reference.write(output(3000, 2000));
    await settle();
    session.setShown(true, false);
    await parsed(session.term);
    await parsed(reference);
    expect(session.term.options.scrollback).toBe(3000);
    expect(session.term.buffer.normal.length).toBe(3000 + ROWS);
    expect(rowsOf(session.term)).toEqual(rowsOf(reference));
    reference.dispose();
  });

  test(
    'a full-screen program that drew more than the tail keeps is not drawn over the history once shown',
    { timeout: 120000 },
    async () => {
      const session = await connectedPane();
      sendCut(output(0, 3000), 65536);
      await settle();
      session.setShown(false, false);
      // Drawn in place, never a line feed, parsed as it comes: more than the
      // tail keeps for a scrollback of 2000.
      sendCut('\u001b[?1049h', 65536);
      for (let frame = 0; frame < 400; frame += 20) {
        for (let f = frame; f < frame + 20; f++)
          sendCut(`\u001b[H${String(f % 10).repeat(COLS * ROWS)}`, 65536);
        await settle();
        await parsed(session.term);
      }
      sendCut('\u001b[?1049l', 65536);
      sendCut(output(3000, 10), 65536);
      await settle();
      await parsed(session.term);
      session.setShown(true, false);
      await parsed(session.term);
      const rows = session.term.buffer.normal;
      const text = Array.from(
        { length: rows.length },
        (_, y) => rows.getLine(y)?.translateToString(true) ?? '',
      );
      expect(text.filter((row) => /^(\d)\1{20}/.test(row))).toEqual([]);
      expect(text.filter((row) => row.startsWith('line 3009 ')).length).toBe(1);
    },
  );

  test.each([true, false])(
    "held by the daemon %s: a pane that kept fewer lines while not shown saves its whole history, the daemon's once shown and keeping its last save meanwhile",
    { timeout: 120000 },
    async (daemon) => {
      const session = await connectedPane(daemon);
      const saved = () => fake.callsOf('scrollback_save').map((c) => atob(c.b64));
      sendCut(output(0, 3000), 65536);
      await settle();
      await parsed(session.term);
      await session.saveScrollback();
      expect(saved()).toHaveLength(1);
      session.setShown(false, false);
      sendCut(output(3000, 3000), 65536);
      await settle();
      await parsed(session.term);
      await session.saveScrollback();
      // The daemon gives back what followed the last save; a window's pane
      // saves what its rebuild would give back: every line of its history.
      expect(saved()).toHaveLength(daemon ? 1 : 2);
      if (!daemon) {
        expect(saved().at(-1)).toContain('line 4200 ');
        expect(saved().at(-1)).toContain('line 5999 ');
      }
      session.setShown(true, false);
      await parsed(session.term);
      await session.saveScrollback();
      const last = saved().at(-1) ?? '';
      expect(last).toContain('line 4200 ');
      expect(last).toContain('line 5999 ');
    },
  );
});

// A rebuild changes nothing but how many lines of history the widget
// holds: whatever was set before, inside or after the tail it is rebuilt
// from, the widget reports, answers keys and pastes, draws and holds its
// lines as it did, and as a widget never hidden does.

const COLS_REBUILT = 80;
const SCROLLBACK_REBUILT = 600;

/** DEC private modes the widget knows (2026 ends by itself after a moment, so it is left out). */
const PRIVATE_MODES = [
  1, 6, 7, 9, 12, 25, 45, 66, 1000, 1002, 1003, 1004, 1006, 1016, 47, 1047, 1048, 1049, 2004,
];
const ANSI_MODES = [4, 20];
const ALTERNATE = new Set([47, 1047, 1049]);

type WidgetCase = { name: string; set: string; alternate: boolean };

const modeSet = (m: number, on: boolean) => `\u001b[?${m}${on ? 'h' : 'l'}`;
const modeCases: WidgetCase[] = PRIVATE_MODES.flatMap((m, i) => {
  const next = PRIVATE_MODES[(i + 1) % PRIVATE_MODES.length];
  const alt = ALTERNATE.has(m);
  return [
    { name: `?${m} set`, set: `${modeSet(m, true)}drawn`, alternate: alt },
    { name: `?${m} set and reset`, set: `${modeSet(m, true)}drawn${modeSet(m, false)}`, alternate: false },
    { name: `?${m} reset`, set: modeSet(m, false), alternate: false },
    {
      name: `?${m} with ?${next}`,
      set: `${modeSet(m, true)}${modeSet(next, true)}drawn`,
      alternate: alt || ALTERNATE.has(next),
    },
  ];
});
const otherCases: WidgetCase[] = [
  ...ANSI_MODES.flatMap((m) => [
    { name: `${m} set`, set: `\u001b[${m}h`, alternate: false },
    { name: `${m} set and reset`, set: `\u001b[${m}h\u001b[${m}l`, alternate: false },
  ]),
  { name: 'scroll region', set: '\u001b[5;20r\u001b[12;1H', alternate: false },
  { name: 'scroll region in origin mode', set: '\u001b[3;18r\u001b[?6h\u001b[4;7H', alternate: false },
  { name: 'cursor position', set: '\u001b[7;13H', alternate: false },
  { name: 'cursor past the last column', set: `\u001b[9;1H${'w'.repeat(COLS_REBUILT)}`, alternate: false },
  ...[0, 1, 2, 3, 4, 5, 6].map((n) => ({
    name: `cursor style ${n}`,
    set: `\u001b[${n} q`,
    alternate: false,
  })),
  { name: 'colours', set: '\u001b[1;3;4;38;2;10;20;30;48;5;200m', alternate: false },
  { name: 'line drawing set', set: '\u001b(0', alternate: false },
  { name: 'line drawing shifted in', set: '\u001b)0\u000e', alternate: false },
  { name: 'tab stops', set: '\u001b[3g\u001b[20G\u001bH\u001b[33G\u001bH\r', alternate: false },
  { name: 'saved cursor', set: '\u001b[10;10H\u001b[35m\u001b7\u001b[0m\u001b[H', alternate: false },
  {
    name: 'alternate screen with content',
    set: '\u001b[41m\u001b[?1049h\u001b[2;2Hfull screen\u001b[5;1H\u001b[K\u001b[30;3H',
    alternate: true,
  },
  { name: 'alternate screen left', set: '\u001b[?1049hfull screen\u001b[?1049l', alternate: false },
];
const widgetCases = [...modeCases, ...otherCases];
const points = ['before the tail', 'inside the tail', 'after the hide'] as const;

/** Plain numbered lines: whatever the case set stays set through them. */
function plain(from: number, count: number): string {
  let text = '';
  for (let n = from; n < from + count; n++) text += `plain ${n}\r\n`;
  return text;
}

/** Asked of the widget: every mode's state, the scroll region, colours, cursor shape, the cursor's place. */
const QUERIES = [
  ...PRIVATE_MODES.map((m) => `\u001b[?${m}$p`),
  ...ANSI_MODES.map((m) => `\u001b[${m}$p`),
  '\u001bP$qr\u001b\\',
  '\u001bP$qm\u001b\\',
  '\u001bP$q q\u001b\\',
  '\u001b[6n',
  '\u001b[?6n',
].join('');

/** Written to both widgets after the rebuild: it draws with what each holds (sets, tabs, region, saved cursor, insert). */
const PROBE = 'qx\tT\u001b8S\u001b[2@I\u001b[99;1Hbottom\r\nscrolled\u001b[3;3Hlmn\u0007';

function keyDown(term: Terminal, key: string, keyCode: number): void {
  const event = new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true });
  Object.defineProperty(event, 'keyCode', { value: keyCode });
  term.textarea?.dispatchEvent(event);
}

/** What the widget reports, sends for keys and a paste, shows, and the lines it holds (the last `held`). */
async function observe(term: Terminal, held: number) {
  const sent: string[] = [];
  const listener = term.onData((d) => sent.push(d));
  await new Promise<void>((done) => term.write(QUERIES, done));
  const reports = sent.splice(0);
  term.paste('pasted\nline');
  for (const [key, code] of [
    ['ArrowUp', 38],
    ['ArrowLeft', 37],
    ['Home', 36],
    ['F1', 112],
  ] as const)
    keyDown(term, key, code);
  listener.dispose();
  const serializer = new SerializeAddon();
  term.loadAddon(serializer);
  const screen = serializer.serialize({ scrollback: 0 });
  const lines = serializer.serialize({
    scrollback: held - term.rows,
    excludeAltBuffer: true,
    excludeModes: true,
  });
  serializer.dispose();
  const active = term.buffer.active;
  return {
    modes: { ...term.modes },
    buffer: active.type,
    cursor: [active.cursorX, active.cursorY, term.buffer.normal.cursorX, term.buffer.normal.cursorY],
    reports,
    input: sent,
    screen,
    lines,
  };
}

describe('a rebuilt pane', () => {
  beforeEach(() => {
    useStore.setState({ settings: { scrollback: SCROLLBACK_REBUILT } });
    fake.on('ssh_send', () => null);
  });

  const table = widgetCases.flatMap((c) => points.map((point) => ({ ...c, point })));
  test.each(table)(
    '$name $point: reports, keys, screens and held lines are as before and as a widget never hidden',
    { timeout: 120000 },
    async ({ set, point }) => {
      const session = await connectedPane();
      const term = session.term;
      term.resize(COLS_REBUILT, ROWS);
      const reference = new Terminal({
        cols: COLS_REBUILT,
        rows: ROWS,
        scrollback: SCROLLBACK_REBUILT,
        allowProposedApi: true,
        convertEol: term.options.convertEol,
        cursorBlink: term.options.cursorBlink,
        cursorStyle: term.options.cursorStyle,
      });
      applyCellWidths(reference);
      reference.open(document.createElement('div'));
      const send = (text: string) => {
        sendCut(text, 4099);
        reference.write(text);
      };
      const rebuilt = vi.spyOn(session.osc, 'beginReplay');
      session.setShown(true, false);
      send(MODE_RESET + output(0, 700));
      if (point === 'before the tail') send(set + plain(700, 1400));
      else if (point === 'inside the tail') send(plain(700, 700) + set + plain(1400, 100));
      else send(plain(700, 700));
      await settle();
      await parsed(term);
      session.setShown(false, false);
      if (point === 'before the tail') send(plain(2100, 20));
      else if (point === 'inside the tail') send(plain(1500, 20));
      else send(plain(1400, 20) + set);
      await settle();
      await parsed(term);
      await parsed(reference);
      const held = term.buffer.normal.length;
      expect(held).toBeLessThanOrEqual(HIDDEN_SCROLLBACK + ROWS);
      const before = await observe(term, held);
      const appMouse = session.ui.getState().appMouse;

      session.setShown(true, false);
      await parsed(term);
      await settle();
      expect(session.ui.getState().appMouse).toBe(appMouse);
      // Drawing on the alternate screen pushes no rows into the history: the
      // tail reaches back to the normal screen under it, whose rows the
      // widget let go of while hidden come back.
      expect(rebuilt).toHaveBeenCalledTimes(1);
      expect(await observe(term, held)).toEqual(before);
      expect(await observe(reference, held)).toEqual(before);

      send(PROBE);
      await settle();
      await parsed(term);
      await parsed(reference);
      expect(await observe(term, held)).toEqual(await observe(reference, held));
      reference.dispose();
    },
  );
});

// What a pane not shown keeps is counted in the rows the widget draws: output
// heavy in bytes for each row (a status redrawn in place, a colour for each
// cell) or light (a long line wraps into several rows with one line feed)
// comes back whole, as a pane never hidden holds it.
const SHAPE_COLS = 80;
const shapes: Array<[string, (n: number) => string]> = [
  ['plain lines', (n) => `line ${n}\r\n`],
  [
    'a status redrawn in place',
    (n) => {
      let text = '';
      for (let k = 0; k <= 20; k++) text += `\r\u001b[2K[${'#'.repeat(k)}${' '.repeat(20 - k)}] ${k * 5}% of ${n}`;
      // Two rows redrawn: down a row and back up, drawing over both.
      text += `\r\n\u001b[2Kbelow ${n}\u001b[1A\r\u001b[2K`;
      return `${text}line ${n} done\r\n`;
    },
  ],
  [
    '24-bit colour for each cell',
    (n) => {
      let text = '';
      for (let x = 0; x < SHAPE_COLS - 1; x++)
        text += `\u001b[38;2;${(n * 7 + x) % 256};${(n * 13 + x * 3) % 256};${(x * 5) % 256}m${String.fromCharCode(33 + ((n + x) % 90))}`;
      return `${text}\u001b[0m\r\n`;
    },
  ],
  ['wide characters', (n) => `${n} ${'漢字😀'.repeat(12)}\r\n`],
  ['long lines', (n) => `${n} ${'long text that wraps '.repeat(15)}\r\n`],
];
// A colour for each cell is slow to parse twice over: it is written for the
// fewest lines that fill the history past what the widget holds.
const shapeCases = shapes.flatMap(([name, line]) =>
  (name.startsWith('24-bit') ? [SCROLLBACK + ROWS + 1] : [SCROLLBACK + ROWS + 1, 2 * SCROLLBACK]).map(
    (hidden) => [name, hidden, line] as const,
  ),
);

describe('a pane not shown, whatever the shape of its output', () => {
  beforeEach(() => {
    useStore.setState({ settings: { scrollback: SCROLLBACK } });
    fake.on('ssh_send', () => null);
  });

  test.each(shapeCases)(
    '%s, %i lines while hidden: shown again it holds every line a pane never hidden holds',
    { timeout: 300000 },
    async (_name, hidden, line) => {
      const session = await connectedPane();
      session.term.resize(SHAPE_COLS, ROWS);
      session.setShown(true, false);
      const reference = new Terminal({ cols: SHAPE_COLS, rows: ROWS, scrollback: SCROLLBACK, allowProposedApi: true });
      applyCellWidths(reference);
      reference.write(MODE_RESET);
      let before = '';
      for (let n = 0; n < 300; n++) before += line(n);
      let rest = '';
      for (let n = 300; n < 300 + hidden; n++) rest += line(n);
      reference.write(before + rest);
      sendCut(before, 4099);
      await settle();
      await parsed(session.term);
      session.setShown(false, false);
      // As output comes, over time: each batch a write of its own.
      const bytes = encode(rest);
      for (let at = 0; at < bytes.length; at += 65536) {
        for (let cut = at; cut < Math.min(at + 65536, bytes.length); cut += 4099)
          fake.push('ssh-data', { sessionId: SID, bytes: bytes.slice(cut, Math.min(cut + 4099, at + 65536, bytes.length)) });
        await settle();
        await parsed(session.term);
      }
      expect(session.term.options.scrollback).toBe(HIDDEN_SCROLLBACK);
      expect(session.term.buffer.normal.length).toBeLessThanOrEqual(HIDDEN_SCROLLBACK + ROWS);

      session.setShown(true, false);
      await parsed(session.term);
      await parsed(reference);
      const want = rowsOf(reference);
      const got = rowsOf(session.term);
      const differs = got.findIndex((row, y) => row !== want[y]);
      expect(differs < 0 ? '' : `${differs}: ${got[differs]} / ${want[differs]}`, 'the first row that differs').toBe(
        '',
      );
      expect(got.length).toBe(want.length);
      reference.dispose();
    },
  );
});

// What a pane waits for while it reconnects is what hosts its session: a
// local pane's is the daemon on this computer, never a server.
describe('a pane reconnecting', () => {
  test.each([
    ['local', 'persistent daemon', 'server'],
    ['ssh', 'server', 'daemon'],
  ] as const)('a %s pane says it waits for the %s', async (kind, named, unnamed) => {
    const session = await connectedPane();
    const pane = useStore.getState().tabs[0].layout;
    if (pane.type === 'pane') pane.pane.kind = kind;
    fake.on('ssh_connect', () => SID);
    session.startRetry();
    await settle();
    await parsed(session.term);
    session.stopRetry();
    const text = bufferText(session.term);
    const said = text.split('\n').find((row) => row.includes('Reconnect attempt 1')) ?? '';
    expect(said).toContain(named);
    expect(said).not.toContain(unnamed);
  });
});

// A save of a pane not shown reads the last lines of its history as a pane
// never hidden holds them, through a widget off the page that keeps those
// lines and no more: one that kept the whole scrollback as set cost each
// hidden pane a full history of widget lines at every save.
describe('the history a save reads from a pane not shown', () => {
  const SET = 3000;
  const WRITTEN = 5000;
  test.each([400, 1000, SET, 2 * WRITTEN])(
    'the last %i lines: those a pane never hidden holds, from a widget that holds no more',
    { timeout: 120000 },
    async (lines) => {
      const term = new PaneTerminal({ cols: 80, rows: ROWS, scrollback: SET, allowProposedApi: true });
      applyCellWidths(term);
      const reference = new Terminal({ cols: 80, rows: ROWS, scrollback: SET, allowProposedApi: true });
      applyCellWidths(reference);
      term.setHidden(true, { start: () => {}, end: () => {} });
      const text = output(0, WRITTEN);
      for (let at = 0; at < text.length; at += 7001) term.write(text.slice(at, at + 7001));
      reference.write(text);
      await parsed(term);
      await parsed(reference);
      const keep = Math.min(lines, SET);
      const wanted = new SerializeAddon();
      reference.loadAddon(wanted);
      const copyAddon = new SerializeAddon();
      const own = new SerializeAddon();
      term.loadAddon(own);
      const got = await term.whole(
        (t) => ({
          // The widget off the page; the pane's own is read when it let go of none of those lines.
          held: t === term ? 0 : t.buffer.normal.length,
          text: (t === term ? own : copyAddon).serialize({ scrollback: keep }),
        }),
        () => [copyAddon],
        lines,
      );
      expect(got).not.toBeNull();
      expect(got!.held).toBeLessThanOrEqual(keep + ROWS);
      expect(got!.text).toBe(wanted.serialize({ scrollback: keep }));
      term.dispose();
      reference.dispose();
    },
  );
});
