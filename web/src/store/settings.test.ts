import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import type { Settings, Snippet } from '../api/records';
import { installFakeBackend, type FakeBackend } from '../testing/fake_backend';
import { buildLeadSnippet } from './lead_snippet';
import { createMainStore } from '../app/main_store';
import { defaultsMigrationPatch, notifyDefaultsPatch, roundIntegerSettings } from './settings_rules';

// A record whose one-time upgrades are all done, so that a load changes nothing.
const settled: Settings = { snippetSeed: 1, notifyDefaults: 1, defaultsVersion: 1, fontSize: 14 };

function backendWith(settings: Settings, snippets: Snippet[] = []) {
  const fake = installFakeBackend();
  const stored = { settings: { ...settings }, snippets: [...snippets] };
  fake.on('load_config', () => ({
    version: 1,
    settings: { ...stored.settings },
    folders: [],
    servers: [],
    snippets: [...stored.snippets],
    projects: [],
    workspaces: [],
    recipes: [],
  }));
  fake.on('local_default_shell', () => 'bash');
  fake.on('save_settings', ({ settings: s }) => {
    stored.settings = s;
    return null;
  });
  fake.on('save_snippets', ({ snippets: s }) => {
    stored.snippets = s;
    return null;
  });
  return { fake, stored };
}

let fake: FakeBackend;
afterEach(() => {
  fake?.uninstall();
  vi.useRealTimers();
  localStorage.clear();
});

describe('settings rules', () => {
  test.each([
    ['fontSize', 13.6, 14],
    ['uiScale', 104.5, 105],
    ['notifySoundVolume', -0.4, 0],
    ['webhookDelayMin', -0.4, 0],
    ['termPadBottom', -3, -3],
    ['dropUploadMaxMb', 250, 250],
    ['lineHeight', 1.35, 1.35],
    ['fontSize', '13.6', '13.6'],
  ])('%s %j is stored as %j', (key, value, expected) => {
    expect(roundIntegerSettings({ [key]: value })[key]).toBe(expected);
  });

  test.each([
    [
      'an old record is upgraded once',
      { defaultsVersion: 0, useDaemon: false, autoResume: '', autoResumeBypass: false },
      { defaultsVersion: 1, useDaemon: true, autoResume: 'pinned', autoResumeBypass: true },
    ],
    [
      'a chosen resume mode stays',
      { useDaemon: true, autoResume: 'off', autoResumeBypass: true },
      { defaultsVersion: 1 },
    ],
    ['an upgraded record is left alone', { defaultsVersion: 1, useDaemon: false }, null],
  ])('defaults upgrade: %s', (_name, record, expected) => {
    expect(defaultsMigrationPatch(record)).toEqual(expected);
  });

  test.each([
    ['ding', { notifyDefaults: 1, notifyFlash: true, notifySound: '' }],
    ['pop', { notifyDefaults: 1, notifyFlash: true }],
  ])('notification defaults with sound %s', (sound, expected) => {
    expect(notifyDefaultsPatch({ notifyDefaults: 0, notifySound: sound })).toEqual(expected);
    expect(notifyDefaultsPatch({ notifyDefaults: 1, notifySound: sound })).toBeNull();
  });
});

