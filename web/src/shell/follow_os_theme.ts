import type { useStore } from '../app/main_store';
import { isOsDark, osThemeFor, watchOsScheme } from '../theme/follow_os';

/**
 * While `themeFollowOs` is on, shows the light or dark theme the settings
 * name for the system's scheme, now and at every change of the scheme or of
 * the two choices. The record's own `theme` is not written.
 */
export function followOsTheme(store: typeof useStore): () => void {
  let stopWatch: (() => void) | null = null;
  let watchedKey = '';

  const apply = (dark: boolean) => {
    const { settings, themeId, setTheme } = store.getState();
    const wanted = osThemeFor(settings, dark);
    if (wanted !== themeId) setTheme(wanted);
  };

  const update = () => {
    const settings = store.getState().settings;
    const on = settings?.themeFollowOs === true;
    const key = on ? JSON.stringify([settings?.themeLight, settings?.themeDark]) : '';
    if (key === watchedKey) return;
    watchedKey = key;
    stopWatch?.();
    stopWatch = null;
    if (!on) return;
    apply(isOsDark());
    stopWatch = watchOsScheme(apply);
  };

  update();
  const unsubscribe = store.subscribe(update);
  return () => {
    unsubscribe();
    stopWatch?.();
  };
}
