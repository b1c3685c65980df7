import { backendApi } from '../ipc/backend_api';
import { subscribe } from '../ipc/events';
import { translate } from '../i18n/translate';
import type { ToastActions } from '../store/types';

type NoticeState = Pick<ToastActions, 'showToast'> & { locale: string };

/** The backend's push that a store file was set aside since it was last asked. */
export const SET_ASIDE_EVENT = 'store-set-aside';

const BAD = '.bad';

/**
 * Names every store file the backend set aside (an unreadable file renamed
 * to "<name>.bad" so that a new one could be started): which file, and
 * where its old text is. It stays until dismissed.
 */
export function showSetAside(state: NoticeState, files: readonly string[]): void {
  if (files.length === 0) return;
  const text = files
    .map((bad) => {
      const file = bad.endsWith(BAD) ? bad.slice(0, -BAD.length) : bad;
      return translate(state.locale, 'store.setAside', { file, bad });
    })
    .join('\n');
  state.showToast(text, null, 'warn');
}

/**
 * Asks for the files set aside before the window was up, and again each
 * time the backend says more were; answers the tear-down.
 */
export function watchSetAside(state: () => NoticeState): () => void {
  const ask = () => {
    backendApi
      .takeSetAsideFiles()
      .then((files) => showSetAside(state(), Array.isArray(files) ? files : []))
      .catch(() => {});
  };
  // Listening first, so that a file set aside between the two is not missed.
  const stop = subscribe(SET_ASIDE_EVENT, ask);
  ask();
  return stop;
}
