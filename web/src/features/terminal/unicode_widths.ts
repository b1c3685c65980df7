// Cell widths for the pane's terminal. Unicode 11 tables make East Asian and
// most emoji two cells wide, but a character made an emoji by a variation
// selector (❤️, ✔️) stays one cell there while the font draws it two wide,
// so it overlapped the next cell. Grapheme clustering measures the whole
// cluster, so such an emoji takes the two cells it is drawn in.

import { UnicodeGraphemesAddon } from '@xterm/addon-unicode-graphemes';
import type { Terminal } from '@xterm/xterm';

export function applyGraphemeWidths(term: Terminal): void {
  term.loadAddon(new UnicodeGraphemesAddon());
}
