// @vitest-environment node
import { describe, expect, test } from 'vitest';
import { DEFAULT_WORD_SEPARATOR, resetSettingsRecord } from './settings_rules';

// Keys a reset leaves as they are: the machine's daemon choice, the
// follow-the-system slots, recent servers, one-time markers, the assistant's
// choices and the statistics answer.
const KEPT = [
  'useDaemon',
  'themeLight',
  'themeDark',
  'recentServers',
  'serverCompact',
  'quickBarDismiss',
  'notifyDefaults',
  'worktreeCopyIncludes',
  'worktreeRunSetup',
  'snippetSeed',
  'assistantEnabled',
  'assistantConfirm',
  'assistantModel',
  'usageStats',
  'contextMenuOffered',
  'defaultsVersion',
];

describe('the reset record', () => {
  const record = resetSettingsRecord('sage');

  test('holds 79 keys and none of the kept ones', () => {
    expect(Object.keys(record)).toHaveLength(79);
    for (const key of KEPT) expect(record, key).not.toHaveProperty(key);
  });

  test.each([
    ['theme', 'sage'],
    ['themeFollowOs', false],
    ['autoResume', ''],
    ['autoResumeBypass', false],
    ['pinnedServers', []],
    ['keybinds', {}],
    ['globalHotkey', ''],
    ['coordEnabled', true],
    ['gatewayPort', 9625],
    ['wordSeparator', DEFAULT_WORD_SEPARATOR],
    ['fontSize', 14],
    ['rightClick', 'smart'],
    ['automations', true],
    ['setupCheckAuto', true],
  ])('%s is %j', (key, value) => {
    expect(record[key]).toEqual(value);
  });

  test('a record laid over with it keeps the daemon on', () => {
    const stored = {
      useDaemon: true,
      pinnedServers: ['local'],
      keybinds: { splitDown: '' },
      usageStats: 'on',
    };
    expect({ ...stored, ...record }).toMatchObject({
      useDaemon: true,
      pinnedServers: [],
      keybinds: {},
      usageStats: 'on',
    });
  });
});
