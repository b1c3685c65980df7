import { act, cleanup, fireEvent, render } from '@testing-library/react';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterEach, beforeAll, beforeEach, describe, expect, test, vi } from 'vitest';
import type { Settings } from '../../api/records';
import { loadMessages } from '../../i18n/translate';
import { useStore } from '../../app/main_store';
import { resetSettingsRecord } from '../../store/settings_rules';
import { installFakeBackend, type FakeBackend } from '../../testing/fake_backend';
import type { SectionId } from './sections';
import SettingsPanel from './settings_panel';

// Every switch is reachable: the keys that disable others are on.
const BASE: Settings = {
  ...resetSettingsRecord('midnight'),
  useDaemon: true,
  autoResume: 'pinned',
  rightClick: 'menu',
  gatewayEnabled: true,
  webhookUrl: 'https://example.test/hook',
  snippetSeed: 1,
  notifyDefaults: 1,
  defaultsVersion: 1,
};

// Rendering a section is quick, but a loaded machine may stall any step.
vi.setConfig({ testTimeout: 60_000 });
const WAIT = { timeout: 60_000 };

beforeAll(() => loadMessages('en'));

let fake: FakeBackend;
let writes: Settings[];

beforeEach(() => {
  fake = installFakeBackend({
    commands: {
      load_config: () => ({
        version: 1,
        settings: BASE,
        folders: [],
        servers: [],
        snippets: [],
        projects: [],
        workspaces: [],
        recipes: [],
      }),
      local_default_shell: () => '/bin/bash',
      daemon_sessions: () => [],
    },
  });
  writes = [];
  useStore.setState({
    settings: { ...BASE },
    settingsOpen: true,
    settingsSection: null,
    settingsFind: null,
    locale: 'en',
    toastMsg: null,
    updateSettings: (patch: Settings) => {
      writes.push(patch);
      useStore.setState((s) => ({ settings: { ...s.settings, ...patch } }));
    },
  });
});

afterEach(() => {
  cleanup();
  fake.uninstall();
  document.querySelectorAll('.confirm-overlay').forEach((el) => el.remove());
  useStore.setState({ settingsOpen: false, snippets: [] });
});

async function openAt(section: SectionId, record: Settings = BASE) {
  useStore.setState({ settings: { ...record } });
  const view = render(<SettingsPanel />);
  await act(async () => {
    fireEvent.click(view.container.querySelector(`[data-section="${section}"]`) as Element);
  });
  return view;
}

const control = (key: string) => document.querySelector(`[data-key="${key}"]`) as HTMLInputElement;

type Mode = 'true' | 'unlessFalse' | 'stored';

