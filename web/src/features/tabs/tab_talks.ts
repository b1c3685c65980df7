// The running agent talks as the tab bar needs them: pairs of pane ids. The
// talk feature publishes them; the tab tree draws two top tabs holding a
// talk's panes side by side.

import { createStore } from '../../store/create_store';
import type { TalkPair } from './tab_look';

export const useTabTalks = createStore<{
  pairs: readonly TalkPair[];
  /** Shows the panel of the talk between these panes (the talk feature sets it). */
  open: ((pair: TalkPair) => void) | null;
}>(() => ({ pairs: [], open: null }));

const sameList = (a: readonly TalkPair[], b: readonly TalkPair[]) =>
  a.length === b.length && a.every((p, i) => p[0] === b[i][0] && p[1] === b[i][1]);

/** Replaces the running talks; an unchanged list leaves the bar alone. */
export function publishTalkPairs(pairs: readonly TalkPair[]): void {
  if (!sameList(useTabTalks.getState().pairs, pairs)) useTabTalks.setState({ pairs: [...pairs] });
}
