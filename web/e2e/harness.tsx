// The main page as the desktop loads it, plus a handle for the browser test
// to open the shared cards that no built feature opens yet. Built only for
// that test, never into the program.
import '../src/main';
import { translate } from '../src/i18n/translate';
import { useStore } from '../src/store/main_store';
import { askConfirm, askText } from '../src/ui/question_cards';

declare global {
  interface Window {
    __harness?: unknown;
  }
}

window.__harness = {
  askConfirm,
  askText,
  t: (key: string, params?: Record<string, string | number>) =>
    translate(useStore.getState().locale, key, params),
};