// One row per switch: its section, key, how it reads its key, and a patch
// under which it cannot be changed.
const SWITCHES: Array<[SectionId, string, Mode, Settings | null]> = [
  ['appearance', 'ligatures', 'true', null],
  ['appearance', 'customTitlebar', 'unlessFalse', null],
  ['appearance', 'verticalTabs', 'true', null],
  ['appearance', 'githubPrChip', 'unlessFalse', null],
  ['appearance', 'showQuickBar', 'unlessFalse', null],
  ['terminal', 'cursorBlink', 'stored', null],
  ['terminal', 'copyOnSelect', 'stored', { rightClick: 'smart' }],
  ['terminal', 'pasteWarnMultiline', 'unlessFalse', null],
  ['terminal', 'pasteUpload', 'stored', null],
  ['terminal', 'dropAnyFile', 'unlessFalse', null],
  ['terminal', 'allowAdminPanes', 'unlessFalse', null],
  ['terminal', 'persistScrollback', 'unlessFalse', null],
  ['terminal', 'bellSound', 'true', null],
  ['terminal', 'visualBell', 'stored', null],
  ['agents', 'agentDetect', 'stored', null],
  ['agents', 'setupCheckAuto', 'unlessFalse', null],
  ['agents', 'remoteUsage', 'stored', null],
  ['assistant', 'assistantEnabled', 'unlessFalse', null],
  ['notifications', 'notifyEnabled', 'stored', { agentDetect: false }],
  ['notifications', 'notifyAgentsOnly', 'stored', { notifyEnabled: false }],
  ['notifications', 'attnRing', 'unlessFalse', null],
  ['notifications', 'briefing', 'unlessFalse', null],
  ['notifications', 'quietHours', 'true', { notifyEnabled: false }],
  ['notifications', 'notifyFlash', 'unlessFalse', { notifyEnabled: false }],
  ['coordination', 'coordEnabled', 'true', null],
  ['coordination', 'coordApprove', 'unlessFalse', { coordEnabled: false }],
  ['coordination', 'coordAutoApprove', 'true', { coordApprove: false }],
  ['coordination', 'gatewayEnabled', 'true', null],
  ['coordination', 'gatewayNoAsk', 'true', { gatewayEnabled: false }],
  ['coordination', 'helperRowAllTabs', 'true', { coordEnabled: false }],
  ['coordination', 'collectLinkedHelpers', 'unlessFalse', null],
  ['coordination', 'checkpoints', 'true', null],
  ['connection', 'autoReconnect', 'stored', null],
  ['connection', 'sshShellIntegration', 'true', null],
  ['startup', 'autoResumeBypass', 'true', { autoResume: '' }],
  ['startup', 'confirmQuit', 'unlessFalse', null],
  ['startup', 'closeToTray', 'unlessFalse', null],
  ['snippets', 'automations', 'unlessFalse', null],
  ['labs', 'quickApprove', 'stored', { agentDetect: false }],
  ['about', 'updateCheckOnStart', 'unlessFalse', null],
];

describe('switches', () => {
  test.each(SWITCHES)('%s %s (%s)', async (section, key, mode, disabling) => {
    const absent = { ...BASE };
    delete absent[key];
    await openAt(section, absent);
    expect(control(key).checked, 'absent').toBe(mode === 'unlessFalse');
    expect(control(key).disabled).toBe(false);

    for (const value of [true, false]) {
      act(() => useStore.setState({ settings: { ...BASE, [key]: value } }));
      expect(control(key).checked, String(value)).toBe(value);
    }
    if (mode !== 'stored') {
      // A value that is not a boolean: only "on unless false" shows it on.
      act(() => useStore.setState({ settings: { ...BASE, [key]: 1 } }));
      expect(control(key).checked, 'non-boolean').toBe(mode === 'unlessFalse');
    }

    act(() => useStore.setState({ settings: { ...BASE, [key]: false } }));
    writes = [];
    fireEvent.click(control(key));
    expect(writes).toEqual([{ [key]: true }]);

    if (disabling) {
      act(() => useStore.setState({ settings: { ...BASE, ...disabling } }));
      expect(control(key).disabled, 'disabled').toBe(true);
    }
  });

  test('copy on select shows on while right-click is smart, whatever it holds', async () => {
    await openAt('terminal', { ...BASE, rightClick: 'smart', copyOnSelect: false });
    expect(control('copyOnSelect').checked).toBe(true);
    act(() => useStore.setState({ settings: { ...BASE, rightClick: 'menu', copyOnSelect: false } }));
    expect(control('copyOnSelect').checked).toBe(false);
  });

  test.each([
    ['sage', {}, { themeFollowOs: true, themeLight: 'sage', themeDark: 'midnight' }],
    ['nord', {}, { themeFollowOs: true, themeLight: 'paper', themeDark: 'nord' }],
    [
      'nord',
      { themeLight: 'daylight', themeDark: 'gruvbox' },
      { themeFollowOs: true, themeLight: 'daylight', themeDark: 'gruvbox' },
    ],
  ])('following the system from %s with %j writes %j', async (theme, slots, patch) => {
    useStore.setState({ themeId: theme });
    const record = { ...BASE, ...slots };
    delete record.themeLight;
    delete record.themeDark;
    await openAt('appearance', { ...record, ...slots });
    fireEvent.click(control('themeFollowOs'));
    expect(writes).toEqual([patch]);
  });
});

