import '../features/tabs/tabs.css';
import '../features/terminal/terminal.css';
import '../features/alerts/alerts.css';
import { lazy, Suspense, useEffect } from 'react';
import { PeerViewer } from '../features/peers/peer_viewer';
import { GuestBanner } from '../features/peers/peer_banner';
import { HelperBand } from '../features/peers/peer_band';
import { usePeerStore } from '../features/peers/peer_store';
import { NamesOnScreenProvider } from '../ui/shown_text';
import { ChiefBar, ChiefBoard, ChiefFloat, useChiefSideMargin } from '../features/chief/chief_feature';
import { Sidebar } from '../features/servers/sidebar';
import { TabBar } from '../features/tabs/tab_bar';
import { VerticalTabs } from '../features/tabs/vertical_tabs';
import { Welcome } from '../features/welcome/welcome';
import { PaneGrid } from '../features/terminal/pane_grid';
import { StatusBar } from '../features/status/status_bar';
import { SnippetBar } from '../features/palette/snippet_bar';
import { PanelBoundary } from '../ui/panel_boundary';
import { translate } from '../i18n/translate';
import { useStore } from '../app/main_store';
import { CUSTOM_TITLEBAR_AVAILABLE } from './settings_sync';
import { useLaterLayersDue } from './later_layers_due';
import { startMainWindow } from './start_main_window';
import { useWarmTabs } from './warm_tabs';
import { WindowEdges } from './window_edges';

// Views not on the first screen load on first use; until their code is in,
// nothing is drawn in their place.
const SessionsPanel = lazy(() =>
  import('../features/sessions/sessions_panel').then((m) => ({ default: m.SessionsPanel })),
);

const NAME_SEP = '\u0000';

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
          // A tab in the background is laid out all the same, only not seen:
          // its panes' terminals then measure the area they will be shown in
          // from their start and follow the window's resizes, where a tab
          // taken out of the layout measured nothing and ran at the
          // terminal's least size until it was looked at. It stays inside
          // the window: the widget pauses while it lies outside, and the
          // terminals of a tab moved out of it ran at that least size
          // again. They draw nothing while it is not shown (frame_pacing.ts).
          return (
            <div
              key={tab.id}
              className={tab.peerHelper ? 'tab-layout with-band' : 'tab-layout'}
              style={{
                visibility: active ? 'visible' : 'hidden',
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

// Everything the first frame does not show (dialogs, cards, watchers, the
// layers of the coordination, peer and assistant features) comes in its own
// chunk, fetched when later_layers_due.ts says it is due.
const LaterLayers = lazy(() => import('./later_layers').then((m) => ({ default: m.LaterLayers })));

/** The main window's root. */
export function App() {
  useEffect(() => startMainWindow(), []);
  const laterDue = useLaterLayersDue();
  const broadcast = useStore((s) => s.broadcast);
  const customTitlebar = useStore((s) => s.settings?.customTitlebar !== false) && CUSTOM_TITLEBAR_AVAILABLE;
  const vertical = useStore((s) => s.settings?.verticalTabs === true);
  const noTabs = useStore((s) => !s.tabs.some((tab) => !tab.chief));
  // Until the start has opened its tabs, an empty strip is no empty window:
  // the welcome screen (and the setup check it runs) would only stand in the
  // way of the first pane.
  const settled = useStore((s) => s.startSettled);
  const sessionsOpen = useStore((s) => s.sessionsOpen);
  // Every name on screen in one list (this PC's tabs, the linked PCs, their
  // helpers' tabs), held as one string so that a change elsewhere in the
  // stores draws nothing anew.
  const tabNames = useStore((s) => s.tabs.map((tab) => tab.title).join(NAME_SEP));
  const peerNames = usePeerStore((s) =>
    s.peers.flatMap((p) => [p.name, ...p.panes.map((pane) => pane.name)]).join(NAME_SEP),
  );
  const namesOnScreen = `${tabNames}${NAME_SEP}${peerNames}`.split(NAME_SEP);
  const locale = useStore((s) => s.locale);
  const chiefMargin = useChiefSideMargin();
  const classes = ['app'];
  if (broadcast) classes.push('broadcasting');
  if (customTitlebar) classes.push('custom-tb');
  return (
    <NamesOnScreenProvider names={namesOnScreen}>
      <div className={classes.join(' ')}>
        <PanelBoundary show name={translate(locale, 'panel.sidebar')}>
          <Sidebar />
        </PanelBoundary>
        <main className="main" style={chiefMargin ? { marginRight: chiefMargin } : undefined}>
          <PanelBoundary show name={translate(locale, 'panel.tabs')}>
            <TabBar customTitlebar={customTitlebar} />
          </PanelBoundary>
          <GuestBanner />
          <PanelBoundary name="quickBar">
            <SnippetBar />
          </PanelBoundary>
          <ChiefBar />
          <ChiefBoard />
          <div className="main-row">
            {vertical && !noTabs && <VerticalTabs />}
            <div className="terminal-area">
              <PanelBoundary show name={translate(locale, 'panel.terminals')}>
                {noTabs && settled && <Welcome />}
                <TabLayouts />
                <PeerViewer />
              </PanelBoundary>
            </div>
            {sessionsOpen && (
              <PanelBoundary show name={translate(locale, 'sessions.title')}>
                <Suspense fallback={null}>
                  <SessionsPanel />
                </Suspense>
              </PanelBoundary>
            )}
          </div>
          <PanelBoundary show name={translate(locale, 'panel.statusBar')}>
            <StatusBar />
          </PanelBoundary>
        </main>
        {customTitlebar && <WindowEdges />}
        {laterDue && (
          <PanelBoundary name={translate(locale, 'panel.overlay')}>
            <Suspense fallback={null}>
              <LaterLayers />
            </Suspense>
          </PanelBoundary>
        )}
      </div>
    </NamesOnScreenProvider>
  );
}
