// The main window's layers and watchers that its first frame does not show.
// They come in a chunk of their own after the first usable frame (see app.tsx).

import { useEffect } from 'react';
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
import { ChiefLayer, applyChiefTrust } from '../features/chief/chief_feature';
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
import { SettingsHost } from '../features/settings/settings_host';
import { PaletteHost } from '../features/palette/palette_host';
import { SnippetPickerHost } from '../features/palette/snippet_bar';
import { PanelBoundary } from '../ui/panel_boundary';
import { SetupCard } from '../features/setup/setup_card';
import { UsageAskCard } from '../features/stats/usage_ask_card';
import { startSetupWatch } from '../features/setup/setup_flow';
import { registerSetupPaletteRows } from '../features/setup/palette_rows';
import { backendApi } from '../ipc/backend_api';
import { useStore } from '../app/main_store';
import { ToastHost } from '../ui/toast_host';
import { DropOverlay, DropToast, useDropState } from './file_drop';
import { QuitConfirm } from './quit_confirm';
import { useShellState } from './shell_state';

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

export function LaterLayers() {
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
  const quitConfirm = useShellState((s) => s.quitConfirm);
  const dropMessage = useDropState((s) => s.message);
  return (
    <>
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
    </>
  );
}