describe('selects', () => {
  test.each([
    ['appearance', 'fontWeight', '500', { fontWeight: 500 }],
    ['appearance', 'tabGrouping', 'host', { tabGrouping: 'host' }],
    ['terminal', 'cursorStyle', 'block', { cursorStyle: 'block' }],
    ['terminal', 'rightClick', 'menu', { rightClick: 'menu' }],
    ['terminal', 'linkClick', 'ctrl', { linkClick: 'ctrl' }],
    ['terminal', 'paneToolbar', 'never', { paneToolbar: 'never' }],
    ['assistant', 'assistantConfirm', 'never', { assistantConfirm: 'never' }],
    ['notifications', 'notifySound', 'pop', { notifySound: 'pop' }],
    ['notifications', 'webhookFormat', 'text', { webhookFormat: 'text' }],
    ['startup', 'startupMode', 'none', { startupMode: 'none', restoreSessions: false }],
    ['startup', 'startupMode', 'restore', { startupMode: 'restore', restoreSessions: true }],
    ['startup', 'autoResume', 'off', { autoResume: 'off' }],
    ['about', 'usageStats', 'on', { usageStats: 'on' }],
  ] as const)('%s %s choosing %s writes %j', async (section, key, value, patch) => {
    await openAt(section);
    fireEvent.change(control(key), { target: { value } });
    expect(writes).toEqual([patch]);
  });

  test.each([
    ['appearance', 'fontWeight', '400'],
    ['appearance', 'fontWeightBold', '700'],
    ['appearance', 'tabGrouping', ''],
    ['terminal', 'linkClick', 'click'],
    ['terminal', 'paneToolbar', 'auto'],
    ['notifications', 'webhookFormat', 'json'],
    ['assistant', 'assistantConfirm', 'risky'],
  ] as const)('%s %s shows %j while absent', async (section, key, shown) => {
    const record = { ...BASE };
    delete record[key];
    await openAt(section, record);
    expect(control(key).value).toBe(shown);
  });

  test.each([
    ['webhookFormat', 'select'],
    ['webhookDelayMin', 'number'],
    ['webhookRepeatMin', 'number'],
  ])('%s cannot be changed while the webhook address is blank', async (key) => {
    await openAt('notifications', { ...BASE, webhookUrl: '   ' });
    expect(control(key).disabled).toBe(true);
  });

  test('an unanswered statistics question shows "Not chosen yet", which cannot be chosen', async () => {
    await openAt('about', { ...BASE, usageStats: 'ask' });
    const first = control('usageStats').querySelector('option') as HTMLOptionElement;
    expect([control('usageStats').value, first.textContent, first.disabled]).toEqual([
      '',
      'Not chosen yet',
      true,
    ]);
  });

  test('a summon hotkey is written and registered', async () => {
    fake.on('set_global_hotkey', () => {
      throw 'taken by another program';
    });
    await openAt('shortcuts');
    await act(async () => {
      fireEvent.change(control('globalHotkey'), { target: { value: 'F9' } });
    });
    expect(writes).toEqual([{ globalHotkey: 'F9' }]);
    expect(fake.callsOf('set_global_hotkey')).toEqual([{ accel: 'F9' }]);
    expect(useStore.getState()).toMatchObject({ toastMsg: 'taken by another program', toastVariant: 'warn' });
  });

  test('the shell choices are the login shell, the shells found and a stored other one', async () => {
    fake.on('paths_exist', ({ paths }: { paths: string[] }) =>
      paths.map((p) => p === '/bin/bash' || p === '/usr/bin/fish'),
    );
    await openAt('terminal', { ...BASE, defaultShell: '/opt/bin/nu' });
    await act(async () => {});
    const options = [...control('defaultShell').querySelectorAll('option')].map((o) => o.value);
    expect(options).toEqual(['', '/bin/bash', '/usr/bin/fish', '/opt/bin/nu']);
  });
});

