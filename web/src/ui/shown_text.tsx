// The one way a text that came from outside (a name, a path, a title, a link
// target, a server's answer) reaches the screen: through the visible rule,
// so that its hidden characters, its bidi controls and its look-alike
// letters are shown for what they are. Views draw such a text with <Shown>
// or, where a plain string is wanted (a tooltip, a label, a part of a
// translated sentence), with asSeen(); the sources test holds every view to it.

import { createContext, useContext, useMemo, type ReactNode } from 'react';
import { lookAlikes, seenAmong } from './look_alikes';
import { showControls } from './visible_controls';

/** `text` as the person is to read it (the visible rule); no text stays none. */
export function asSeen(text: string, keepLines?: boolean): string;
export function asSeen(text: string | undefined, keepLines?: boolean): string | undefined;
export function asSeen(text: string | null | undefined, keepLines?: boolean): string | null | undefined;
export function asSeen(text: string | null | undefined, keepLines = false): string | null | undefined {
  return text == null ? text : showControls(text, keepLines);
}

/** Draws `text` through the visible rule. */
export function Shown(props: { text: string; lines?: boolean }) {
  return <>{asSeen(props.text, props.lines)}</>;
}

/**
 * Every name on screen (this PC's tabs, the linked PCs, their helpers' tabs),
 * read once where they are all known: a view that draws one of them takes its
 * look-alike mark from here, so each side of a pair is marked alike. What is
 * not drawn by a view (a toast, a confirm's question, a tip built by a plain
 * function) reads the same set through nameSeenNow().
 */
const NamesOnScreen = createContext<ReadonlySet<string>>(new Set());
let markedNow: ReadonlySet<string> = new Set();

export function NamesOnScreenProvider(props: { names: readonly string[]; children: ReactNode }) {
  const key = props.names.join('\u0000');
  const marked = useMemo(() => lookAlikes(props.names), [key]);
  markedNow = marked;
  return <NamesOnScreen.Provider value={marked}>{props.children}</NamesOnScreen.Provider>;
}

/**
 * How a tab's, a linked PC's or a helper's name is to be read: the visible
 * rule and, among look-alikes on screen, their mark. `drawn` is the label the
 * name is shown in when it is more than the name (a PC's name with a part of
 * its link id, a tab's title with its " · 2").
 */
export type NameSeen = (name: string, drawn?: string) => string;

/** The name drawer for views, under the names on screen around them. */
export function useNameSeen(): NameSeen {
  const marked = useContext(NamesOnScreen);
  return (name, drawn) => seenAmong(name, marked, drawn);
}

/** The same drawer for a text built outside a view (a toast, a question), under the names last on screen. */
export const nameSeenNow: NameSeen = (name, drawn) => seenAmong(name, markedNow, drawn);
