import { afterEach, beforeAll, beforeEach, describe, expect, test, vi } from 'vitest';
import type { ConversationEntry, Settings } from '../../api/records';
import { loadMessages, translate } from '../../i18n/translate';
import { useStore } from '../../app/main_store';
import type { Pane, Tab } from '../../store/tab_types';
import { installFakeBackend, type FakeBackend } from '../../testing/fake_backend';
import { act, renderHook } from '@testing-library/react';
import {
  buildPaletteActions,
  registerPaletteOpener,
  riskOf,
  snippetHint,
  transcriptName,
  usePaletteOpener,
} from './actions';
import {
  actionEntries,
  conversationEntries,
  describeFindEntry,
  forgetConversationsForTests,
  openFindEntry,
  refreshConversations,
  settingEntries,
  tabEntries,
  type SourcedConversation,
} from './find_sources';
import { indexEntries, searchEntries } from './ranking';
import { registerPaneView, type PaneViewHandle } from '../terminal/pane_registry';

const t = (key: string, params?: Record<string, string | number>) => translate('en', key, params);

const pane = (id: string, extra: Partial<Pane> = {}): Pane => ({
  id,
  kind: 'local',
  title: '',
  status: 'connected',
  sessionId: `s-${id}`,
  ...extra,
});
const tab = (id: string, title: string, p: Pane = pane(`${id}-p`)): Tab => ({
  id,
  title,
  layout: { type: 'pane', pane: p },
  activePaneId: p.id,
});

let fake: FakeBackend;
beforeAll(() => loadMessages('en'));
beforeEach(() => {
  fake = installFakeBackend();
  forgetConversationsForTests();
});
afterEach(() => {
  fake.uninstall();
  useStore.setState({ tabs: [], activeTabId: null, settings: null, snippets: [], servers: [] });
});

const ids = () => buildPaletteActions(t).map((a) => a.id);
const action = (id: string) => buildPaletteActions(t).find((a) => a.id === id);