describe('number fields', () => {
  const type = (key: string, text: string) => fireEvent.change(control(key), { target: { value: text } });

  // A character at a time, as a user types: "100" passes "1" and "10" first.
  const typeKeys = (key: string, text: string) => {
    for (let i = 1; i <= text.length; i++) type(key, text.slice(0, i));
  };

  test.each([
    ['100', 'blur', []],
    ['0', 'blur', []],
    ['7.6', 'blur', [{ briefingAwayHours: 8 }]],
    ['100', 'Enter', []],
    ['24', 'Enter', [{ briefingAwayHours: 24 }]],
  ] as const)('away hours typed %j, then %s, write %j', async (text, leave, patches) => {
    await openAt('notifications', { ...BASE, briefingAwayHours: 8 });
    typeKeys('briefingAwayHours', text);
    expect(writes).toEqual([]);
    if (leave === 'Enter') fireEvent.keyDown(control('briefingAwayHours'), { key: 'Enter' });
    fireEvent.blur(control('briefingAwayHours'));
    expect(writes).toEqual(patches);
  });

  test.each([
    ['notifications', 'webhookDelayMin', '-3', [{ webhookDelayMin: 0 }]],
    ['notifications', 'webhookRepeatMin', 'x', [{ webhookRepeatMin: 0 }]],
    ['notifications', 'webhookRepeatMin', '150', [{ webhookRepeatMin: 150 }]],
    ['agents', 'budgetUsd', '12.5', [{ budgetUsd: 12.5 }]],
    ['agents', 'budgetUsd', '-1', [{ budgetUsd: 0 }]],
  ] as const)('%s %s typed %j writes %j', async (section, key, text, patches) => {
    await openAt(section);
    type(key, text);
    expect(writes).toEqual(patches);
  });

  test('a refused away-hours entry gives way to the stored value when the field is left', async () => {
    await openAt('notifications', { ...BASE, briefingAwayHours: 8 });
    type('briefingAwayHours', '100');
    fireEvent.blur(control('briefingAwayHours'));
    expect(control('briefingAwayHours').value).toBe('8');
  });

  test('away hours are hidden while the briefing is off', async () => {
    await openAt('notifications', { ...BASE, briefing: false });
    expect(control('briefingAwayHours')).toBeNull();
  });

  test('a gateway port out of range is put back; an allowed one is written once', async () => {
    await openAt('coordination', { ...BASE, gatewayPort: 9625 });
    type('gatewayPort', '80');
    fireEvent.blur(control('gatewayPort'));
    expect([writes, control('gatewayPort').value]).toEqual([[], '9625']);
    type('gatewayPort', '9700');
    fireEvent.keyDown(control('gatewayPort'), { key: 'Enter' });
    fireEvent.blur(control('gatewayPort'));
    expect(writes).toEqual([{ gatewayPort: 9700 }]);
  });
});

describe('sliders', () => {
  test('a font-size step writes the value and the label follows', async () => {
    const view = await openAt('appearance');
    fireEvent.change(control('fontSize'), { target: { value: '20' } });
    expect(writes).toEqual([{ fontSize: 20 }]);
    expect(view.container.textContent).toContain('Size — 20px');
  });

  test.each([
    ['uiScale', 104.5, 'Screen size — 105%'],
    ['minContrast', 1, 'Minimum contrast — Off'],
    ['minContrast', 4.5, 'Minimum contrast — 4.5'],
    ['lineHeight', 1.2, 'Line height — 1.20'],
  ])('%s at %d reads %j', async (key, value, label) => {
    const view = await openAt('appearance', { ...BASE, [key]: value });
    expect(view.container.textContent).toContain(label);
  });
});