describe('saving settings', () => {
  beforeEach(() => {
    vi.useFakeTimers();
    ({ fake } = backendWith(settled));
  });

  test('a burst of changes is one save of the whole record, 400 ms after the last', async () => {
    const { store } = createMainStore();
    await store.getState().loadConfig();
    store.getState().updateSettings({ fontSize: 15 });
    await vi.advanceTimersByTimeAsync(100);
    store.getState().updateSettings({ lineHeight: 1.2 });
    await vi.advanceTimersByTimeAsync(100);
    store.getState().updateSettings({ fontSize: 16.4 });
    await vi.advanceTimersByTimeAsync(399);
    expect(fake.callsOf('save_settings')).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(fake.callsOf('save_settings')).toEqual([
      { settings: { ...settled, fontSize: 16, lineHeight: 1.2 } },
    ]);
  });

  test('a held drag is saved once, with its last value, when let go, however long it pauses', async () => {
    const { store, runtime } = createMainStore();
    await store.getState().loadConfig();
    store.getState().holdSettingsSave(true);
    for (const size of [15, 16, 17]) {
      store.getState().updateSettings({ fontSize: size });
      await vi.advanceTimersByTimeAsync(5000);
    }
    expect(store.getState().settings?.fontSize).toBe(17);
    expect(fake.callsOf('save_settings')).toHaveLength(0);
    store.getState().holdSettingsSave(false);
    await vi.advanceTimersByTimeAsync(400);
    expect(fake.callsOf('save_settings')).toEqual([{ settings: { ...settled, fontSize: 17 } }]);

    // Held with no change, letting go saves nothing; a close while held still saves.
    store.getState().holdSettingsSave(true);
    store.getState().holdSettingsSave(false);
    await vi.advanceTimersByTimeAsync(1000);
    expect(fake.callsOf('save_settings')).toHaveLength(1);
    store.getState().holdSettingsSave(true);
    store.getState().updateSettings({ fontSize: 18 });
    await runtime.flushSettings();
    expect(fake.callsOf('save_settings').at(-1).settings.fontSize).toBe(18);
    store.getState().holdSettingsSave(false);
  });

  test('a flush writes a waiting save at once, and nothing when none waits', async () => {
    const { store, runtime } = createMainStore();
    await store.getState().loadConfig();
    await runtime.flushSettings();
    expect(fake.callsOf('save_settings')).toHaveLength(0);
    store.getState().updateSettings({ confirmQuit: false });
    await runtime.flushSettings();
    expect(fake.callsOf('save_settings')).toEqual([{ settings: { ...settled, confirmQuit: false } }]);
    await vi.advanceTimersByTimeAsync(1000);
    expect(fake.callsOf('save_settings')).toHaveLength(1);
  });

  test('a load that answers while a save waits keeps the change, which is then saved', async () => {
    const { store } = createMainStore();
    await store.getState().loadConfig();
    store.getState().updateSettings({ fontSize: 20 });
    await store.getState().loadConfig();
    expect(store.getState().settings?.fontSize).toBe(20);
    await vi.advanceTimersByTimeAsync(400);
    expect(fake.callsOf('save_settings').at(-1).settings.fontSize).toBe(20);
  });

  test('a change made before the first load is applied on top of the loaded record', async () => {
    const { store } = createMainStore();
    store.getState().updateSettings({ fontSize: 18 });
    await vi.advanceTimersByTimeAsync(0);
    expect(store.getState().settings).toEqual({ ...settled, fontSize: 18 });
    await vi.advanceTimersByTimeAsync(400);
    expect(fake.callsOf('save_settings')).toEqual([{ settings: { ...settled, fontSize: 18 } }]);
  });

  test('a failed save warns, keeps the record through a later load, and the flush tries again', async () => {
    const { store, runtime } = createMainStore();
    await store.getState().loadConfig();
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    fake.on('save_settings', () => {
      throw 'disk full';
    });
    store.getState().updateSettings({ fontSize: 22 });
    await vi.advanceTimersByTimeAsync(400);
    expect(store.getState().toastVariant).toBe('warn');
    expect(store.getState().toastMsg).toContain('disk full');

    await store.getState().loadConfig();
    expect(store.getState().settings?.fontSize).toBe(22);

    fake.on('save_settings', () => null);
    await runtime.flushSettings();
    expect(fake.callsOf('save_settings').at(-1).settings.fontSize).toBe(22);
    await store.getState().loadConfig();
    expect(store.getState().settings?.fontSize).toBe(14); // saved now: the load's record wins again
    error.mockRestore();
  });

  test('a theme in a change is applied', async () => {
    const { store } = createMainStore();
    await store.getState().loadConfig();
    store.getState().updateSettings({ theme: 'nord' });
    expect(store.getState().themeId).toBe('nord');
    expect(localStorage.getItem('corvella.theme')).toBe('nord');
  });
});

