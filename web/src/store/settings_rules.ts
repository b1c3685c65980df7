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
  if (code === 'inUse') return t('gateway.portBusy', { port: String(status.port ?? '') });
  return t('gateway.startFail', { error: String(status.error ?? '') });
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
