// The helper row's own state: whether it is folded (kept across restarts),
// the lead picked by a click on its summary (forgotten when the active tab
// changes), and the leads folded in the vertical list.

import { readNameList, readText, SHELL_KEYS, writeJson, writeText } from '../../ipc/local_storage';
import { createStore } from '../../store/create_store';

export interface HelperRowUi {
  collapsed: boolean;
  picked: string | null;
  /** Lead tab ids whose helpers the vertical list folds. */
  folded: string[];
}

export const useHelperRowUi = createStore<HelperRowUi>(() => ({
  collapsed: readText(SHELL_KEYS.helperRowCollapsed) === '1',
  picked: null,
  folded: readNameList(SHELL_KEYS.vtabFolded),
}));

export function setRowCollapsed(collapsed: boolean): void {
  writeText(SHELL_KEYS.helperRowCollapsed, collapsed ? '1' : '0');
  useHelperRowUi.setState({ collapsed });
}

export const pickLead = (picked: string | null) => useHelperRowUi.setState({ picked });

export function setFolded(leadId: string, fold: boolean): void {
  const now = useHelperRowUi.getState().folded;
  const next = fold ? [...new Set([...now, leadId])] : now.filter((id) => id !== leadId);
  if (next.length === now.length && next.every((id, i) => id === now[i])) return;
  writeJson(SHELL_KEYS.vtabFolded, next);
  useHelperRowUi.setState({ folded: next });
}
