import { afterEach, beforeAll, beforeEach, describe, expect, test, vi } from 'vitest';
import { Terminal } from '@xterm/xterm';
import { loadMessages } from '../../i18n/translate';
import { useStore } from '../../app/main_store';
import { bytesToBase64 } from '../../ipc/base64';
import { installFakeBackend, type FakeBackend } from '../../testing/fake_backend';
import { stubTerminalDom } from '../../testing/terminal_dom';
import type { Pane, Tab } from '../../store/tab_types';
import { TerminalSession } from './terminal_session';
import { resetTransportForTests, startPaneEvents } from './transport';
import { incompleteTailStart, WIDGET_UNPARSED_MAX, WRITE_PIECE_MAX } from './pane_terminal';
import { addOutputTap } from './pane_registry';

// Pane output written into a pane's real terminal the way the page gets it:
// `ssh-data` events of a fixed size, by either road the page is handed bytes
// on, through the transport and the pane's session into its widget.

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

async function connectedPane(): Promise<TerminalSession> {
  fake.on('local_connect', () => SID);
  fake.on('session_is_daemon', () => false);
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
    'loses nothing past the widget\'s own limit, and acknowledges only what it parsed (%s)',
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
      expect(tapped.every((c, i) => c.length === sent[i].length && c.every((b, j) => b === sent[i][j]))).toBe(true);
      expect(acked.reduce((a, b) => a + b, 0)).toBe(total);
      // The widget's own buffer holds the last lines, numbered on from the first.
      const rows = bufferText(session.term).split('\n');
      const lastNumber = events * EVENT_LINES - 1;
      expect(rows.at(-1)).toBe(`${String(lastNumber).padStart(8, '0')} the quick brown fox`);
      const first = Number(rows[0].slice(0, 8));
      expect(rows.every((r, i) => r === `${String(first + i).padStart(8, '0')} the quick brown fox`)).toBe(true);
    },
  );
});
