// The assistant's tools for the settings: each key with its type and
// checks, the keys the app keeps for itself, and the keys whose change is
// always asked about. A change goes through the store's own settings update.

import { translate } from '../../i18n/translate';
import { useStore } from '../../store/main_access';
import { THEMES } from '../../theme/themes';
import { isObject, type Handler } from './tool_handler_kit';

type Rule =
  | { type: 'flag' }
  | { type: 'number'; min: number; max: number }
  | { type: 'choice'; values: readonly string[] }
  | { type: 'text'; max: number; pattern?: RegExp }
  | { type: 'texts' }
  | { type: 'keys' };

const FLAGS = [
  'themeFollowOs',
  'ligatures',
  'cursorBlink',
  'copyOnSelect',
  'customTitlebar',
  'restoreSessions',
  'autoResumeBypass',
  'serverCompact',
  'autoReconnect',
  'showQuickBar',
  'sshShellIntegration',
  'visualBell',
  'bellSound',
  'agentDetect',
  'coordEnabled',
  'coordApprove',
  'coordAutoApprove',
  'gatewayEnabled',
  'gatewayNoAsk',
  'phoneRemote',
  'helperRowAllTabs',
  'collectLinkedHelpers',
  'verticalTabs',
  'worktreeCopyIncludes',
  'worktreeRunSetup',
  'githubPrChip',
  'checkpoints',
  'notifyEnabled',
  'notifyAgentsOnly',
  'updateCheckOnStart',
  'attnRing',
  'briefing',
  'quietHours',
  'notifyFlash',
  'pasteUpload',
  'pasteWarnMultiline',
  'dropAnyFile',
  'remoteUsage',
  'persistScrollback',
  'quickApprove',
  'confirmQuit',
  'closeToTray',
  'useDaemon',
  'allowAdminPanes',
  'automations',
  'assistantEnabled',
  'setupCheckAuto',
  'paneToolbarHintSeen',
  'contextMenuOffered',
] as const;

const NUMBERS: Record<string, [number, number]> = {
  fontSize: [6, 40],
  fontWeight: [100, 900],
  fontWeightBold: [100, 900],
  lineHeight: [0.8, 2.5],
  letterSpacing: [-5, 20],
  minContrast: [1, 21],
  scrollback: [100, 1000000],
  scrollSensitivity: [1, 10],
  termPadBottom: [0, 200],
  gatewayPort: [1024, 65535],
  uiScale: [90, 130],
  budgetUsd: [0, 1000000],
  notifySoundVolume: [0, 100],
  briefingAwayHours: [1, 72],
  dropUploadMaxMb: [1, 10240],
  webhookDelayMin: [0, 1440],
  webhookRepeatMin: [0, 1440],
  snippetSeed: [0, 1000],
  notifyDefaults: [0, 1000],
  defaultsVersion: [0, 1000],
};

const themeIds = THEMES.map((t) => t.id);
const CHOICES: Record<string, readonly string[]> = {
  themeLight: themeIds,
  themeDark: themeIds,
  cursorStyle: ['block', 'bar', 'underline'],
  linkClick: ['click', 'ctrl'],
  rightClick: ['menu', 'paste', 'smart'],
  paneToolbar: ['always', 'auto', 'never'],
  startupMode: ['', 'restore', 'pinned', 'none'],
  autoResume: ['', 'off', 'pinned', 'all'],
  quickBarDismiss: ['always', 'session', ''],
  tabGrouping: ['', 'host', 'project'],
  notifySound: ['', 'ding', 'blip', 'pop', 'bell'],
  webhookFormat: ['json', 'text'],
  assistantConfirm: ['risky', 'always', 'never'],
  usageStats: ['ask', 'on', 'off'],
};

const HOUR_MINUTE = /^([01]\d|2[0-3]):[0-5]\d$/;
const TEXTS: Record<string, { max: number; pattern?: RegExp }> = {
  theme: { max: 60 },
  font: { max: 200 },
  wordSeparator: { max: 64 },
  defaultShell: { max: 400 },
  globalHotkey: { max: 60 },
  quietStart: { max: 5, pattern: HOUR_MINUTE },
  quietEnd: { max: 5, pattern: HOUR_MINUTE },
  webhookUrl: { max: 2000, pattern: /^$|^https?:\/\/\S+$/ },
  assistantModel: { max: 80, pattern: /^[A-Za-z0-9._\-[\]:]*$/ },
  recentServers: { max: Infinity },
};

/** Every setting a tool may read, in the table's order, with its rule. */
export const SETTING_RULES: ReadonlyMap<string, Rule> = new Map<string, Rule>([
  ...FLAGS.map((k): [string, Rule] => [k, { type: 'flag' }]),
  ...Object.entries(NUMBERS).map(([k, [min, max]]): [string, Rule] => [k, { type: 'number', min, max }]),
  ...Object.entries(CHOICES).map(([k, values]): [string, Rule] => [k, { type: 'choice', values }]),
  ...Object.entries(TEXTS).map(([k, t]): [string, Rule] => [k, { type: 'text', ...t }]),
  ['pinnedServers', { type: 'texts' }],
  ['keybinds', { type: 'keys' }],
]);

