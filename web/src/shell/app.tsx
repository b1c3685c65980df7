import '../features/tabs/tabs.css';
import '../features/terminal/terminal.css';
import '../features/alerts/alerts.css';
import { lazy, Suspense, useEffect } from 'react';
import { PaneAgentWatch } from '../features/agents/pane_agent_watch';
import { UsageLayer } from '../features/usage/usage_layer';
import { notifyUser } from '../features/alerts/notify_user';
import { ResumeCard } from '../features/alerts/resume_card';
import { BriefingCard } from '../features/limits/briefing_card';
import { LimitCard } from '../features/limits/limit_card';
import { registerLimitsPaletteRows, startBriefingWatch } from '../features/limits/limits_page';
import { CoordLayer } from '../features/coord/coord_layer';
import { RelayLayer } from '../features/relay/relay_layer';
import { PeerLayer } from '../features/peers/peer_layer';
import { GuestBanner } from '../features/peers/peer_banner';
import { PeerViewer } from '../features/peers/peer_viewer';
import { HelperBand } from '../features/peers/peer_band';
import { usePeerStore } from '../features/peers/peer_store';
import {
  ChiefBar,
  ChiefBoard,
  ChiefFloat,
  ChiefLayer,
  applyChiefTrust,
  useChiefSideMargin,
} from '../features/chief/chief_feature';
import { startWorkQueue } from '../features/coord/work_queue_pass';
import { GitLayer } from '../features/fanout/git_layer';
import { GithubHost } from '../features/github/github_host';
import { ReviewLayer } from '../features/review/review_layer';
import { AssistantLayer } from '../features/assistant/assistant_layer';
import { ChangelogModal, UpdatedBanner } from '../features/updates/release_notes_view';
import { OnboardingWizard } from '../features/onboarding/onboarding_wizard';
import { ForkDialogHost } from '../features/fork/fork_dialog';
import { startPhoneRemoteSync } from '../features/phone/phone_remote';
import { BackgroundSessionsCard } from '../features/daemon/background_sessions_card';
import { Sidebar } from '../features/servers/sidebar';
import { TabBar } from '../features/tabs/tab_bar';
import { VerticalTabs } from '../features/tabs/vertical_tabs';
import { Welcome } from '../features/welcome/welcome';
import { PaneGrid } from '../features/terminal/pane_grid';
import { SettingsHost } from '../features/settings/settings_host';
import { StatusBar } from '../features/status/status_bar';
import { PaletteHost } from '../features/palette/palette_host';
import { SnippetBar, SnippetPickerHost } from '../features/palette/snippet_bar';
import { PanelBoundary } from '../ui/panel_boundary';
import { SetupCard } from '../features/setup/setup_card';
import { UsageAskCard } from '../features/stats/usage_ask_card';
import { startSetupWatch } from '../features/setup/setup_flow';
import { registerSetupPaletteRows } from '../features/setup/palette_rows';
import { backendApi } from '../ipc/backend_api';
import { translate } from '../i18n/translate';
import { useStore } from '../app/main_store';
import { ToastHost } from '../ui/toast_host';
import { DropOverlay, DropToast, useDropState } from './file_drop';
import { QuitConfirm } from './quit_confirm';
import { CUSTOM_TITLEBAR_AVAILABLE } from './settings_sync';
import { useShellState } from './shell_state';
import { startMainWindow } from './start_main_window';
import { useWarmTabs } from './warm_tabs';
import { WindowEdges } from './window_edges';