describe('one-time upgrades after a load', () => {
  test('notification defaults are switched on and saved', async () => {
    vi.useFakeTimers();
    ({ fake } = backendWith({ ...settled, notifyDefaults: 0, notifySound: 'ding' }));
    const { store } = createMainStore();
    await store.getState().loadConfig();
    await vi.advanceTimersByTimeAsync(400);
    expect(fake.callsOf('save_settings').at(-1).settings).toMatchObject({
      notifyDefaults: 1,
      notifyFlash: true,
      notifySound: '',
    });
  });

  test('an existing lead snippet is not added again; only the counter is saved', async () => {
    const lead = { ...buildLeadSnippet('ko'), id: 's1' };
    ({ fake } = backendWith({ ...settled, snippetSeed: 0 }, [lead]));
    const { store } = createMainStore();
    await store.getState().loadConfig();
    expect(fake.callsOf('save_snippets')).toHaveLength(0);
    expect(fake.callsOf('save_settings')[0].settings.snippetSeed).toBe(1);
    expect(store.getState().settings?.snippetSeed).toBe(1);
  });

  test('the lead snippet is seeded in the current language and the store reloads', async () => {
    let stored: ReturnType<typeof backendWith>['stored'];
    ({ fake, stored } = backendWith({ ...settled, snippetSeed: 0 }));
    const { store } = createMainStore();
    await store.getState().loadConfig();
    expect(stored.snippets.map((s) => s.name)).toEqual(['리드로 만들기']);
    expect(stored.settings.snippetSeed).toBe(1);
    expect(store.getState().snippets).toHaveLength(1);
  });

  // Every language the window can switch from and to: the unedited lead
  // snippet follows, an edited one keeps the person's words.
  const languages = ['ko', 'en', 'ja', 'zh'] as const;
  test.each(languages.flatMap((from) => languages.map((to) => [from, to] as const)))(
    'a lead snippet seeded in %s speaks %s once the window switches to it',
    async (from, to) => {
      const seeded = { ...buildLeadSnippet(from), id: 's1' };
      const edited = { ...buildLeadSnippet(from), id: 's2', body: `${buildLeadSnippet(from).body}\nmine` };
      let stored: ReturnType<typeof backendWith>['stored'];
      ({ fake, stored } = backendWith(settled, [seeded, edited]));
      const { store } = createMainStore();
      await store.getState().setLocale(from);
      await store.getState().loadConfig();
      await store.getState().setLocale(to);
      const want = buildLeadSnippet(to);
      expect(store.getState().snippets.map((x) => [x.id, x.name])).toEqual([
        ['s1', want.name],
        ['s2', seeded.name],
      ]);
      expect(stored.snippets[0]).toMatchObject({ id: 's1', name: want.name, body: want.body });
      expect(stored.snippets[1].body).toBe(edited.body);
    },
  );

  test('without the snippet command the seed waits for a later load and start-up goes on', async () => {
    ({ fake } = backendWith({ ...settled, snippetSeed: 0 }));
    fake.on('save_snippets', () => {
      throw 'Command save_snippets not found';
    });
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const { store } = createMainStore();
    await expect(store.getState().loadConfig()).resolves.toBeUndefined();
    expect(error).toHaveBeenCalledWith('seedSnippets', 'Command save_snippets not found');
    expect(store.getState().settings?.snippetSeed).toBe(0);
    error.mockRestore();
  });

  test('old workspaces kept in local storage move into the store file once saved', async () => {
    ({ fake } = backendWith(settled));
    const legacy = [
      { name: 'web', tabs: [{ title: 'a', layout: { type: 'pane', kind: 'local', id: 'pane-1' } }] },
    ];
    localStorage.setItem('corvella.workspaces', JSON.stringify(legacy));
    fake.on('save_workspaces', () => {
      throw 'Command save_workspaces not found';
    });
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const { store } = createMainStore();
    await store.getState().loadConfig();
    expect(localStorage.getItem('corvella.workspaces')).not.toBeNull();
    fake.on('save_workspaces', () => null);
    await store.getState().loadConfig();
    expect(localStorage.getItem('corvella.workspaces')).toBeNull();
    expect(
      fake
        .callsOf('save_workspaces')
        .at(-1)
        .workspaces.map((w: { name: string }) => w.name),
    ).toEqual(['web']);
    error.mockRestore();
  });
});
