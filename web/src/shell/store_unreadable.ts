import { backendApi } from '../ipc/backend_api';
import { errorText } from '../ipc/bridge';
import { translate } from '../i18n/translate';
import type { ToastActions } from '../store/types';

/** What the backend's failure to read the store file tells a person. */
export interface StoreReadFailure {
  /** The file's path, as the backend quoted it; empty when it named none. */
  file: string;
  /** The line the reading stopped at; null when the failure has no place in the text. */
  line: number | null;
  /** Why, without the file and the place. */
  cause: string;
}

/**
 * Takes apart the backend's `{verb} "{path}": {cause}` error, whose cause
 * ends in "at line L, column C" when the text itself is at fault. The path
 * is quoted with JSON's escapes; anything unlike that form is kept whole as
 * the cause.
 */
export function storeReadFailure(err: unknown): StoreReadFailure {
  const text = errorText(err);
  const quoted = /^\w+ ("(?:[^"\\]|\\.)*"): /.exec(text);
  let file = '';
  let cause = text;
  if (quoted) {
    try {
      file = JSON.parse(quoted[1]) as string;
    } catch {
      file = quoted[1].slice(1, -1);
    }
    cause = text.slice(quoted[0].length);
  }
  const place = / at line (\d+), column \d+/.exec(cause);
  const line = place ? Number(place[1]) : null;
  if (place) cause = (cause.slice(0, place.index) + cause.slice(place.index + place[0].length)).trim();
  return { file, line, cause };
}

type NoticeState = Pick<ToastActions, 'showToast'> & { locale: string };

/**
 * Says at start that the store file could not be read: which file and line,
 * that nothing was changed, and how to open it. It stays until dismissed;
 * nothing is saved while the file does not read, so it stays as the person
 * left it.
 */
export function showStoreUnreadable(state: NoticeState, err: unknown): void {
  const { file, line, cause } = storeReadFailure(err);
  const t = (key: string, vars?: Record<string, string | number>) => translate(state.locale, key, vars);
  const name = file || 'servers.toml';
  const text =
    line === null
      ? t('store.unreadable', { file: name, cause })
      : t('store.unreadableAt', { file: name, line, cause });
  const open = () => {
    backendApi.openConfig(false).catch((e) => state.showToast(errorText(e), 6000, 'warn'));
  };
  state.showToast(text, null, 'warn', { label: t('store.openFile'), run: open });
}
