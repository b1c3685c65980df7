import { translate } from '../i18n/translate';
import { useStore } from '../store/main_access';

/** The answer of a control whose feature is not built yet, in the window's language. */
export function sayNotAvailableYet(): void {
  const state = useStore.getState();
  state.showToast(translate(state.locale, 'common.notAvailableYet'), 4000, 'warn');
}
