// What the main window mounts for errands and talks: both engines, started
// once (talks first), their palette rows, their dialogs and panels, and the
// tab drop menu.

import './relay.css';
import { useEffect } from 'react';
import { registerPaletteOpener } from '../palette/actions';
import { ConnectItems, RelayTabMarks, tabLinkGesture, TabDropMenu } from './connect_menu';
import { ErrandDialog, ErrandList } from './errand_views';
import { openErrandDraft, openErrandList, startErrandEngine } from './errand_store';
import { startTalkEngine } from './talk_store';
import { TalkPanel, TalkStartDialog } from './talk_views';

export function startRelayEngines(): () => void {
  const stopTalks = startTalkEngine();
  const stopErrands = startErrandEngine();
  const unregister = [
    registerPaletteOpener('errand-send', (s) => {
      if (s.activeTabId) openErrandDraft(s.activeTabId);
    }),
    registerPaletteOpener('errand-list', () => openErrandList()),
  ];
  return () => {
    stopErrands();
    stopTalks();
    for (const off of unregister) off();
  };
}

export function RelayLayer() {
  useEffect(() => startRelayEngines(), []);
  return (
    <>
      <TalkStartDialog />
      <ErrandDialog />
      <ErrandList />
      <TalkPanel />
      <TabDropMenu />
    </>
  );
}

export { ConnectItems, RelayTabMarks, tabLinkGesture };
