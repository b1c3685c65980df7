import { readText, SHELL_KEYS, writeText } from '../ipc/local_storage';
import { contrastRatio } from './contrast';
import { DEFAULT_DARK_THEME, isKnownTheme, type Theme } from './themes';

const DARK_TEXT = '#0a0d13';
const WHITE = '#ffffff';

/** The tokens a theme gets on top of its own: warning, pin and text on coloured surfaces. */
export function derivedTokens(
  theme: Theme,
): Record<'--warn' | '--pin' | '--on-accent' | '--on-danger', string> {
  const { ui, dark } = theme;
  const accent = ui['--accent'] ?? '#7aa2f7';
  const danger = ui['--danger'] ?? '#f7768e';
  const bg = ui['--bg'] ?? DARK_TEXT;
  return {
    '--warn': ui['--warn'] ?? (dark ? '#e0af68' : '#8a5a00'),
    '--pin': ui['--pin'] ?? (dark ? '#f0b44c' : '#a86a12'),
    // A tie goes to the dark text.
    '--on-accent':
      ui['--on-accent'] ??
      (contrastRatio(DARK_TEXT, accent) >= contrastRatio(WHITE, accent) ? DARK_TEXT : WHITE),
    // Always computed; a tie goes to white.
    '--on-danger': contrastRatio(bg, danger) > contrastRatio(WHITE, danger) ? bg : WHITE,
  };
}

/**
 * Colours the page with a theme: its tokens and the derived ones on the root
 * element, with transitions held off for two frames so that the whole page
 * swaps in one step.
 */
export function applyTheme(theme: Theme): void {
  const root = document.documentElement;
  root.classList.add('theme-swap');
  requestAnimationFrame(() => requestAnimationFrame(() => root.classList.remove('theme-swap')));
  for (const [token, value] of Object.entries(theme.ui)) root.style.setProperty(token, value);
  for (const [token, value] of Object.entries(derivedTokens(theme))) root.style.setProperty(token, value);
  root.dataset.theme = theme.id;
  root.dataset.dark = String(theme.dark);
  const bg = theme.ui['--bg'];
  if (bg) writeText(SHELL_KEYS.bg, bg);
}

/** The stored theme id when it names a built-in theme, else the default. */
export function loadThemeId(): string {
  const id = readText(SHELL_KEYS.theme);
  return isKnownTheme(id) ? id : DEFAULT_DARK_THEME;
}

export function saveThemeId(id: string): void {
  writeText(SHELL_KEYS.theme, id);
}
