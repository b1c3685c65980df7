// The palette's search through the text of every pane: tabs in tab order,
// panes in layout order, bounded per pane and in all.

import { panesOf, type Tab } from '../../store/tab_types';

export interface PaneHit {
  tabId: string;
  paneId: string;
  tabName: string;
  paneName: string;
  line: string;
}

export interface PaneSearch {
  hits: PaneHit[];
  looked: number;
  panes: number;
}

const PER_PANE = 50;
const IN_ALL = 500;
const LINE_MAX = 300;

/** Lines holding the text, in any letter case; a pane without text is counted but not looked at. */
export function searchPanes(
  tabs: readonly Tab[],
  find: string,
  textOf: (paneId: string) => string | undefined,
): PaneSearch {
  const needle = find.toLowerCase();
  const out: PaneSearch = { hits: [], looked: 0, panes: 0 };
  for (const tab of tabs) {
    for (const pane of panesOf(tab.layout)) {
      if (out.hits.length >= IN_ALL) return out;
      out.panes++;
      const text = textOf(pane.id);
      if (text === undefined) continue;
      out.looked++;
      let taken = 0;
      for (const line of text.split(/\r?\n/)) {
        if (taken >= PER_PANE || out.hits.length >= IN_ALL) break;
        if (!line.toLowerCase().includes(needle)) continue;
        taken++;
        out.hits.push({
          tabId: tab.id,
          paneId: pane.id,
          tabName: tab.title || tab.id.slice(0, 6),
          paneName: pane.title || pane.kind,
          line: line.trim().slice(0, LINE_MAX),
        });
      }
    }
  }
  return out;
}
