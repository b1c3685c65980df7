import { afterEach, beforeAll, beforeEach, describe, expect, test, vi } from 'vitest';
import { loadMessages } from '../../i18n/translate';
import { useStore } from '../../app/main_store';
import { installFakeBackend, type FakeBackend } from '../../testing/fake_backend';
import { stubTerminalDom } from '../../testing/terminal_dom';
import type { Pane, Tab } from '../../store/tab_types';
import { TerminalSession } from './terminal_session';
import { resetTransportForTests, startPaneEvents } from './transport';

const SID = 'shell-1';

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
  useStore.setState({ locale: 'en', tabs: [tab], activeTabId: 't' });
});
afterEach(() => {
  for (const s of sessions.splice(0)) s.dispose();
  fake.uninstall();
});

const settle = async () => {
  for (let i = 0; i < 20; i++) await new Promise((r) => setTimeout(r, 0));
};

/** A pane whose shell is up while the backend has not said yet whether the daemon holds it. */
async function paneAwaitingTheDaemonAnswer() {
  let answer: (daemon: boolean) => void = () => {};
  fake.on('local_connect', () => SID);
  fake.on('session_is_daemon', () => new Promise<boolean>((done) => (answer = done)));
  const session = new TerminalSession(document.createElement('div'), 't', 'p');
  sessions.push(session);
  await settle();
  expect(fake.callsOf('local_connect')).toHaveLength(1);
  expect(fake.callsOf('session_is_daemon')).toHaveLength(1);
  return { session, answer };
}

describe('a pane removed before the daemon answer', () => {
  test.each([
    ['the page ends, the daemon holds the shell', true, true, 0],
    ['the page ends, no daemon holds it', true, false, 1],
    ['the pane is closed, the daemon holds it', false, true, 1],
  ])('%s', async (_, pageEnds, daemon, disconnects) => {
    const { session, answer } = await paneAwaitingTheDaemonAnswer();
    session.dispose(pageEnds);
    await settle();
    answer(daemon);
    await settle();
    expect(fake.callsOf('ssh_disconnect')).toHaveLength(disconnects);
  });
});

test('text saved before the daemon answer names the daemon session it resumes from', async () => {
  const { session, answer } = await paneAwaitingTheDaemonAnswer();
  fake.push('ssh-data', { sessionId: SID, b64: btoa('$ echo kept\r\nkept\r\n') });
  await settle();
  session.dispose(true);
  await settle();
  answer(true);
  await settle();
  const saves = fake.callsOf('scrollback_save');
  expect(saves).toHaveLength(1);
  expect(atob(saves[0].b64)).toContain('kept');
  expect(saves[0].session).toBe(SID);
});

test('a save asked while another is on its way settles only once that one is written, so a quit waits for it', async () => {
  const { session, answer } = await paneAwaitingTheDaemonAnswer();
  fake.push('ssh-data', { sessionId: SID, b64: btoa('$ echo kept\r\nkept\r\n') });
  await settle();
  void session.saveScrollback();
  let settled = false;
  const quit = session.saveScrollback().then(() => void (settled = true));
  await settle();
  expect(settled).toBe(false);
  expect(fake.callsOf('scrollback_save')).toHaveLength(0);
  answer(false);
  await quit;
  const saves = fake.callsOf('scrollback_save');
  expect(saves).toHaveLength(1);
  expect(atob(saves[0].b64)).toContain('kept');
});

test('a settings change that says nothing of drawing leaves the terminal alone; one that does redraws it', async () => {
  useStore.setState({ settings: { fontSize: 14 }, themeId: 'dark' });
  fake.on('local_connect', () => SID);
  const session = new TerminalSession(document.createElement('div'), 't', 'p');
  sessions.push(session);
  await settle();
  const redraws: number[] = [];
  const refresh = session.term.refresh.bind(session.term);
  session.term.refresh = (start, end) => (redraws.push(end), refresh(start, end));
  useStore.setState({ settings: { fontSize: 14, snippetSeed: 1, notifyFlash: true } });
  expect(redraws).toHaveLength(0);
  useStore.setState({ settings: { fontSize: 16, snippetSeed: 1, notifyFlash: true } });
  expect(redraws).toHaveLength(1);
  expect(session.term.options.fontSize).toBeGreaterThan(14);
  useStore.setState({ settings: { fontSize: 16, snippetSeed: 1, notifyFlash: true, ligatures: true } });
  expect(redraws).toHaveLength(2);
});

