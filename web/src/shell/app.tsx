import '../features/tabs/tabs.css';
import '../features/terminal/terminal.css';
import { useEffect } from 'react';
import { PaneAgentWatch } from '../features/agents/pane_agent_watch';
import { CoordLayer } from '../features/coord/coord_layer';
import { BackgroundSessionsCard } from '../features/daemon/background_sessions_card';
import { TabBar } from '../features/tabs/tab_bar';
import { VerticalTabs } from '../features/tabs/vertical_tabs';
import { Welcome } from '../features/welcome/welcome';
import { PaneGrid } from '../features/terminal/pane_grid';
import { SettingsHost } from '../features/settings/settings_host';
import { backendApi } from '../ipc/backend_api';
import { useStore } from '../store/main_store';
import { ToastHost } from '../ui/toast_host';
import { DropOverlay, DropToast, useDropState } from './file_drop';
import { QuitConfirm } from './quit_confirm';
import { CUSTOM_TITLEBAR_AVAILABLE } from './settings_sync';
import { useShellState } from './shell_state';
import { startMainWindow } from './start_main_window';
import { useWarmTabs } from './warm_tabs';
import { WindowEdges } from './window_edges';

/** The daemon's shells that no tab shows, offered back after a restart. */
function BackgroundSessions() {
  const orphanSessions = useStore((s) => s.orphanSessions);
  const locale = useStore((s) => s.locale);
  const { adoptDaemonSession, closeDaemonSession, dismissOrphans } = useStore.getState();
  return (
    <BackgroundSessionsCard
      sessions={orphanSessions}
      locale={locale}
      onTakeBack={adoptDaemonSession}
      onEnd={closeDaemonSession}
      onDismiss={dismissOrphans}
    />
  );
}

function TabLayouts() {
  const warm = useWarmTabs();
  const tabs = useStore((s) => s.tabs);
  const activeTabId = useStore((s) => s.activeTabId);
  return (
    <>
      {tabs
        .filter((tab) => !tab.chief && warm.includes(tab.id))
        .map((tab) => {
          const active = tab.id === activeTabId;
          return (
            <div key={tab.id} className="tab-layout" style={{ display: active ? 'block' : 'none' }}>
              <PaneGrid
                tabId={tab.id}
                layout={tab.layout}
                activePaneId={tab.activePaneId}
                tabActive={active}
                multi={tab.layout.type === 'split'}
              />
            </div>
          );
        })}
    </>
  );
}

/** Asks the process table which agent runs in each local pane, for the life of the window. */
function startPaneAgentWatch(): () => void {
  const watch = new PaneAgentWatch(
    {
      paneAgents: (ids) => backendApi.paneAgents(ids),
      panesWithoutShell: (ids) => backendApi.panesWithoutShell(ids),
      paneAgentSessions: (ids) => backendApi.paneAgentSessions(ids),
    },
    {
      tabs: () => useStore.getState().tabs,
      setPane: (tabId, paneId, patch) => useStore.getState().setPane(tabId, paneId, patch),
      autoNameTab: (tabId, name) => useStore.getState().autoNameTab(tabId, name),
    },
  );
  return watch.start();
}

/** The main window's root. */
export function App() {
  useEffect(() => startMainWindow(), []);
  useEffect(() => startPaneAgentWatch(), []);
  const broadcast = useStore((s) => s.broadcast);
  const customTitlebar = useStore((s) => s.settings?.customTitlebar !== false) && CUSTOM_TITLEBAR_AVAILABLE;
  const vertical = useStore((s) => s.settings?.verticalTabs === true);
  const noTabs = useStore((s) => !s.tabs.some((tab) => !tab.chief));
  const quitConfirm = useShellState((s) => s.quitConfirm);
  const dropMessage = useDropState((s) => s.message);
  const classes = ['app'];
  if (broadcast) classes.push('broadcasting');
  if (customTitlebar) classes.push('custom-tb');
  return (
    <div className={classes.join(' ')}>
      <main className="main">
        <TabBar customTitlebar={customTitlebar} />
        <div className="main-row">
          {vertical && !noTabs && <VerticalTabs />}
          <div className="terminal-area">
            {noTabs && <Welcome />}
            <TabLayouts />
          </div>
        </div>
      </main>
      {customTitlebar && <WindowEdges />}
      <SettingsHost />
      <CoordLayer />
      <BackgroundSessions />
      <DropOverlay />
      <DropToast />
      <ToastHost suppressed={dropMessage !== null} />
      {quitConfirm !== null && <QuitConfirm count={quitConfirm} />}
    </div>
  );
}
