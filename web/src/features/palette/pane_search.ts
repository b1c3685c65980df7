// The palette's search through the text of every pane: tabs in tab order,
// panes in layout order, bounded per pane and in all. A pane's text is read
// and looked through a slice a task, so a scrollback of a hundred thousand
// lines in a few panes leaves the page answering keys while it is searched.

import { panesOf, type Tab } from '../../store/tab_types';
import { eachTask, type LineSource } from '../terminal/buffer_reader';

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

/**
 * Lines holding the text, in any letter case; a pane without text is
 * counted but not looked at. Answers null when `signal` aborts first (a
 * newer search took its place).
 */
export async function searchPanes(
  tabs: readonly Tab[],
  find: string,
  linesOf: (paneId: string) => LineSource | undefined,
  signal?: AbortSignal,
): Promise<PaneSearch | null> {
  const needle = find.toLowerCase();
  const out: PaneSearch = { hits: [], looked: 0, panes: 0 };
  const panes = tabs.flatMap((tab) => panesOf(tab.layout).map((pane) => ({ tab, pane })));
  let at = 0;
  let source: LineSource | undefined;
  let taken = 0;
  // One slice of one pane a task; panes without text are passed in the same task.
  const whole = await eachTask(() => {
    while (!source) {
      if (at >= panes.length || out.hits.length >= IN_ALL) return false;
      out.panes++;
      source = linesOf(panes[at].pane.id);
      taken = 0;
      if (source) out.looked++;
      else at++;
    }
    const { tab, pane } = panes[at];
    const slice = taken < PER_PANE && out.hits.length < IN_ALL ? source.next() : null;
    if (slice === null) {
      source = undefined;
      at++;
      return true;
    }
    for (const line of slice) {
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
    return true;
  }, signal);
  return whole ? out : null;
}