describe('search', () => {
  const search = (text: string) => fireEvent.change(control('search'), { target: { value: text } });
  const navIds = () =>
    [...document.querySelectorAll('[data-section]')].map((el) => el.getAttribute('data-section'));
  const shown = () => document.querySelector('[data-section-body]')?.getAttribute('data-section-body');

  test('"scroll" moves to the terminal section and marks scrollback and scroll sensitivity', async () => {
    await openAt('appearance');
    act(() => search('scroll'));
    expect(shown()).toBe('terminal');
    const hits = [...document.querySelectorAll('.set-hit')].map((el) => el.textContent);
    expect(hits.some((text) => text?.startsWith('Scrollback'))).toBe(true);
    expect(hits.some((text) => text?.startsWith('Scroll sensitivity'))).toBe(true);
  });

  test('"scroll" pasted over "zzz" moves to the terminal section', async () => {
    await openAt('appearance');
    act(() => search('zzz'));
    act(() => search('scroll'));
    expect([navIds(), shown()]).toEqual([['terminal'], 'terminal']);
  });

  test('"zzz" lists no section and keeps the shown one', async () => {
    const view = await openAt('labs');
    act(() => search('zzz'));
    expect(navIds()).toEqual([]);
    expect(view.container.textContent).toContain('No matching settings');
    expect(shown()).toBe('labs');
  });

  test('a requested search and an unknown section open at the first section with that text', async () => {
    useStore.setState({ settingsSection: 'nowhere', settingsFind: 'ntfy' });
    render(<SettingsPanel />);
    await act(async () => {});
    expect([shown(), control('search').value, navIds()]).toEqual(['appearance', 'ntfy', ['notifications']]);
    expect(useStore.getState().settingsFind).toBeNull();
  });
});

describe('closing and key capture', () => {
  const press = (target: Element, init: KeyboardEventInit) =>
    act(() => {
      target.dispatchEvent(new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init }));
    });
  const row = (action: string) => document.querySelector(`[data-action="${action}"]`) as HTMLElement;

  test('Escape from inside the panel closes it', async () => {
    await openAt('labs');
    press(control('quickApprove'), { key: 'Escape' });
    expect(useStore.getState().settingsOpen).toBe(false);
  });

  test('Escape while a row listens ends the listening and leaves the panel open', async () => {
    await openAt('shortcuts');
    fireEvent.click(row('splitRight').querySelector('.sc-change') as Element);
    expect(row('splitRight').textContent).toContain('Press keys…');
    press(document.body, { key: 'Escape' });
    expect(useStore.getState().settingsOpen).toBe(true);
    expect(row('splitRight').textContent).not.toContain('Press keys…');
    expect(writes).toEqual([]);
  });

  test('Escape closes an open font list first, then the panel', async () => {
    await openAt('appearance');
    fireEvent.focus(control('font'));
    expect(document.querySelector('.font-list')).not.toBeNull();
    press(control('font'), { key: 'Escape' });
    expect([document.querySelector('.font-list'), useStore.getState().settingsOpen]).toEqual([null, true]);
    press(control('font'), { key: 'Escape' });
    expect(useStore.getState().settingsOpen).toBe(false);
  });

  test('choosing a font from the list writes it and closes the list', async () => {
    await openAt('appearance');
    fireEvent.click(document.querySelector('.font-arrow') as Element);
    fireEvent.click(
      [...document.querySelectorAll('.font-list button')].find((b) => b.textContent === 'Fira Code')!,
    );
    expect([writes, document.querySelector('.font-list')]).toEqual([[{ font: 'Fira Code' }], null]);
  });

  test('Ctrl+Shift+D for "Split right" moves it from "Split down"', async () => {
    await openAt('shortcuts');
    fireEvent.click(row('splitRight').querySelector('.sc-change') as Element);
    press(document.body, { key: 'D', code: 'KeyD', ctrlKey: true, shiftKey: true });
    expect(writes).toEqual([{ keybinds: { splitDown: '', splitRight: 'ctrl+shift+d' } }]);
    expect(useStore.getState().toastMsg).toBe('Moved Ctrl+Shift+D to this action');
    expect(row('splitDown').querySelector('.sc-key.unbound')?.textContent).toBe('None');
    expect(row('splitRight').querySelector('.sc-key.custom')?.textContent).toBe('Ctrl+Shift+D');
  });

  test('Shift+A is ignored and Ctrl+3 is refused', async () => {
    await openAt('shortcuts');
    fireEvent.click(row('newLocal').querySelector('.sc-change') as Element);
    press(document.body, { key: 'A', code: 'KeyA', shiftKey: true });
    expect(row('newLocal').textContent).toContain('Press keys…');
    press(document.body, { key: '3', code: 'Digit3', ctrlKey: true });
    expect(writes).toEqual([]);
    expect(useStore.getState()).toMatchObject({
      toastMsg: 'Ctrl+1–9 is reserved for switching tabs',
      toastVariant: 'warn',
    });
    expect(row('newLocal').textContent).not.toContain('Press keys…');
  });

  test("Reset removes an unbound action's entry", async () => {
    await openAt('shortcuts', { ...BASE, keybinds: { splitDown: '', newLocal: 'ctrl+alt+n' } });
    fireEvent.click(row('splitDown').querySelector('.sc-reset') as Element);
    expect(writes).toEqual([{ keybinds: { newLocal: 'ctrl+alt+n' } }]);
  });
});

