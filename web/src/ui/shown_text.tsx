// The one way a text that came from outside (a name, a path, a title, a link
// target, a server's answer) reaches the screen: through the visible rule,
// so that its hidden characters, its bidi controls and its look-alike
// letters are shown for what they are. Views draw such a text with <Shown>
// or, where a plain string is wanted (a tooltip, a label, a part of a
// translated sentence), with asSeen(); the sources test holds every view to it.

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