describe('actions', () => {
  test('administrator shells can be switched off, out of the list and the search', () => {
    useStore.setState({ settings: { allowAdminPanes: false } as Settings });
    expect(ids()).not.toContain('new-local-admin');
    const hits = searchEntries(indexEntries(actionEntries(buildPaletteActions(t))), 'administrator');
    expect(hits.map((h) => h.entry.id)).not.toContain('cmd:new-local-admin');
    useStore.setState({ settings: {} as Settings });
    expect(ids()).toContain('new-local-admin');
  });

  test.each([
    ['default', undefined, 'Ctrl+W'],
    ['unbound', '', undefined],
    ['rebound', 'ctrl+alt+q', 'Ctrl+Alt+Q'],
  ])('close tab hint when %s', (_name, bind, hint) => {
    useStore.setState({ settings: { keybinds: bind === undefined ? {} : { closeTab: bind } } as Settings });
    expect(action('close-tab')?.hint).toBe(hint);
  });

  test('the copy mode row puts the terminal of the active pane in copy mode', () => {
    useStore.setState({ tabs: [tab('x', 'shell')], activeTabId: 'x' });
    const entered: string[] = [];
    const view = (paneId: string) =>
      ({ paneId, enterCopyMode: () => entered.push(paneId) }) as unknown as PaneViewHandle;
    const offs = [registerPaneView(view('x-p')), registerPaneView(view('other'))];
    action('copy-mode')?.run();
    offs.forEach((off) => off());
    expect(entered).toEqual(['x-p']);
  });

  test('tab moves show the page keys by default', () => {
    expect([action('next-tab')?.hint, action('prev-tab')?.hint]).toEqual(['Ctrl+PgDn', 'Ctrl+PgUp']);
  });

  test('a feature that is not in the page has no row until it registers one', () => {
    expect(ids()).not.toContain('assistant');
    const run = vi.fn();
    const off = registerPaletteOpener('assistant', run);
    action('assistant')?.run();
    expect(run).toHaveBeenCalledOnce();
    off();
    expect(ids()).not.toContain('assistant');
  });

  test('a view that offers a feature shows it once the feature registers, and drops it when it leaves', () => {
    const view = renderHook(() => usePaletteOpener('peer-invite'));
    expect(view.result.current).toBeUndefined();
    let off = () => {};
    act(() => {
      off = registerPaletteOpener('peer-invite', () => {});
    });
    expect(view.result.current).toBeTypeOf('function');
    act(() => off());
    expect(view.result.current).toBeUndefined();
    view.unmount();
  });

  test('setup rows name the saved server, this PC, or are left out for an unsaved server', () => {
    const off = registerPaletteOpener('server-setup', () => {});
    const show = (p: Pane) => {
      useStore.setState({ tabs: [tab('a', 'x', p)], activeTabId: 'a' });
      return action('server-setup')?.label;
    };
    useStore.setState({ servers: [{ id: 'srv', name: 'box', host: 'h' }] });
    expect(show(pane('l'))).toBe(t('setup.palette', { name: t('setup.thisPc') }));
    expect(show(pane('r', { kind: 'ssh', serverId: 'srv' }))).toBe(t('setup.palette', { name: 'box' }));
    expect(show(pane('r', { kind: 'ssh', host: 'adhoc' }))).toBeUndefined();
    off();
  });

  test('project and server rows follow every change they show, and are kept while nothing changed', () => {
    const tr = (locale: string) => (key: string, params?: Record<string, string | number>) =>
      translate(locale, key, params);
    const rows = (locale = 'en') =>
      buildPaletteActions(tr(locale)).filter((a) => /^(proj-(open|close|edit|del)|srv)-/.test(a.id));
    const shown = (locale = 'en') => rows(locale).map((a) => [a.id, a.label, a.hint ?? '', a.risk ?? '']);
    useStore.setState({
      workspaces: [{ id: 'w1', name: 'Alpha', tabs: [{}, {}] }] as never,
      servers: [{ id: 's1', name: 'box', host: 'h', user: 'me' }],
    });
    const first = rows();
    expect(shown()).toEqual([
      ['proj-open-w1', t('proj.open', { name: 'Alpha' }), t('proj.sub', { n: 2 }), ''],
      ['proj-del-w1', t('proj.delete', { name: 'Alpha' }), '', 'delete'],
      ['srv-s1', t('palette.connect', { name: 'box' }), 'me@h', ''],
    ]);
    // A change elsewhere (another tab, a feature joining) keeps the same rows.
    useStore.setState({ tabs: [tab('x', 'other')], activeTabId: 'x' });
    const offOther = registerPaletteOpener('chief', () => {});
    expect(rows().every((row, i) => row === first[i])).toBe(true);
    offOther();

    const edit = vi.fn();
    const offEdit = registerPaletteOpener('proj-edit-', (_s, id) => edit(id));
    useStore.setState({ tabs: [tab('x', 'other'), { ...tab('y', 'in project'), workspaceId: 'w1' }] });
    expect(shown()).toEqual([
      ['proj-open-w1', t('proj.open', { name: 'Alpha' }), t('proj.isOpen', { n: 1 }), ''],
      ['proj-close-w1', t('proj.close', { name: 'Alpha' }), '', 'risky'],
      ['proj-edit-w1', t('proj.rename', { name: 'Alpha' }), '', ''],
      ['proj-del-w1', t('proj.delete', { name: 'Alpha' }), '', 'delete'],
      ['srv-s1', t('palette.connect', { name: 'box' }), 'me@h', ''],
    ]);
    rows()
      .find((a) => a.id === 'proj-edit-w1')
      ?.run();
    expect(edit).toHaveBeenCalledWith('w1');
    offEdit();

    useStore.setState({
      workspaces: [{ id: 'w2', name: 'Beta', tabs: [] }] as never,
      servers: [{ id: 's2', name: '', host: 'other', user: 'u' }],
    });
    expect(shown().map(([id, label]) => [id, label])).toEqual([
      ['proj-open-w2', t('proj.open', { name: 'Beta' })],
      ['proj-del-w2', t('proj.delete', { name: 'Beta' })],
      ['srv-s2', t('palette.connect', { name: 'other' })],
    ]);
    expect(shown('ko').map(([, label]) => label)).toEqual([
      translate('ko', 'proj.open', { name: 'Beta' }),
      translate('ko', 'proj.delete', { name: 'Beta' }),
      translate('ko', 'palette.connect', { name: 'other' }),
    ]);
    useStore.setState({ workspaces: [] });
  });

  test('snippets and servers become rows of their own kinds', () => {
    useStore.setState({
      snippets: [
        { id: 'a', name: 'Long', body: 'x'.repeat(41) },
        { id: 'b', name: 'Coord', body: 'y', coordOnly: true },
      ],
      servers: [{ id: 's1', name: '', host: 'example.org', user: 'me' }],
    });
    const entries = actionEntries(buildPaletteActions(t));
    const snip = entries.find((e) => e.id === 'cmd:snip-a');
    expect(snip).toMatchObject({ kind: 'snippet', hint: `${'x'.repeat(40)}…` });
    expect(entries.some((e) => e.id === 'cmd:snip-b')).toBe(false);
    expect(entries.find((e) => e.id === 'cmd:srv-s1')).toMatchObject({
      kind: 'server',
      label: 'Connect: example.org',
      hint: 'me@example.org',
    });
    expect(snippetHint('x'.repeat(40))).toBe('x'.repeat(40));
  });

  test.each([
    ['proj-del-1', 'delete'],
    ['recipe-del-x', 'delete'],
    ['proj-close-1', 'risky'],
    ['snip-9', 'risky'],
    ['close-tab', 'risky'],
    ['install-bridge', 'risky'],
    ['close-tabs', undefined],
    ['proj-open-1', undefined],
  ])('risk of %s', (id, risk) => {
    expect(riskOf(id)).toBe(risk);
  });

  test('a transcript name keeps no character a file system refuses', () => {
    expect(transcriptName('a/b\\c:d*e?f"g<h>i|j', new Date('2026-03-04T23:59:00Z'))).toBe(
      'corvella-a_b_c_d_e_f_g_h_i_j-2026-03-04.txt',
    );
  });
});

