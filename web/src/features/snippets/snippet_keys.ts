// Alt+1…9 run the active pane's offered snippets by position, whether or not
// the quick bar shows; a key beyond the list is left to the terminal.

import { translate } from '../../i18n/translate';
import { useStore } from '../../store/main_access';
import { registerKeyAction, setSnippetCounter } from '../keys/actions';
import { activePaneSnippets, runSnippetInPane } from './snippet_run';

const NO_SESSION_MS = 3000;

/** Runs the n-th offered snippet (1-based) of the active pane. */
export async function runSnippetNumber(n: number): Promise<void> {
  const { pane, list } = activePaneSnippets();
  const snippet = list[n - 1];
  if (!snippet) return;
  const ran = pane ? await runSnippetInPane(pane, snippet) : false;
  if (!ran) {
    const s = useStore.getState();
    s.showToast(translate(s.locale, 'snippet.noSession'), NO_SESSION_MS, 'warn');
  }
}

/** Claims the snippet keys; answers a tear-down. */
export function registerSnippetKeys(): () => void {
  setSnippetCounter(() => activePaneSnippets().list.length);
  const undo = [1, 2, 3, 4, 5, 6, 7, 8, 9].map((n) =>
    registerKeyAction(`runSnippet${n}`, () => void runSnippetNumber(n)),
  );
  return () => {
    setSnippetCounter(() => 0);
    for (const u of undo) u();
  };
}
