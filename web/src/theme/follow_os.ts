import { DEFAULT_DARK_THEME, DEFAULT_LIGHT_THEME, isKnownTheme } from './themes';

const DARK_QUERY = '(prefers-color-scheme: dark)';

function darkQuery(): MediaQueryList | null {
  try {
    return typeof window.matchMedia === 'function' ? window.matchMedia(DARK_QUERY) : null;
  } catch {
    return null;
  }
}

/** Whether the system prefers a dark scheme; dark when it cannot be asked. */
export function isOsDark(): boolean {
  const query = darkQuery();
  return query ? query.matches : true;
}

/** The theme to show while following the system. */
export function osThemeFor(
  settings: { themeLight?: unknown; themeDark?: unknown } | null,
  dark: boolean,
): string {
  if (dark) return isKnownTheme(settings?.themeDark) ? settings.themeDark : DEFAULT_DARK_THEME;
  return isKnownTheme(settings?.themeLight) ? settings.themeLight : DEFAULT_LIGHT_THEME;
}

/** Calls back with the system's darkness whenever it changes; answers a tear-down. */
export function watchOsScheme(onChange: (dark: boolean) => void): () => void {
  const query = darkQuery();
  if (!query) return () => {};
  const listener = (event: MediaQueryListEvent) => onChange(event.matches);
  query.addEventListener('change', listener);
  return () => query.removeEventListener('change', listener);
}