describe('mends', () => {
  const answerCard = async (button: 'ok' | 'cancel') => {
    const buttons = [...document.querySelectorAll('.confirm-card button')] as HTMLButtonElement[];
    await act(async () => {
      (button === 'ok' ? buttons.at(-1) : buttons[0])?.click();
    });
  };

  test('reset asks, clears pins and keys, and leaves the daemon on', async () => {
    useStore.setState({ themeId: 'ocean' });
    const view = await openAt('about', { ...BASE, pinnedServers: ['local'], keybinds: { splitDown: '' } });
    await act(async () => {
      fireEvent.click(view.container.querySelector('.btn.danger') as Element);
    });
    expect(document.querySelector('.confirm-card')?.textContent).toContain(
      'Reset all settings to their defaults?',
    );
    await answerCard('ok');
    expect(writes).toEqual([resetSettingsRecord('ocean')]);
    expect(useStore.getState().settings).toMatchObject({ useDaemon: true, pinnedServers: [], keybinds: {} });
  });

  test.each([
    [2, 'cancel', []],
    [2, 'ok', [{ useDaemon: false }]],
  ] as const)('switching the daemon off with %d shells asks; %s gives %j', async (n, answer, patches) => {
    fake.on('daemon_sessions', () => Array.from({ length: n }, (_, i) => ({ sessionId: `d${i}` })));
    await openAt('startup');
    await act(async () => {
      fireEvent.click(control('useDaemon'));
    });
    expect(document.querySelector('.confirm-card')?.textContent).toContain('2 background sessions will end');
    await answerCard(answer);
    expect(writes).toEqual(patches);
  });

  test('switching the daemon off with none running asks nothing', async () => {
    await openAt('startup');
    await act(async () => {
      fireEvent.click(control('useDaemon'));
    });
    expect(document.querySelector('.confirm-card')).toBeNull();
    expect(writes).toEqual([{ useDaemon: false }]);
  });
});

