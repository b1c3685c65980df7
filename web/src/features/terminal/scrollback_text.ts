// The scrollback text a pane saves and restores: capped in length, never
// ending inside an alternate screen a restore would reopen, and followed (on a
// restore or a new connection) by a reset of the modes a program left on.

/** Mouse reporting, focus reports, bracketed paste and application keys off; cursor shown. */
export const MODE_RESET =
  '\u001b[?9l\u001b[?1000l\u001b[?1001l\u001b[?1002l\u001b[?1003l\u001b[?1004l\u001b[?1005l\u001b[?1006l\u001b[?1015l\u001b[?2004l\u001b[?1l\u001b>\u001b[?25h';
export const SCROLLBACK_SAVE_MAX = 524288;
const ALT_ENTER = '\u001b[?1049h';
const ALT_LEAVE = '\u001b[?1049l';

/** Cuts saved text at an alternate-screen entry that was never left. */
export function cutAtOpenAltScreen(text: string): string {
  const at = text.lastIndexOf(ALT_ENTER);
  if (at < 0 || text.indexOf(ALT_LEAVE, at) >= 0) return text;
  return text.slice(0, at);
}

/** The last SCROLLBACK_SAVE_MAX characters, starting after a line break when one lies within them. */
export function capScrollback(text: string): string {
  if (text.length <= SCROLLBACK_SAVE_MAX) return text;
  const tail = text.slice(text.length - SCROLLBACK_SAVE_MAX);
  const nl = tail.indexOf('\n');
  return nl >= 0 ? tail.slice(nl + 1) : tail;
}
