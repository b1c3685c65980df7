// Rules of the settings record that need no store: rounding, the one-time
// migrations, and the small derived values that views and pushes share.

import type { GatewayStatus, MenuLabels, Settings } from '../api/records';

/** Keys whose values are brought to whole numbers when they change. */
export const INTEGER_SETTING_KEYS = [
  'fontSize',
  'scrollback',
  'termPadBottom',
  'notifyDefaults',
  'uiScale',
  'snippetSeed',
  'briefingAwayHours',
  'notifySoundVolume',
  'webhookDelayMin',
  'webhookRepeatMin',
  'fontWeight',
  'fontWeightBold',
  'scrollSensitivity',
  'dropUploadMaxMb',
] as const;

export const DEFAULTS_VERSION = 1;
export const SNIPPET_SEED_LEVEL = 1;
export const NOTIFY_DEFAULTS_LEVEL = 1;
export const SETTINGS_SAVE_DELAY_MS = 400;
export const DEFAULT_GATEWAY_PORT = 9625;
/** The same text as the backend's default word separator. */
export const DEFAULT_WORD_SEPARATOR = ' ()[]{}\',"`';

/**
 * A value that is a number but not a whole number becomes the nearest whole
 * number (halves upward), and 0 when that is negative. Whole numbers, also
 * negative ones, and other values pass unchanged.
 */
export function roundIntegerSettings(record: Settings): Settings {
  const out: Settings = { ...record };
  for (const key of INTEGER_SETTING_KEYS) {
    const value = out[key];
    if (typeof value === 'number' && Number.isFinite(value) && !Number.isInteger(value)) {
      out[key] = Math.max(0, Math.floor(value + 0.5));
    }
  }
  return out;
}

/** A migration counter; a missing or non-numeric one counts as 0. */
export function counter(settings: Settings | null, key: string): number {
  const value = settings?.[key];
  return typeof value === 'number' && Number.isFinite(value) ? value : 0;
}

/** The patch of the once-per-installation defaults upgrade, or null. */
export function defaultsMigrationPatch(settings: Settings): Settings | null {
  if (counter(settings, 'defaultsVersion') >= DEFAULTS_VERSION) return null;
  const patch: Settings = { defaultsVersion: DEFAULTS_VERSION };
  if (settings.useDaemon !== true) patch.useDaemon = true;
  if (typeof settings.autoResume !== 'string' || settings.autoResume === '') patch.autoResume = 'pinned';
  if (settings.autoResumeBypass !== true) patch.autoResumeBypass = true;
  return patch;
}

/** The patch that switches on the notification defaults once, or null. */
export function notifyDefaultsPatch(settings: Settings): Settings | null {
  if (counter(settings, 'notifyDefaults') >= NOTIFY_DEFAULTS_LEVEL) return null;
  const patch: Settings = { notifyDefaults: NOTIFY_DEFAULTS_LEVEL, notifyFlash: true };
  if (settings.notifySound === 'ding') patch.notifySound = '';
  return patch;
}

/** "on" and "off" pass; anything else is "ask". */
export function normalizeUsageStats(value: unknown): 'on' | 'off' | 'ask' {
  return value === 'on' || value === 'off' ? value : 'ask';
}

type Translate = (key: string, params?: Record<string, string | number>) => string;

/** The labels of the folder context-menu entries in the current language. */
export function contextMenuLabels(t: Translate): MenuLabels {
  return { open: t('ctxMenu.open'), terminal: t('ctxMenu.terminal') };
}

/** The text to show for a gateway that failed to start, or "". */
export function gatewayErrorText(status: GatewayStatus | null | undefined, t: Translate): string {
  const code = status?.errorCode;
  if (!status || !code) return '';
  if (code === 'inUse') return t('gateway.portBusy', { port: String(status.port) });
  return t('gateway.startFail', { error: status.error });
}

export function gatewayBaseUrl(port: number | string): string {
  return `http://127.0.0.1:${port}`;
}

/** A copyable curl call of the gateway's ask endpoint. */
export function gatewayCurlExample(port: number | string, token: string, tab: string, t: Translate): string {
  const body = JSON.stringify({ tab, task: t('gateway.exampleTask') }).replaceAll("'", '');
  return [
    `curl -s ${gatewayBaseUrl(port)}/v1/ask \\`,
    `  -H "Authorization: Bearer ${token}" \\`,
    `  -H "Content-Type: application/json" \\`,
    `  -d '${body}'`,
  ].join('\n');
}

/**
 * The record "Reset settings" lays over the stored one: 80 keys at their
 * defaults, the theme kept as shown. Keys it leaves out keep their values:
 * the follow-the-system slots, recent servers, the one-time markers, the
 * assistant's choices, the statistics answer, and `useDaemon`, which belongs
 * to this machine (switching it off would end every background shell).
 */
export function resetSettingsRecord(themeId: string): Settings {
  return {
    theme: themeId,
    themeFollowOs: false,
    font: 'JetBrains Mono',
    fontSize: 14,
    scrollback: 10000,
    cursorStyle: 'bar',
    cursorBlink: true,
    copyOnSelect: false,
    lineHeight: 1,
    letterSpacing: 0,
    linkClick: 'click',
    termPadBottom: 0,
    rightClick: 'smart',
    paneToolbar: 'auto',
    paneToolbarHintSeen: false,
    defaultShell: '',
    restoreSessions: true,
    startupMode: '',
    autoResume: '',
    autoResumeBypass: false,
    pinnedServers: [],
    keybinds: {},
    autoReconnect: true,
    visualBell: false,
    showQuickBar: true,
    tabGrouping: '',
    sshShellIntegration: false,
    quietHours: false,
    notifyFlash: true,
    quietStart: '22:00',
    quietEnd: '08:00',
    agentDetect: true,
    coordEnabled: true,
    githubPrChip: true,
    checkpoints: false,
    helperRowAllTabs: false,
    collectLinkedHelpers: true,
    verticalTabs: false,
    uiScale: 100,
    budgetUsd: 0,
    coordApprove: true,
    coordAutoApprove: false,
    gatewayEnabled: false,
    gatewayPort: DEFAULT_GATEWAY_PORT,
    gatewayNoAsk: false,
    phoneRemote: false,
    notifyEnabled: true,
    notifyAgentsOnly: true,
    updateCheckOnStart: true,
    attnRing: true,
    briefing: true,
    briefingAwayHours: 8,
    pasteUpload: true,
    webhookUrl: '',
    webhookFormat: 'json',
    persistScrollback: true,
    notifySound: '',
    notifySoundVolume: 60,
    customTitlebar: true,
    webhookDelayMin: 0,
    webhookRepeatMin: 0,
    remoteUsage: true,
    quickApprove: false,
    confirmQuit: true,
    closeToTray: true,
    allowAdminPanes: true,
    pasteWarnMultiline: true,
    wordSeparator: DEFAULT_WORD_SEPARATOR,
    fontWeight: 400,
    fontWeightBold: 700,
    minContrast: 1,
    scrollSensitivity: 1,
    bellSound: false,
    dropAnyFile: true,
    dropUploadMaxMb: 100,
    automations: true,
    globalHotkey: '',
    ligatures: false,
    setupCheckAuto: true,
  };
}
