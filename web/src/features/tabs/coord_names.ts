// What the coordination registry calls each pane: the name its tab shows in
// the strip and the pane's live folder, so that cards, `corvella list`, the
// gateway and the board speak of the panes as the window shows them. The
// registry finds a pane by its name without regard to letter case, so two
// panes that would carry the same name are told apart: a name the person, a
// spawn or a link gave a tab is the person's way to reach that pane, so it is
// kept, and the " · N" mark goes to a pane whose name came from its folder or
// its agent, whichever comes first in the strip.

import type { Server, Settings } from '../../api/records';
import { translate, type Locale } from '../../i18n/translate';
import type { Pane, Tab } from '../../store/tab_types';
import { panesOf } from '../../store/tab_types';
import { paneAgent, tabDisplayTitle } from './tab_look';
import { nameSeenNow, type NameSeen } from '../../ui/shown_text';

const MIDDLE_DOT = '\u00b7';

/** `base`, or the first of "base · 2", "base · 3", ... that `taken` does not hold. */
export function uniqueName(base: string, taken: (name: string) => boolean): string {
  if (!taken(base)) return base;
  for (let n = 2; ; n++) {
    const candidate = `${base} ${MIDDLE_DOT} ${n}`;
    if (!taken(candidate)) return candidate;
  }
}

/**
 * The folder the pane is in now: while an agent runs, the agent's own folder
 * (a shell that ran `cd there && agent` last reported the folder it left);
 * else the shell's report, else its agent's, else where it was opened.
 */
export function paneLiveFolder(pane: Pane): string {
  const agentFolder = pane.agentSession?.cwd;
  if (agentFolder && paneAgent(pane)) return agentFolder;
  return pane.cwd || agentFolder || pane.launchCwd || '';
}

/**
 * Every pane's registry name by pane id: its tab's shown title (`titleOf`,
 * the strip's own function). Of two equal names (letter case aside) a given
 * one (the first pane of a tab whose title was given) comes before a derived
 * one, then tab order decides; each later one is followed by " · 2" and so on.
 */
export function coordPaneNames(tabs: readonly Tab[], titleOf: (tab: Tab) => string): Map<string, string> {
  const names = new Map<string, string>();
  const taken = new Set<string>();
  const panes = tabs.flatMap((tab) => {
    const base = titleOf(tab).trim() || 'pane';
    return panesOf(tab.layout).map((pane, i) => ({ pane, base, given: i === 0 && tab.titleManual === true }));
  });
  const order = [...panes.filter((p) => p.given), ...panes.filter((p) => !p.given)];
  for (const { pane, base } of order) {
    const name = uniqueName(base, (n) => taken.has(n.toLowerCase()));
    taken.add(name.toLowerCase());
    names.set(pane.id, name);
  }
  // In tab order, as the callers list them.
  return new Map(panes.map(({ pane }) => [pane.id, names.get(pane.id)!]));
}

/**
 * What the strip shows for each tab: the registry name of its first pane, so
 * that two tabs of one title carry the same " · 2" mark there as in
 * `corvella list` and on cards, with its hidden characters and look-alike
 * letters shown by name and the look-alike mark of the names on screen, so
 * that "be\u200Dta" or a Cyrillic "аlpha" does not pass for another tab. What
 * it gives is drawn as it is: every view that names a tab by `titleOf` takes
 * it from here.
 */
export function stripTitles(
  tabs: readonly Tab[],
  plainTitleOf: (tab: Tab) => string,
  seenName: NameSeen = nameSeenNow,
): (tab: Tab) => string {
  const names = coordPaneNames(tabs, plainTitleOf);
  return (tab) => seenName(tab.title, names.get(panesOf(tab.layout)[0]?.id ?? '') ?? plainTitleOf(tab));
}

interface ShownState {
  tabs: readonly Tab[];
  servers: readonly Server[];
  settings: Settings | null;
  locale: Locale;
}

const shownTitleOf = (s: ShownState) => {
  const thisPc = translate(s.locale, 'proj.local');
  return (tab: Tab) => tabDisplayTitle(tab, s.servers, s.settings, thisPc);
};

/** `coordPaneNames` with the titles the tab strip shows for this state. */
export function shownPaneNames(s: ShownState): Map<string, string> {
  return coordPaneNames(s.tabs, shownTitleOf(s));
}

/** `stripTitles` for this state: what the strip calls each tab, for every menu and list that names tabs. */
export function shownStripTitles(s: ShownState): (tab: Tab) => string {
  return stripTitles(s.tabs, shownTitleOf(s));
}
