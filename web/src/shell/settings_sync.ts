// Values of the main window that backend services need, pushed once at the
// first render (with their fallbacks while no settings are loaded) and again
// whenever they change. When several change at once they go in the order of
// the rows below.

import type { Server, Settings } from '../api/records';
import { translate } from '../i18n/translate';
import { backendApi } from '../ipc/backend_api';
import { notePushedTelemetryMode } from '../features/stats/count_feature';
import { invokeCommand } from '../ipc/invoke';
import { currentWindow } from '../ipc/window';
import { useGatewayStatus } from '../store/gateway_status';
import type { useStore } from '../app/main_store';
import { DEFAULT_GATEWAY_PORT, gatewayErrorText, normalizeUsageStats } from '../store/settings_rules';
import { waitingAgentCount } from '../store/tab_types';
import type { MainStore } from '../store/types';
import { applyUiScale } from '../theme/ui_scale';

/** The tab bar carries the window buttons and the drag region that stand in for native decorations. */
export const CUSTOM_TITLEBAR_AVAILABLE = true;

const ignore = () => {};

interface Row {
  /** The watched value as read, or undefined while it is not to be sent. */
  read(state: MainStore): unknown;
  push(value: unknown, state: MainStore): void;
}

const flag = (settings: Settings | null, key: string, fallback: boolean) => {
  const value = settings?.[key];
  return typeof value === 'boolean' ? value : fallback;
};

/** The servers the coordination registry knows by name, with "local" unless one is called so. */
export function coordServers(servers: readonly Server[]): Array<{ name: string; kind: string; cwd: string }> {
  const named = servers
    .filter((s) => typeof s.name === 'string' && s.name !== '')
    .map((s) => ({ name: s.name, kind: String(s.kind ?? ''), cwd: typeof s.cwd === 'string' ? s.cwd : '' }));
  const hasLocal = named.some((s) => s.name.toLowerCase() === 'local');
  return hasLocal ? named : [...named, { name: 'local', kind: 'local', cwd: '' }];
}

function rows(): Row[] {
  const api = backendApi;
  let telemetrySent = '';
  return [
    {
      read: (s) => s.locale,
      push: (lang) => api.setUiLang(lang as string).catch(ignore),
    },
    {
      read: (s) => (s.settings ? `${normalizeUsageStats(s.settings.usageStats)}|${s.locale}` : undefined),
      push: (pair) => {
        if (pair === telemetrySent) return;
        telemetrySent = pair as string;
        const [mode, locale] = (pair as string).split('|');
        notePushedTelemetryMode(mode);
        invokeCommand('telemetry_set_mode', { mode, locale }).catch(ignore);
      },
    },
    {
      read: (s) => s.settings?.uiScale ?? 100,
      push: (scale) => void applyUiScale(scale),
    },
    {
      read: (s) => flag(s.settings, 'customTitlebar', true),
      push: (custom) => currentWindow.setDecorations(!(custom && CUSTOM_TITLEBAR_AVAILABLE)).catch(ignore),
    },
    {
      read: (s) => waitingAgentCount(s.tabs, flag(s.settings, 'notifyAgentsOnly', true)),
      push: (count) => api.setTaskbarBadge(count as number).catch(ignore),
    },
    {
      read: (s) => s.settings?.coordEnabled === true,
      push: (on) => api.coordSetEnabled(on as boolean).catch(ignore),
    },
    {
      read: (s) => flag(s.settings, 'coordApprove', true),
      push: (on) => api.coordSetApprove(on as boolean).catch(ignore),
    },
    {
      read: (s) => s.settings?.coordAutoApprove === true,
      push: (on) => api.coordSetAutoApprove(on as boolean).catch(ignore),
    },
    {
      read: (s) => {
        const port = s.settings?.gatewayPort;
        return JSON.stringify([
          s.settings?.gatewayEnabled === true,
          typeof port === 'number' ? port : DEFAULT_GATEWAY_PORT,
          s.settings?.gatewayNoAsk === true,
        ]);
      },
      push: (key, state) => {
        const [enabled, port, noAsk] = JSON.parse(key as string) as [boolean, number, boolean];
        api.gatewayConfigure(enabled, port, noAsk).then((status) => {
          useGatewayStatus.setState({ status });
          const text = enabled ? gatewayErrorText(status, (k, p) => translate(state.locale, k, p)) : '';
          if (text) state.showToast(text, 6000, 'warn');
        }, ignore);
      },
    },
    {
      read: (s) => JSON.stringify(coordServers(s.servers)),
      push: (servers) => api.coordSetServers(JSON.parse(servers as string)).catch(ignore),
    },
  ];
}

/** Starts the pushes for the main store; answers a tear-down. */
export function startSettingsSync(store: typeof useStore): () => void {
  const table = rows();
  const last: unknown[] = table.map(() => undefined);
  const run = (state: MainStore) => {
    table.forEach((row, i) => {
      const value = row.read(state);
      if (value === undefined || Object.is(value, last[i])) return;
      last[i] = value;
      row.push(value, state);
    });
  };
  run(store.getState());
  return store.subscribe(run);
}