describe('snippet editor', () => {
  const stored = [{ id: 'a1', name: 'kept', body: 'ls', sendEnter: true }];
  const saveButton = () => document.querySelector('[data-save]') as HTMLButtonElement;
  const names = () =>
    [...document.querySelectorAll<HTMLInputElement>('input.snippet-name')].map((i) => i.value);

  beforeEach(() => {
    useStore.setState({ snippets: stored });
  });

  async function addNamed(name: string) {
    fireEvent.click([...document.querySelectorAll('.snippet-actions .btn')][0]);
    const inputs = document.querySelectorAll<HTMLInputElement>('input.snippet-name');
    fireEvent.change(inputs[inputs.length - 1], { target: { value: name } });
  }

  test('a failed save shows its error and keeps the copy unsaved', async () => {
    fake.on('load_config', () => ({ ...configWith(stored) }));
    fake.on('save_snippets', () => {
      throw 'write servers.toml: permission denied';
    });
    await openAt('snippets');
    await addNamed('fresh');
    await act(async () => {
      saveButton().click();
    });
    await vi.waitFor(() => expect(useStore.getState().toastMsg).toContain('permission denied'), WAIT);
    expect(useStore.getState().toastVariant).toBe('warn');
    expect(names()).toEqual(['kept', 'fresh']);
    expect(saveButton().disabled).toBe(false);
  });

  test("a saved copy becomes the reloaded list with the file's ids", async () => {
    const saved = [...stored, { id: 'b2', name: 'fresh', body: '', sendEnter: true }];
    fake.on('save_snippets', () => null);
    fake.on('load_config', () => configWith(saved));
    await openAt('snippets');
    await addNamed('fresh');
    // A blank entry is not saved.
    fireEvent.click([...document.querySelectorAll('.snippet-actions .btn')][0]);
    await act(async () => {
      saveButton().click();
    });
    await vi.waitFor(() => expect(useStore.getState().toastMsg).toBe('Snippets saved.'), WAIT);
    expect(fake.callsOf('save_snippets')[0].snippets.map((s: { name: string }) => s.name)).toEqual([
      'kept',
      'fresh',
    ]);
    expect(names()).toEqual(['kept', 'fresh']);
    expect(saveButton().disabled).toBe(true);
  });

  test('the "Weekly release check" template opens its schedule, which needs a target first', async () => {
    await openAt('snippets');
    fireEvent.click(document.querySelector('[data-gallery]') as Element);
    fireEvent.click(document.querySelector('[data-template="tpl-auto-release"]') as Element);
    expect(control('sched.enabled').disabled).toBe(true);
    expect(control('sched.freq').value).toBe('weekly');
    fireEvent.change(control('sched.host'), { target: { value: 'local' } });
    expect(control('sched.enabled').disabled).toBe(false);
    fireEvent.click(control('sched.enabled'));
    expect(control('sched.enabled').checked).toBe(true);
    fireEvent.change(control('sched.host'), { target: { value: '' } });
    expect(control('sched.enabled').checked).toBe(false);
  });

  test('the first entry cannot move up nor the last down', async () => {
    useStore.setState({ snippets: [...stored, { id: 'z', name: 'last', body: 'pwd' }] });
    await openAt('snippets');
    const up = [...document.querySelectorAll<HTMLButtonElement>('button[title="Move up (quick-bar order)"]')];
    const down = [
      ...document.querySelectorAll<HTMLButtonElement>('button[title="Move down (quick-bar order)"]'),
    ];
    expect([up.map((b) => b.disabled), down.map((b) => b.disabled)]).toEqual([
      [true, false],
      [false, true],
    ]);
  });
});

function configWith(snippets: unknown[]) {
  return {
    version: 1,
    settings: BASE,
    folders: [],
    servers: [],
    snippets,
    projects: [],
    workspaces: [],
    recipes: [],
  };
}

describe('theme cards', () => {
  test('the light mark stays one word on a narrow card', async () => {
    const sheet = document.createElement('style');
    sheet.textContent = readFileSync(join(__dirname, 'settings.css'), 'utf8');
    document.head.append(sheet);
    try {
      useStore.setState({ locale: 'ko' });
      await openAt('appearance');
      const marks = [...document.querySelectorAll('.theme-card .theme-mark')];
      expect(marks.map((mark) => mark.textContent?.trim())).toContain('라이트');
      for (const mark of marks) expect(getComputedStyle(mark).whiteSpace).toBe('nowrap');
    } finally {
      sheet.remove();
    }
  });
});
