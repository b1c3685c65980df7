// The tab menu's entries that open one more helper of this tab on a PC that
// is already linked; nobody on that PC has to allow it again.

import { backendApi } from '../../ipc/backend_api';
import { useStore } from '../../store/main_access';
import { panesOf } from '../../store/tab_types';
import { Item } from '../../ui/popup_menu';
import { useTranslate } from '../../ui/use_translate';
import { peerError, peerText, refreshPeers, usePeerStore } from './peer_store';
import { moreHelperEntries } from './peer_views_rules';

/** Opens a helper of the tab's active pane (else its first) on a linked PC. */
export async function openMoreHelper(tabId: string, pc: string): Promise<void> {
  const main = useStore.getState();
  const tab = main.tabs.find((x) => x.id === tabId);
  if (!tab) return;
  const panes = panesOf(tab.layout);
  const pane = panes.find((p) => p.id === tab.activePaneId) ?? panes[0];
  if (!pane?.sessionId) {
    main.showToast(peerText('peer.moreNoSession'), 6000, 'warn');
    return;
  }
  // The helper reaches its lead through coordination, so the lead must take part.
  if (!(pane.coordAllow ?? pane.coordActive === true)) main.setPane(tab.id, pane.id, { coordAllow: true });
  main.showToast(peerText('peer.moreOpening', { pc }), 4000, 'info');
  try {
    const answer = await backendApi.peerOpenMore(pc, pane.sessionId);
    if (answer.exists) useStore.getState().showToast(peerText('peer.moreExists', { pc }), 7000, 'info');
    else
      useStore
        .getState()
        .showToast(peerText('peer.moreOpened', { pc, path: answer.cwd ?? '' }), 7000, 'success');
  } catch (err) {
    useStore.getState().showToast(peerError(err), 8000, 'warn');
  }
  await refreshPeers();
}

export function MoreHelperItems({ tabId, close }: { tabId: string; close: () => void }) {
  const t = useTranslate();
  const tab = useStore((s) => s.tabs.find((x) => x.id === tabId));
  const peers = usePeerStore((s) => s.peers);
  if (!tab || tab.peerHelper) return null;
  const entries = moreHelperEntries(tab, peers);
  if (!entries.length) return null;
  return (
    <>
      {entries.map(({ pc, has }) => (
        <Item
          key={pc}
          close={close}
          disabled={has}
          label={t(has ? 'peer.moreHas' : 'peer.moreMenu', { pc })}
          title={t(has ? 'peer.moreHasTip' : 'peer.moreTip', { pc })}
          run={() => void openMoreHelper(tabId, pc)}
        />
      ))}
    </>
  );
}
