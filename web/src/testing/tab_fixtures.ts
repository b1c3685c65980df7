// Tab and pane records for tests: a connected local pane named after its id,
// its mounted view with a given screen,
// and a tab whose panes sit side by side in layout order.

import type { Pane, Tab } from '../store/tab_types';
import type { PaneViewHandle } from '../features/terminal/pane_registry';

export const fixturePane = (id: string, extra: Partial<Pane> = {}): Pane => ({
  id,
  kind: 'local',
  title: id,
  status: 'connected',
  ...extra,
});

/** The first pane is active; `extra` may set the title and any other field. */
export function fixtureTab(id: string, panes: Pane[], extra: Partial<Tab> = {}): Tab {
  const layout = panes.slice(1).reduce<Tab['layout']>(
    (a, p, i) => ({
      type: 'split',
      id: `${id}-s${i}`,
      dir: 'row',
      ratio: 0.5,
      a,
      b: { type: 'pane', pane: p },
    }),
    { type: 'pane', pane: panes[0] },
  );
  return { id, title: id, layout, activePaneId: panes[0].id, ...extra };
}

/** A mounted terminal view of a pane whose screen shows what `rows` answers at each look. */
export const fixturePaneView = (
  paneId: string,
  rows: () => string[],
  sessionId = `s-${paneId}`,
): PaneViewHandle => ({
  paneId,
  sessionId: () => sessionId,
  readScreenLines: (n) => rows().slice(-n),
  selection: () => '',
  lastCommandOutput: async () => '',
  openSearch: () => {},
  renderer: () => 'dom',
  fontSize: () => 13,
});