// Views not on the first screen load on first use; until their code is in,
// nothing is drawn in their place.
const SessionsPanel = lazy(() =>
  import('../features/sessions/sessions_panel').then((m) => ({ default: m.SessionsPanel })),
);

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
  // A linked PC's screen docked under its lead takes the lower part of the area.
  const dockedUnder = usePeerStore((s) => (s.viewer?.dock ? (s.viewer.leadTabId ?? null) : null));
  const dockPct = usePeerStore((s) => s.dockPct);
  return (
    <>
      {tabs
        .filter((tab) => !tab.chief && warm.includes(tab.id))
        .map((tab) => {
          const active = tab.id === activeTabId;
          return (
            <div
              key={tab.id}
              className={tab.peerHelper ? 'tab-layout with-band' : 'tab-layout'}
              style={{
                display: active ? 'block' : 'none',
                ...(dockedUnder === tab.id ? { bottom: `${dockPct}%` } : {}),
              }}
            >
              <ChiefFloat tabId={tab.id} />
              <HelperBand tabId={tab.id} />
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
  useEffect(() => startSetupWatch(), []);
  useEffect(() => startBriefingWatch(), []);
  useEffect(() => registerSetupPaletteRows(), []);
  useEffect(() => registerLimitsPaletteRows(), []);
  useEffect(() => startWorkQueue(), []);
  // Before the settings arrive the switch reads as off, and a first turn
  // then would switch off what the last run switched on.
  const settingsLoaded = useStore((s) => s.settings !== null);
  useEffect(() => {
    if (settingsLoaded) startPhoneRemoteSync();
  }, [settingsLoaded]);
  const broadcast = useStore((s) => s.broadcast);
  const customTitlebar = useStore((s) => s.settings?.customTitlebar !== false) && CUSTOM_TITLEBAR_AVAILABLE;
  const vertical = useStore((s) => s.settings?.verticalTabs === true);
  const noTabs = useStore((s) => !s.tabs.some((tab) => !tab.chief));
  const sessionsOpen = useStore((s) => s.sessionsOpen);
  const quitConfirm = useShellState((s) => s.quitConfirm);
  const dropMessage = useDropState((s) => s.message);
  const locale = useStore((s) => s.locale);
  const chiefMargin = useChiefSideMargin();
  const classes = ['app'];
  if (broadcast) classes.push('broadcasting');
  if (customTitlebar) classes.push('custom-tb');
  return (
    <div className={classes.join(' ')}>
      <Sidebar />
      <main className="main" style={chiefMargin ? { marginRight: chiefMargin } : undefined}>
        <TabBar customTitlebar={customTitlebar} />
        <GuestBanner />
        <PanelBoundary name="quickBar">
          <SnippetBar />
        </PanelBoundary>
        <ChiefBar />
        <ChiefBoard />
        <div className="main-row">
          {vertical && !noTabs && <VerticalTabs />}
          <div className="terminal-area">
            {noTabs && <Welcome />}
            <TabLayouts />
            <PeerViewer />
          </div>
          {sessionsOpen && (
            <Suspense fallback={null}>
              <SessionsPanel />
            </Suspense>
          )}
        </div>
        <PanelBoundary name={translate(locale, 'panel.statusBar')}>
          <StatusBar />
        </PanelBoundary>
      </main>
      {customTitlebar && <WindowEdges />}
      <SettingsHost />
      <PaletteHost />
      <PanelBoundary name="snippetPicker">
        <SnippetPickerHost />
      </PanelBoundary>
      <UsageLayer />
      <CoordLayer notice={notifyUser} applyChiefTrust={() => applyChiefTrust(true)} />
      <RelayLayer />
      <PeerLayer />
      <ChiefLayer />
      <GitLayer />
      <ForkDialogHost />
      <GithubHost />
      <ReviewLayer />
      <AssistantLayer />
      <SetupCard />
      <UpdatedBanner />
      <ChangelogModal />
      <OnboardingWizard />
      <div className="corner-stack">
        <ResumeCard />
        <LimitCard />
        <BriefingCard />
        <BackgroundSessions />
        <UsageAskCard />
      </div>
      <DropOverlay />
      <DropToast />
      <ToastHost suppressed={dropMessage !== null} />
      {quitConfirm !== null && <QuitConfirm count={quitConfirm} />}
    </div>
  );
}