describe('entries', () => {
  test('tabs: "#n" for an unnamed tab; hint from server and folder', () => {
    useStore.setState({ servers: [{ id: 'srv', name: 'box', host: 'h' }] });
    const list = tabEntries(
      [
        tab('a', 'one', pane('p1', { cwd: '/home/me/web/' })),
        tab('b', 'two', pane('p2', { kind: 'ssh', serverId: 'srv', launchCwd: 'C:\\work\\api' })),
        tab('c', ''),
      ],
      useStore.getState().servers,
    );
    expect(list.map((e) => [e.label, e.hint])).toEqual([
      ['one', 'web'],
      ['two', 'box · api'],
      ['#3', undefined],
    ]);
  });

  test('a conversation title becomes one line of at most 120 characters', () => {
    const c = (title: string): SourcedConversation => ({
      sessionId: 'abc123',
      agent: 'claude',
      title,
      cwd: '/w/site',
      mtimeMs: 0,
      path: '',
      sourceId: 'local',
      sourceName: '',
    });
    const [multi, long] = conversationEntries([c('fix\n  the\tbug'), c('z'.repeat(200))]);
    expect(multi.label).toBe('fix the bug');
    expect(multi.hint).toBe('site');
    expect(multi.extra).toBe('claude /w/site');
    expect(long.label).toHaveLength(120);
  });

  test('settings: a section and its items, hints folded in, untranslated keys skipped', () => {
    const list = settingEntries(t, {
      sections: ['terminal'],
      hints: { terminal: 'cursor 커서' },
      items: { terminal: ['settings.scrollback', 'settings.scrollbackHint', 'settings.noSuchKey'] },
    });
    expect(list.map((e) => e.id)).toEqual(['set:terminal', 'set:terminal:settings.scrollback']);
    expect(list[0]).toMatchObject({
      label: t('settings.terminal'),
      hint: t('settings.title'),
      extra: 'cursor 커서',
    });
    expect(list[1].extra).toBe(t('settings.scrollbackHint'));
    expect(list[1].label.endsWith(':')).toBe(false);
  });
});