describe('links in a pane', () => {
  interface Link {
    text: string;
    activate(event: MouseEvent, text: string): void;
    hover?(event: MouseEvent, text: string): void;
  }
  /** Every link the terminal's link providers find on the screen's rows, by the text they carry. */
  async function linksOn(session: TerminalSession): Promise<Link[]> {
    const core = (
      session.term as unknown as { _core: { _linkProviderService: { linkProviders: unknown[] } } }
    )._core;
    const providers = core._linkProviderService.linkProviders as Array<{
      provideLinks(y: number, cb: (links: Link[] | undefined) => void): void;
    }>;
    const found: Link[] = [];
    for (let y = 1; y <= session.term.rows; y++)
      for (const p of providers) p.provideLinks(y, (links) => found.push(...(links ?? [])));
    return found;
  }
  const osc8 = (uri: string, text: string) => `\u001b]8;;${uri}\u0007${text}\u001b]8;;\u0007`;

  test.each([
    ['click', false, true],
    ['click', true, true],
    ['ctrl', false, false],
    ['ctrl', true, true],
  ])(
    'with linkClick %s (Ctrl held: %s) plain and OSC 8 web and mail links reach the opener: %s',
    async (linkClick, ctrl, opens) => {
      const opened: string[] = [];
      fake.on('local_connect', () => SID);
      fake.on('plugin:opener|open_url', (a) => void opened.push(a.url));
      useStore.setState({ settings: { linkClick } });
      const session = new TerminalSession(document.createElement('div'), 't', 'p');
      sessions.push(session);
      await settle();
      const browserOpen = vi.spyOn(window, 'open').mockImplementation(() => null);
      const browserConfirm = vi.spyOn(window, 'confirm').mockImplementation(() => true);
      const text =
        'see https://example.com/plain?q=1 now\r\n' +
        `${osc8('https://example.org/target', 'the docs')} and ${osc8('mailto:ann@example.com', 'mail')}\r\n` +
        `${osc8('file:///etc/passwd', 'a file')} ${osc8('javascript:alert(1)', 'js')} ${osc8('corvella-app://x', 'app')}\r\n`;
      await new Promise<void>((done) => session.term.write(text, done));
      const links = await linksOn(session);
      const event = new MouseEvent('click', { ctrlKey: ctrl, clientX: 5, clientY: 6 });
      const tips: Array<string | undefined> = [];
      for (const link of links) {
        session.ui.setState({ linkTip: null });
        link.hover?.(event, link.text);
        tips.push(session.ui.getState().linkTip?.uri);
        link.activate(event, link.text);
      }
      await settle();
      const web = ['https://example.com/plain?q=1', 'https://example.org/target', 'mailto:ann@example.com'];
      expect(tips.filter(Boolean).sort()).toEqual([...web].sort());
      expect(opened.sort()).toEqual(opens ? [...web].sort() : []);
      expect(browserOpen).not.toHaveBeenCalled();
      expect(browserConfirm).not.toHaveBeenCalled();
    },
  );
});

test('copy mode entered in one pane leaves it in the other', async () => {
  const a: Pane = { id: 'pa', kind: 'local', title: 'a', status: 'connecting' };
  const b: Pane = { id: 'pb', kind: 'local', title: 'b', status: 'connecting' };
  const layout = {
    type: 'split',
    id: 's',
    dir: 'row',
    ratio: 0.5,
    a: { type: 'pane', pane: a },
    b: { type: 'pane', pane: b },
  } as const;
  useStore.setState({
    tabs: [{ id: 't', title: 'two', layout, activePaneId: 'pa' } as Tab],
    copyModePane: null,
  });
  fake.on('local_connect', () => SID);
  const [first, second] = ['pa', 'pb'].map(
    (id) => new TerminalSession(document.createElement('div'), 't', id),
  );
  sessions.push(first, second);
  await settle();
  first.enterCopyMode();
  expect([first.ui.getState().copyMode, useStore.getState().copyModePane]).toEqual([true, 'pa']);
  second.enterCopyMode();
  expect([first.ui.getState().copyMode, second.ui.getState().copyMode]).toEqual([false, true]);
  expect(useStore.getState().copyModePane).toBe('pb');
  first.exitCopyMode();
  expect([second.ui.getState().copyMode, useStore.getState().copyModePane]).toEqual([true, 'pb']);
  second.exitCopyMode();
  expect(useStore.getState().copyModePane).toBeNull();
});

describe("a local pane's start folder", () => {
  test('goes to the check and to the shell by its exact bytes, the record carrying no folder of its own', async () => {
    // "/srv/caf\xe9" as the backend handed it over.
    const bytes = btoa('/srv/caf\xe9');
    const tab = useStore.getState().tabs[0];
    const pane: Pane = { ...(tab.layout as { pane: Pane }).pane, launchCwd: '/srv/caf\uFFFD', launchCwdBytes: bytes };
    useStore.setState({ tabs: [{ ...tab, layout: { type: 'pane', pane } }] });
    fake.on('local_connect', () => SID);
    fake.on('paths_exist', () => [true]);
    sessions.push(new TerminalSession(document.createElement('div'), 't', 'p'));
    await settle();
    expect(fake.callsOf('paths_exist')[0]).toMatchObject({ paths: ['/srv/caf\uFFFD'], pathsBytes: [bytes] });
    const [call] = fake.callsOf('local_connect');
    expect(call).toMatchObject({ cwd: '/srv/caf\uFFFD', cwdBytes: bytes });
    expect(call.params).not.toHaveProperty('cwd');
  });
});
