import { useEffect, useState } from 'react';
import { backendApi } from '../../ipc/backend_api';
import { useTranslate } from '../../ui/use_translate';
import { useStore } from '../../store/main_access';
import { contextMenuLabels } from '../../store/settings_rules';
import { panesOf, type Tab } from '../../store/tab_types';
import type { Server } from '../../api/records';
import { askConfirm } from '../../ui/question_cards';
import { Check, Heading, Hint, Row, Select, SwitchRow, update, useShownSettings } from './controls';
import { startupPatch, startupShown } from './field_rules';
import { errorText, toast } from './panel_toasts';

export function ConnectionSection() {
  return (
    <>
      <SwitchRow k="autoReconnect" mode="stored" label="settings.autoReconnect" />
      <SwitchRow
        k="sshShellIntegration"
        mode="true"
        label="settings.sshShellIntegration"
        hint="settings.sshShellIntegrationHint"
      />
    </>
  );
}

export function LabsSection() {
  const t = useTranslate();
  const s = useShownSettings();
  return (
    <>
      <Heading text={t('settings.labs')} />
      <Hint text={t('settings.labsHint')} />
      <SwitchRow k="quickApprove" mode="stored" label="settings.quickApprove" disabled={!s.agentDetect} />
    </>
  );
}

/** The name a pinned entry shows: the local tab's title, or the saved server's name, host or path. */
export function pinnedName(
  id: string,
  tabs: readonly Tab[],
  servers: readonly Server[],
  localShell: string,
): string {
  if (id === 'local') {
    const tab = tabs.find((x) => !x.coord && panesOf(x.layout)[0]?.kind === 'local');
    return tab?.title || localShell;
  }
  const server = servers.find((x) => x.id === id);
  return server?.name || server?.host || (typeof server?.path === 'string' ? server.path : '') || id;
}

function PinnedList() {
  const t = useTranslate();
  const s = useShownSettings();
  const tabs = useStore((st) => st.tabs);
  const servers = useStore((st) => st.servers);
  const pinned = Array.isArray(s.pinnedServers) ? (s.pinnedServers as string[]) : [];
  if (!pinned.length) return <Hint text={t('settings.noPinned')} />;
  return (
    <div className="pinned-list">
      {pinned.map((id) => (
        <div className="set-row" key={id}>
          <span className="set-label">{pinnedName(id, tabs, servers, t('sidebar.localShell'))}</span>
          <button
            type="button"
            className="btn"
            title={t('tab.unpin')}
            onClick={() => useStore.getState().togglePin(id)}
          >
            ✕
          </button>
        </div>
      ))}
    </div>
  );
}

/** How many shells the daemon hosts now; the open daemon panes when it cannot say. */
async function daemonSessionCount(): Promise<number> {
  try {
    return (await backendApi.daemonSessions()).length;
  } catch {
    return useStore
      .getState()
      .tabs.flatMap((tab) => panesOf(tab.layout))
      .filter((p) => p.daemonSessionId && p.status === 'connected').length;
  }
}

/** Switching the daemon off ends its shells, so that asks first while it hosts any. */
export async function setUseDaemon(on: boolean, t: (k: string, p?: Record<string, number>) => string) {
  if (!on) {
    const n = await daemonSessionCount();
    if (n > 0 && !(await askConfirm(t('settings.useDaemonOffConfirm', { n })))) return;
  }
  update({ useDaemon: on });
}

function ExplorerSwitch() {
  const t = useTranslate();
  const [installed, setInstalled] = useState(false);
  useEffect(() => {
    let live = true;
    backendApi.contextMenuInstalled().then(
      (on) => live && setInstalled(on === true),
      () => {},
    );
    return () => {
      live = false;
    };
  }, []);
  return (
    <>
      <Check
        dataKey="contextMenu"
        label={t('settings.contextMenu')}
        checked={installed}
        onChange={async (on) => {
          try {
            await backendApi.setContextMenu(on, contextMenuLabels(t));
            setInstalled(on);
          } catch (err) {
            toast(errorText(err), 4000, 'warn');
          }
        }}
      />
      <Hint text={t('settings.contextMenuHint')} />
    </>
  );
}

export function StartupSection() {
  const t = useTranslate();
  const s = useShownSettings();
  const resume = typeof s.autoResume === 'string' && s.autoResume !== '' ? s.autoResume : 'off';
  return (
    <>
      <Heading text={t('settings.groupOnLaunch')} />
      <Row label={t('settings.startupMode')}>
        <Select
          dataKey="startupMode"
          value={startupShown(s)}
          choices={[
            { value: 'restore', label: 'settings.startupRestore' },
            { value: 'pinned', label: 'settings.startupPinned' },
            { value: 'none', label: 'settings.startupNone' },
          ]}
          onChange={(v) => update(startupPatch(v))}
        />
      </Row>
      <Hint text={t('settings.startupHint')} />
      <Row label={t('settings.autoResume')}>
        <Select
          dataKey="autoResume"
          value={resume}
          choices={[
            { value: 'off', label: 'settings.autoResumeOff' },
            { value: 'pinned', label: 'settings.autoResumePinned' },
            { value: 'all', label: 'settings.autoResumeAll' },
          ]}
          onChange={(v) => update({ autoResume: v })}
        />
      </Row>
      <SwitchRow
        k="autoResumeBypass"
        mode="true"
        label="settings.autoResumeBypass"
        hint="settings.autoResumeHint"
        disabled={resume === 'off'}
      />
      <Heading text={t('settings.pinnedList')} />
      <PinnedList />
      <Heading text={t('settings.groupKeep')} />
      <SwitchRow
        k="useDaemon"
        mode="true"
        label="settings.useDaemon"
        hint="settings.useDaemonHint"
        onChange={(on) => void setUseDaemon(on, t)}
      />
      <Heading text={t('settings.groupQuit')} />
      <SwitchRow k="confirmQuit" mode="unlessFalse" label="settings.confirmQuit" />
      <SwitchRow
        k="closeToTray"
        mode="unlessFalse"
        label="settings.closeToTray"
        hint="settings.closeToTrayHint"
      />
      <Heading text={t('settings.groupSystem')} />
      <ExplorerSwitch />
    </>
  );
}
