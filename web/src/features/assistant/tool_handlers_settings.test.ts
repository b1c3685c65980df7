import { afterEach, beforeAll, beforeEach, describe, expect, test } from 'vitest';
import { useStore } from '../../app/main_store';
import { loadMessages } from '../../i18n/translate';
import type { FakeBackend } from '../../testing/fake_backend';
import { SETTING_RULES, settingProblem } from './tool_handlers_settings';
import { fakeCards, installToolBackend, runTool } from './tool_cards_fixture';

beforeAll(() => loadMessages('en'));

describe('the settings tools', () => {
  let fake: FakeBackend;
  beforeEach(() => {
    ({ fake } = installToolBackend('never', {
      fontSize: 13,
      theme: 'dark',
      keybinds: { palette: 'ctrl+k' },
    }));
    fake.on('save_settings', () => null);
  });
  afterEach(() => fake.uninstall());

  test('holds the 95 keys of the settings', () => {
    expect(SETTING_RULES.size).toBe(95);
  });

  test('each kind of value is checked, first failure first', () => {
    const rule = (k: string) => SETTING_RULES.get(k)!;
    const cases: [string, unknown, string | null][] = [
      ['ligatures', 'yes', 'must be true or false'],
      ['fontSize', Infinity, 'must be a number'],
      ['fontSize', 5, 'must be at least 6'],
      ['fontSize', 40, null],
      ['cursorStyle', 'dot', 'must be one of "block", "bar", "underline"'],
      ['quietStart', '9:00', 'is not in the right form'],
      ['quietStart', '09:00', null],
      ['webhookUrl', 'ftp://x', 'is not in the right form'],
      ['webhookUrl', '', null],
      ['assistantModel', 'a b', 'is not in the right form'],
      ['font', 'x'.repeat(201), 'at most 200 characters'],
      ['pinnedServers', ['a', 1], 'must be a list of strings'],
      ['keybinds', [], 'must be { action: "ctrl+shift+x" | "" }'],
      ['keybinds', { palette: 'shift+ctrl+k' }, 'palette: "shift+ctrl+k" is not a key like "ctrl+shift+k"'],
      ['keybinds', { palette: '' }, null],
    ];
    for (const [key, value, problem] of cases)
      expect(settingProblem(rule(key), value), `${key} ${String(value)}`).toBe(problem);
  });

  test('changes the valid keys, reports the refused ones, and asks for a security setting', async () => {
    const { cards, asked } = fakeCards(true);
    await expect(runTool('set_settings', { changes: { fontSize: 50, theme: 'light' } }, cards)).resolves.toBe(
      'changed theme; refused: fontSize: 50 must be at most 40',
    );
    expect(asked).toEqual([]);
    expect(useStore.getState().settings).toMatchObject({ fontSize: 13, theme: 'light' });

    await expect(runTool('set_settings', { changes: { usageStats: 'on' } }, cards)).rejects.toThrow(
      "usageStats: kept by the app itself (the person's own answer to 'send anonymous usage statistics?')",
    );
    await expect(runTool('set_settings', { changes: {} }, cards)).rejects.toThrow('nothing to change');
    await expect(runTool('set_settings', { changes: 'x' }, cards)).rejects.toThrow(
      'changes must be an object of { key: value }',
    );

    const no = fakeCards(false);
    await expect(runTool('set_settings', { changes: { coordApprove: false } }, no.cards)).rejects.toThrow(
      /^user declined$/,
    );
    expect(no.asked[0]).toMatchObject({
      items: ['coordApprove: null → false'],
      warn: 'This is a security setting',
    });

    await runTool('set_settings', { changes: { keybinds: { quit: 'ctrl+q' } } }, cards);
    expect(useStore.getState().settings?.keybinds).toEqual({ palette: 'ctrl+k', quit: 'ctrl+q' });
  });

  test('reads the keys asked for with their type and marks', async () => {
    await expect(
      runTool(
        'get_settings',
        { keys: ['fontSize', 'usageStats', 'coordEnabled', 'nope'] },
        fakeCards(false).cards,
      ),
    ).resolves.toBe(
      [
        'fontSize = 13 · number 6–40',
        'usageStats = null · "ask" | "on" | "off" [kept by the app]',
        'coordEnabled = null · true/false [always asked]',
        'nope: no such setting',
      ].join('\n'),
    );
  });
});