describe('opening and describing', () => {
  test('a closed tab can no longer be opened; a live one becomes active', () => {
    useStore.setState({ tabs: [tab('a', 'one'), tab('b', 'two')], activeTabId: 'a' });
    const [, second] = tabEntries(useStore.getState().tabs, []);
    expect(openFindEntry(second)).toBe(true);
    expect(useStore.getState().activeTabId).toBe('b');
    useStore.setState({ tabs: [tab('a', 'one')], activeTabId: 'a' });
    expect(openFindEntry(second)).toBe(false);
  });

  test.each([
    ['an id that could carry shell text', 'abc; rm -rf ~', 'local', false],
    ['a server that is gone', 'abcdef12', 'gone-server', false],
  ])('a conversation is not resumed: %s', (_name, sessionId, sourceId, opened) => {
    const [entry] = conversationEntries([
      { sessionId, agent: 'claude', title: 't', cwd: '', mtimeMs: 1, path: '', sourceId, sourceName: '' },
    ]);
    expect(openFindEntry(entry)).toBe(opened);
    expect(useStore.getState().tabs).toHaveLength(0);
  });

  test('a local conversation resumes in a new tab at its folder, the flags of a known pane kept', () => {
    useStore.setState({
      tabs: [
        tab(
          'a',
          'one',
          pane('p', { agentSession: { sessionId: 'abcdef12', at: 1, agent: 'codex', flags: '--full-auto' } }),
        ),
      ],
    });
    const [entry] = conversationEntries([
      {
        sessionId: 'abcdef12',
        agent: 'codex',
        title: 't',
        cwd: '/w/api',
        mtimeMs: 1,
        path: '',
        sourceId: 'local',
        sourceName: '',
      },
    ]);
    expect(openFindEntry(entry)).toBe(true);
    const opened = useStore.getState().tabs[1];
    const p = opened.layout.type === 'pane' ? opened.layout.pane : null;
    expect([opened.title, p?.launchCwd, p?.launchStartup]).toEqual([
      'api',
      '/w/api',
      'codex --full-auto resume abcdef12',
    ]);
  });

  test('the assistant lines', () => {
    const [tabEntry] = tabEntries([tab('t1', 'web', pane('p', { cwd: '/x/site' }))], []);
    expect(describeFindEntry(tabEntry)).toBe('tab t1 "web" · site → focus_tab');
    const close = actionEntries(buildPaletteActions(t)).find((e) => e.id === 'cmd:close-tab')!;
    expect(describeFindEntry(close)).toBe('command "Close tab" · Ctrl+W → run_command close-tab (risky)');
    const [chat] = conversationEntries([
      {
        sessionId: 'abcdef12',
        agent: 'codex',
        title: 'go',
        cwd: '',
        mtimeMs: 0,
        path: '',
        sourceId: 'srv',
        sourceName: 'box',
      },
    ]);
    expect(describeFindEntry(chat)).toBe(
      'conversation codex:abcdef12 "go" · box → resume_conversation (server srv)',
    );
    const [section] = settingEntries(t, { sections: ['about'], hints: {}, items: {} });
    expect(describeFindEntry(section)).toBe(
      `setting "${t('settings.about')}" · ${t('settings.title')} → open_ui settings section=about (get_settings / set_settings to change it)`,
    );
  });
});

describe('conversation cache', () => {
  const entry = (sessionId: string, mtimeMs: number): ConversationEntry => ({
    sessionId,
    agent: 'claude',
    title: sessionId,
    cwd: '',
    mtimeMs,
    path: '',
  });

  test('fetched once a minute, newest first, an old list kept when a fetch fails', async () => {
    let answer: () => ConversationEntry[] = () => [entry('older1', 1), entry('newer1', 5)];
    fake.on('claude_sessions_local', () => answer());
    let clock = 1_000_000;
    const now = () => clock;
    expect((await refreshConversations(false, useStore, now)).map((c) => c.sessionId)).toEqual([
      'newer1',
      'older1',
    ]);
    answer = () => [entry('third1', 9)];
    await refreshConversations(false, useStore, now);
    expect(fake.callsOf('claude_sessions_local')).toHaveLength(1);
    clock += 60_001;
    answer = () => {
      throw new Error('disk gone');
    };
    const kept = await refreshConversations(false, useStore, now);
    expect(kept.map((c) => c.sessionId)).toEqual(['newer1', 'older1']);
    answer = () => [entry('third1', 9)];
    expect((await refreshConversations(true, useStore, now)).map((c) => c.sessionId)).toEqual(['third1']);
  });
});
