// The menu of a linked PC's row in the sidebar: an open invite can only be
// cancelled; a link can be renamed and ended, and on the helper's PC also
// given its working folder, the update follow switch and the switch that
// lets the lead's PC open more helpers here.

import { openDialog } from '../../ipc/shell_dialogs';
import { useStore } from '../../store/main_access';
import { Item, PopupMenu } from '../../ui/popup_menu';
import { askConfirm } from '../../ui/question_cards';
import { useTranslate } from '../../ui/use_translate';
import { followsUpdates, helperCwd, setFollowsUpdates, storeHelperCwd } from './peer_prefs';
import { peerText, refreshPeers, removeLink, setMore, usePeerStore, type PeerLink } from './peer_store';
import { linkRowName, pcLabel, shownHelperFolder } from './peer_views_rules';
import { backendApi } from '../../ipc/backend_api';
import { nameSeenNow, useNameSeen } from '../../ui/shown_text';

export type LinkMenuAt = { at: { x: number; y: number }; linkId: string };

/** Asks before ending a link; a new invite is needed to link again. */
export async function confirmRemove(link: Pick<PeerLink, 'linkId' | 'name' | 'parent'>): Promise<void> {
  const label = nameSeenNow(link.name, pcLabel(link, usePeerStore.getState().peers));
  if (await askConfirm(peerText('peer.removeAsk', { name: label }))) await removeLink(link.linkId);
}

function setFolder(linkId: string, folder: string): void {
  storeHelperCwd(linkId, folder);
  usePeerStore.setState((s) => ({ helperCwd: { ...s.helperCwd, [linkId]: folder } }));
  useStore
    .getState()
    .showToast(
      peerText('peer.folderChanged', { path: shownHelperFolder(folder, peerText) }),
      6000,
      'success',
    );
}

export function LinkMenu(props: { menu: LinkMenuAt; link: PeerLink; close: () => void; rename: () => void }) {
  const t = useTranslate();
  const seenName = useNameSeen();
  const peers = usePeerStore((s) => s.peers);
  const { menu, link, close } = props;
  const rowName = linkRowName(link, peers, t, seenName);
  const folder = usePeerStore((s) => s.helperCwd[link.linkId]) ?? helperCwd(link.linkId);
  if (link.role === 'host' && link.status === 'pending')
    return (
      <PopupMenu at={menu.at} close={close} className="tab-menu srv-menu peer-menu">
        <div className="menu-note peer-menu-title">{rowName}</div>
        <Item
          close={close}
          label={t('peer.inviteCancel')}
          run={() =>
            void backendApi
              .peerCancelInvite(link.linkId)
              .catch(() => {})
              .then(refreshPeers)
          }
        />
      </PopupMenu>
    );
  const pick = async () => {
    const picked = await openDialog({
      title: peerText('peer.folderPickTitle'),
      directory: true,
      defaultPath: folder || undefined,
    }).catch(() => null);
    if (typeof picked === 'string' && picked) setFolder(link.linkId, picked);
  };
  const follow = followsUpdates();
  return (
    <PopupMenu at={menu.at} close={close} className="tab-menu srv-menu peer-menu">
      <div className="menu-note peer-menu-title">{rowName}</div>
      <Item close={close} label={t('peer.rename')} run={props.rename} />
      {link.role === 'guest' && (
        <>
          <hr />
          <div className="menu-note">{t('peer.folderNow', { path: shownHelperFolder(folder, t) })}</div>
          <Item close={close} label={t('peer.folderChange')} run={() => void pick()} />
          {folder && (
            <Item close={close} label={t('peer.folderResetMenu')} run={() => setFolder(link.linkId, '')} />
          )}
          <Item
            close={close}
            label={t(follow ? 'peer.followOn' : 'peer.followOff')}
            run={() => setFollowsUpdates(!follow)}
          />
          <Item
            close={close}
            label={t(link.more ? 'peer.allowMoreOn' : 'peer.allowMoreOff')}
            title={t('peer.allowMoreTip', { name: rowName })}
            run={() => void setMore(link.linkId, !link.more)}
          />
        </>
      )}
      <hr />
      <Item close={close} label={t('peer.remove')} run={() => void confirmRemove(link)} />
    </PopupMenu>
  );
}
