import { afterEach, beforeEach, describe, expect, test } from 'vitest';
import { createMainStore } from '../../app/main_store';
import { followOpenCwd } from '../../shell/open_cwd';
import { installFakeBackend, type FakeBackend } from '../../testing/fake_backend';
import { panesOf, type Pane, type Tab } from '../../store/tab_types';
import { resetIdsForTests } from './ids';
import { tabSnapshot } from './snapshot';
import { paneFolderOf } from './pane_folder';
import { exactOf, type Exact } from '../../api/exact';

const settle = async () => {
  for (let i = 0; i < 10; i++) await new Promise((r) => setTimeout(r, 0));
};

let fake: FakeBackend;
beforeEach(() => {
  fake = installFakeBackend();
  resetIdsForTests();
  localStorage.clear();
});
afterEach(() => fake.uninstall());

// Folder names that are not UTF-8, one of each kind, under a home folder.
const KINDS: Array<[string, number[]]> = [
  ['Latin-1', [0x63, 0x61, 0x66, 0xe9]],
  ['0xFF and 0xFE', [0x62, 0x61, 0x64, 0xff, 0x6e, 0xfe]],
  ['a lone continuation byte', [0x61, 0x80, 0x62]],
  ['an overlong form', [0x6f, 0xc0, 0xaf]],
  ['an encoded surrogate', [0x73, 0xed, 0xa0, 0x80]],
  ['a cut sequence', [0x63, 0x75, 0x74, 0xe2, 0x82]],
];

const base64 = (bytes: Uint8Array) => btoa(String.fromCharCode(...bytes));

/** The folder as the backend writes it to the page: the text with U+FFFD, the bytes beside it. */
function handed(name: number[]): { cwd: string; cwdBytes: string } {
  const bytes = new Uint8Array([...new TextEncoder().encode('/home/u/'), ...name]);
  return { cwd: new TextDecoder().decode(bytes), cwdBytes: base64(bytes) };
}

const onlyPanes = (tabs: readonly Tab[]) => tabs.flatMap((t) => panesOf(t.layout));
const folderOf = (pane: Pane): Exact => exactOf(pane, 'launchCwd');

describe.each(KINDS)('a folder whose name holds %s', (_kind, name) => {
  const given = handed(name);
  const exact: Exact = { text: given.cwd, bytes: given.cwdBytes };

  test('the hand-over opens a tab whose pane keeps the exact bytes', async () => {
    const { store } = createMainStore();
    const stop = followOpenCwd(store);
    await settle();
    fake.push('open-cwd', { ...given, agent: null });
    await settle();
    stop();
    const [pane] = onlyPanes(store.getState().tabs);
    expect(pane).toMatchObject({ kind: 'local', launchCwd: given.cwd, launchCwdBytes: given.cwdBytes });
    expect(given.cwd).toContain('\uFFFD');
  });

  // The shell's own report reaches the page through the terminal's text:
  // U+FFFD where the bytes were, or nothing (the terminal's decoder drops
  // them), and no bytes.
  test.each([
    ['the shown text', given.cwd],
    ['the text with the bytes dropped', given.cwd.replace(/\uFFFD/g, '')],
  ])('a split and a duplicate open in the same bytes, also after the shell reported %s', (_, report) => {
    const { store } = createMainStore();
    const tabId = store.getState().openLocalTabInFolder(exact);
    const first = onlyPanes(store.getState().tabs)[0];
    store.getState().setPane(tabId, first.id, { cwd: report });
    store.getState().splitActive('row');
    const dupId = store.getState().duplicateTab(tabId) as string;
    const dup = onlyPanes(store.getState().tabs.filter((t) => t.id === dupId))[0];
    const [, split] = onlyPanes(store.getState().tabs.filter((t) => t.id === tabId));
    for (const pane of [split, dup]) expect(folderOf(pane)).toEqual(exact);
  });

  test('a session taken back from the daemon opens, splits and duplicates in its bytes', async () => {
    const { store } = createMainStore();
    fake.on('daemon_sessions', () => [{ id: 'd-1', ageSecs: 5, attached: false, ...given }]);
    await store.getState().findOrphanSessions();
    store.getState().adoptDaemonSession(store.getState().orphanSessions[0]);
    const tabId = store.getState().tabs[0].id;
    const adopted = onlyPanes(store.getState().tabs)[0];
    expect(adopted.daemonSessionId).toBe('d-1');
    store.getState().setPane(tabId, adopted.id, { cwd: given.cwd });
    store.getState().splitActive('row');
    const dupId = store.getState().duplicateTab(tabId) as string;
    const dup = onlyPanes(store.getState().tabs.filter((t) => t.id === dupId))[0];
    const [, split] = onlyPanes(store.getState().tabs.filter((t) => t.id === tabId));
    for (const pane of [adopted, split, dup]) expect(folderOf(pane)).toEqual(exact);
  });

  test('the saved layout and the closed-tab history keep the bytes beside the text', async () => {
    const { store } = createMainStore();
    store.setState({ settings: { startupMode: 'restore' }, localShellName: 'bash' });
    const tabId = store.getState().openLocalTabInFolder(exact);
    const saved = tabSnapshot(store.getState().tabs[0]);
    expect(saved.layout).toMatchObject({ cwd: given.cwd, cwdBytes: given.cwdBytes });

    store.getState().closeTab(tabId);
    await store.getState().reopenClosedTab();
    expect(folderOf(onlyPanes(store.getState().tabs)[0])).toEqual(exact);

    localStorage.setItem('corvella.tabs', JSON.stringify([saved]));
    const { store: next } = createMainStore();
    next.setState({ settings: { startupMode: 'restore' }, localShellName: 'bash' });
    await next.getState().restoreTabs();
    expect(folderOf(onlyPanes(next.getState().tabs)[0])).toEqual(exact);
  });
});

test('a layout saved with the folder as text alone still opens in that folder', async () => {
  const saved = [
    { title: 'old', layout: { type: 'pane', id: 'pane-1', kind: 'local', cwd: '/srv/caf\u00e9', pin: '' } },
  ];
  localStorage.setItem('corvella.tabs', JSON.stringify(saved));
  const { store } = createMainStore();
  store.setState({ settings: { startupMode: 'restore' }, localShellName: 'bash' });
  await store.getState().restoreTabs();
  const [pane] = onlyPanes(store.getState().tabs);
  expect(pane.launchCwd).toBe('/srv/caf\u00e9');
  expect(pane.launchCwdBytes).toBeUndefined();
  expect(tabSnapshot(store.getState().tabs[0]).layout).not.toHaveProperty('cwdBytes');
});

test("a pane's live folder counts when the shell moved to a folder it could name", () => {
  const start = handed(KINDS[0][1]);
  const pane: Pane = {
    id: 'p',
    kind: 'local',
    title: 'x',
    status: 'connected',
    launchCwd: start.cwd,
    launchCwdBytes: start.cwdBytes,
    cwd: '/srv/elsewhere',
  };
  expect(paneFolderOf(pane)).toBe('/srv/elsewhere');
});
