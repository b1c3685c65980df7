// Page-wide counters behind the tab, pane and split ids. Pane ids name
// scrollback files and survive restarts in the tab snapshot, so the pane
// counter is moved past every restored id and never hands one out twice.

let tabCounter = 0;
let paneCounter = 0;
let splitCounter = 0;

export const newTabId = () => `tab-${++tabCounter}`;
export const newPaneId = () => `pane-${++paneCounter}`;
export const newSplitId = () => `split-${++splitCounter}`;

/** Moves the pane counter past the number of a restored "pane-N" id. */
export function notePaneId(id: string): void {
  const match = /^pane-(\d+)$/.exec(id);
  if (!match) return;
  const n = Number(match[1]);
  if (Number.isSafeInteger(n) && n > paneCounter) paneCounter = n;
}

export function resetIdsForTests(): void {
  tabCounter = 0;
  paneCounter = 0;
  splitCounter = 0;
}
