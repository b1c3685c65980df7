// Theme, language and the sizes of the window's side regions.

import { loadMessages, saveLocale, isLocale } from '../i18n/translate';
import { applyTheme, saveThemeId } from '../theme/apply_theme';
import { getTheme } from '../theme/themes';
import { SHELL_KEYS, writeFlag, writeText } from '../ipc/local_storage';
import type { GetMain, LookActions, SetMain } from './types';

const WIDTH_SAVE_DELAY_MS = 300;

const clampWidth = (value: number, min: number, max: number) =>
  Math.min(max, Math.max(min, Math.round(value)));

export function createLookSlice(set: SetMain, get: GetMain): LookActions {
  // The newest language switch wins, whichever catalogue loads last.
  let localeRequest = 0;
  const widthTimers = new Map<string, ReturnType<typeof setTimeout>>();

  const storeLater = (key: string, value: number) => {
    clearTimeout(widthTimers.get(key));
    widthTimers.set(
      key,
      setTimeout(() => {
        widthTimers.delete(key);
        writeText(key, String(value));
      }, WIDTH_SAVE_DELAY_MS),
    );
  };

  return {
    setTheme(id) {
      applyTheme(getTheme(id));
      saveThemeId(id);
      set({ themeId: id });
    },

    async setLocale(code) {
      if (!isLocale(code)) return;
      const request = ++localeRequest;
      saveLocale(code);
      await loadMessages(code);
      if (request !== localeRequest) return;
      set({ locale: code });
      // The shipped snippet speaks the window's language, not the first start's.
      await get().healLeadSnippet();
    },

    toggleSidebar() {
      get().setSidebarMode(get().sidebarMode === 'full' ? 'rail' : 'full');
    },

    setSidebarMode(mode) {
      writeText(SHELL_KEYS.sidebarMode, mode);
      set({ sidebarMode: mode });
    },

    setSidebarWidth(width) {
      const value = clampWidth(width, 180, 460);
      set({ sidebarWidth: value });
      storeLater(SHELL_KEYS.sidebarWidth, value);
    },

    setRightPanelWidth(width) {
      const value = clampWidth(width, 240, 560);
      set({ rightPanelWidth: value });
      storeLater(SHELL_KEYS.rightPanelWidth, value);
    },

    toggleAutoHide(on) {
      const value = on ?? !get().autoHide;
      writeFlag(SHELL_KEYS.autoHide, value);
      set({ autoHide: value });
    },
  };
}
