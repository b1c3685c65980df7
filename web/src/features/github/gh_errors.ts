// How the GitHub work-flow's failures reach the user: a missing or signed-out
// gh opens its setup dialog, anything else is a warning toast.

import { translate } from '../../i18n/translate';
import { useStore } from '../../store/main_access';
import { GithubError, open_github_dialog } from './github_store';

export const errorText = (err: unknown) => (err instanceof Error ? err.message : String(err));

export function showGhError(err: unknown, serverId: string | null): void {
  if (err instanceof GithubError && (err.problem === 'missing' || err.problem === 'auth')) {
    open_github_dialog({ kind: 'setup', problem: err.problem, serverId });
    return;
  }
  useStore.getState().showToast(errorText(err), 6000, 'warn');
}

export function toast(
  key: string,
  params: Record<string, string | number>,
  ms: number,
  variant: 'success' | 'warn',
) {
  const s = useStore.getState();
  s.showToast(translate(s.locale, key, params), ms, variant);
}