/** Keys the app keeps itself, with why. */
export const KEPT_BY_APP: Readonly<Record<string, string>> = {
  paneToolbarHintSeen: 'one-time tip already shown',
  recentServers: "when each server was last connected (the side list's recent section)",
  quickBarDismiss: "the answer to 'hide this bar?'",
  usageStats: "the person's own answer to 'send anonymous usage statistics?'",
  contextMenuOffered: 'the Explorer right-click menu was put in once, on a first Windows launch',
  snippetSeed: 'rounds of built-in snippets already given',
  notifyDefaults: 'rounds of changed notification defaults already taken',
  defaultsVersion: 'rounds of changed app defaults already taken (defaults)',
};

/** Keys whose change is always asked about. */
export const SENSITIVE_SETTINGS: ReadonlySet<string> = new Set([
  'defaultShell',
  'autoResumeBypass',
  'coordEnabled',
  'coordApprove',
  'coordAutoApprove',
  'gatewayEnabled',
  'gatewayNoAsk',
  'phoneRemote',
  'webhookUrl',
  'useDaemon',
  'allowAdminPanes',
  'assistantEnabled',
  'assistantConfirm',
]);

const json = (v: unknown) => JSON.stringify(v) ?? 'null';

export function typeText(rule: Rule): string {
  switch (rule.type) {
    case 'flag':
      return 'true/false';
    case 'number':
      return `number ${rule.min}–${rule.max}`;
    case 'choice':
      return rule.values.map((v) => json(v)).join(' | ');
    case 'text':
      return 'text';
    case 'texts':
      return 'list of text';
    case 'keys':
      return '{ action: "ctrl+shift+x" } ("" = no key)';
  }
}

const KEY = /^(ctrl\+)?(alt\+)?(shift\+)?[^+\s]+$/;

/** Why a value does not fit its setting, or null when it does. */
export function settingProblem(rule: Rule, value: unknown): string | null {
  switch (rule.type) {
    case 'flag':
      return typeof value === 'boolean' ? null : 'must be true or false';
    case 'number':
      if (typeof value !== 'number' || !Number.isFinite(value)) return 'must be a number';
      if (value < rule.min) return `must be at least ${rule.min}`;
      return value > rule.max ? `must be at most ${rule.max}` : null;
    case 'choice':
      return typeof value === 'string' && rule.values.includes(value)
        ? null
        : `must be one of ${rule.values.map((v) => json(v)).join(', ')}`;
    case 'text':
      if (typeof value !== 'string') return 'must be text';
      if (value.length > rule.max) return `at most ${rule.max} characters`;
      return rule.pattern && !rule.pattern.test(value) ? 'is not in the right form' : null;
    case 'texts':
      return Array.isArray(value) && value.every((v) => typeof v === 'string')
        ? null
        : 'must be a list of strings';
    case 'keys': {
      if (!isObject(value)) return 'must be { action: "ctrl+shift+x" | "" }';
      for (const [action, key] of Object.entries(value))
        if (key !== '' && (typeof key !== 'string' || !KEY.test(key)))
          return `${action}: ${json(key)} is not a key like "ctrl+shift+k"`;
      return null;
    }
  }
}

const current = () => (useStore.getState().settings ?? {}) as Record<string, unknown>;

export const SETTINGS_HANDLERS: Readonly<Record<string, Handler>> = {
  get_settings: (args) => {
    const asked = Array.isArray(args.keys) ? args.keys.filter((k): k is string => typeof k === 'string') : [];
    const keys = asked.length > 0 ? asked : [...SETTING_RULES.keys()];
    return {
      run: async () => {
        const now = current();
        return keys
          .map((key) => {
            const rule = SETTING_RULES.get(key);
            if (!rule) return `${key}: no such setting`;
            const mark = KEPT_BY_APP[key]
              ? ' [kept by the app]'
              : SENSITIVE_SETTINGS.has(key)
                ? ' [always asked]'
                : '';
            return `${key} = ${json(now[key] ?? null)} · ${typeText(rule)}${mark}`;
          })
          .join('\n');
      },
    };
  },
  set_settings: (args) => {
    if (!isObject(args.changes)) throw new Error('changes must be an object of { key: value }');
    const now = current();
    const accepted: Record<string, unknown> = {};
    const refused: string[] = [];
    for (const [key, value] of Object.entries(args.changes)) {
      const rule = SETTING_RULES.get(key);
      if (!rule) refused.push(`${key}: no such setting`);
      else if (KEPT_BY_APP[key]) refused.push(`${key}: kept by the app itself (${KEPT_BY_APP[key]})`);
      else {
        const problem = settingProblem(rule, value);
        if (problem) refused.push(`${key}: ${json(value)} ${problem}`);
        else
          accepted[key] =
            rule.type === 'keys' ? { ...(isObject(now[key]) ? now[key] : {}), ...(value as object) } : value;
      }
    }
    const keys = Object.keys(accepted);
    if (keys.length === 0) throw new Error(refused.length > 0 ? refused.join('; ') : 'nothing to change');
    const sensitive = keys.some((k) => SENSITIVE_SETTINGS.has(k));
    return {
      facts: { sensitive },
      card: {
        items: keys.map((k) => `${k}: ${json(now[k] ?? null)} → ${json(accepted[k])}`),
        warn: sensitive ? translate(useStore.getState().locale, 'assistant.warn.sensitive') : undefined,
      },
      run: async () => {
        useStore.getState().updateSettings(accepted);
        return `changed ${keys.join(', ')}${refused.length > 0 ? `; refused: ${refused.join('; ')}` : ''}`;
      },
    };
  },
};
