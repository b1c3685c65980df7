// The xterm options a pane's terminal is built with, from the settings and
// the theme, and the character runs its ligatures join.

import type { ITerminalOptions } from '@xterm/xterm';
import { getTheme } from '../../theme/themes';
import { terminalPxFor } from '../../theme/ui_scale';

export const LIGATURES = [
  '<==>',
  '<=>',
  '===',
  '!==',
  '<<=',
  '>>=',
  '<->',
  '-->',
  '==>',
  '|||',
  ':::',
  '=>',
  '->',
  '<-',
  '<=',
  '>=',
  '==',
  '!=',
  '&&',
  '||',
  '|>',
  '<|',
  '++',
  '--',
  '::',
  '//',
  '/*',
  '*/',
  '**',
  '...',
  '..',
  '>>',
  '<<',
  '~~',
  '=~',
  '!~',
  '??',
  '?.',
  '<>',
  '</',
  '/>',
  '__',
];

/** A setting's number, or the fallback when it is missing or not finite. */
export const num = (v: unknown, fallback: number) =>
  typeof v === 'number' && Number.isFinite(v) ? v : fallback;
/** A setting's text, or "". */
export const txt = (v: unknown) => (typeof v === 'string' ? v : '');

export function terminalOptions(settings: Record<string, unknown> | null, themeId: string): ITerminalOptions {
  const s = settings ?? {};
  const font = txt(s.font);
  return {
    fontFamily: `${font ? `"${font}"` : '"JetBrains Mono"'}, Menlo, Consolas, monospace`,
    fontSize: terminalPxFor(num(s.fontSize, 14), s.uiScale),
    lineHeight: num(s.lineHeight, 1),
    letterSpacing: terminalPxFor(num(s.letterSpacing, 0), s.uiScale),
    scrollback: num(s.scrollback, 10000),
    cursorStyle: s.cursorStyle === 'block' || s.cursorStyle === 'underline' ? s.cursorStyle : 'bar',
    cursorBlink: s.cursorBlink !== false,
    wordSeparator: typeof s.wordSeparator === 'string' ? s.wordSeparator : ' ()[]{}\',"`',
    fontWeight: num(s.fontWeight, 400) as ITerminalOptions['fontWeight'],
    fontWeightBold: num(s.fontWeightBold, 700) as ITerminalOptions['fontWeightBold'],
    minimumContrastRatio: num(s.minContrast, 1),
    scrollSensitivity: num(s.scrollSensitivity, 1),
    theme: { ...getTheme(themeId).xterm },
    // A glyph wider than its cell (a symbol from a wider fallback font) is
    // squeezed into it rather than drawn over the next one.
    rescaleOverlappingGlyphs: true,
    macOptionIsMeta: true,
    allowProposedApi: true,
  };
}
