// A linked PC's helpers in the tab bar's helper row: one entry per tab the
// other PC reported for this lead, each opening a read-only view of its
// screen, and a menu to view it under the lead or to end the link.

import './peers.css';
import { useState } from 'react';
import { useStore } from '../../store/main_access';
import { Item, PopupMenu } from '../../ui/popup_menu';
import { useTranslate } from '../../ui/use_translate';
import type { PeerHelperGroup } from '../tabs/tab_roles';
import { paneStateText } from './linked_pcs_section';
import { confirmRemove } from './peer_link_menu';
import { usePeerStore } from './peer_store';
import { useNameSeen } from '../../ui/shown_text';

type Row = PeerHelperGroup['panes'][number];

const AGENT_DOTS = new Set(['working', 'waiting', 'stalled', 'idle', 'done']);

/** The dot of a row: closed unless online, else its agent state, else idle. */
export const rowDot = (status: string, state: string) =>
  status !== 'online' ? 'closed' : AGENT_DOTS.has(state) ? state : 'idle';

export function PeerHelperStrip({ group }: { group: PeerHelperGroup }) {
  const t = useTranslate();
  const [menu, setMenu] = useState<{ at: { x: number; y: number }; row: Row } | null>(null);
  const online = group.status === 'online';
  const seenName = useNameSeen();
  const label = (row: Row) =>
    row.name ? `${seenName(group.hostName)}:${seenName(row.name)}` : seenName(group.hostName);
  const view = (row: Row, dock: boolean) => {
    if (!row.sid) return;
    if (dock && group.tabId) useStore.getState().setActive(group.tabId);
    usePeerStore.setState({
      viewer: {
        linkId: group.linkId,
        sid: row.sid,
        title: row.name ? `${group.hostName}:${row.name}` : group.hostName,
        ...(group.tabId ? { leadTabId: group.tabId } : {}),
        dock,
      },
    });
  };
  const stateText = (row: Row) =>
    !online
      ? t(`peer.status.${group.status}`)
      : !row.sid
        ? t('peer.subNoTab')
        : row.state
          ? paneStateText(row.state, t)
          : t(`peer.status.${group.status}`);
  const close = () => setMenu(null);
  return (
    <div
      className="peer-helper-strip"
      title={t('peer.helperTip', { lead: seenName(group.leadName), host: seenName(group.hostName) })}
    >
      {group.panes.map((row, i) => (
        <button
          key={row.sid || i}
          type="button"
          className="peer-pane"
          data-peer-helper={row.sid || group.linkId}
          title={t('peer.subTip', { pc: seenName(group.hostName), state: stateText(row) })}
          onClick={() => view(row, false)}
          onContextMenu={(e) => {
            e.preventDefault();
            setMenu({ at: { x: e.clientX, y: e.clientY }, row });
          }}
        >
          <span className={`dot ${rowDot(group.status, row.state)}`} aria-hidden />
          <span aria-hidden>🔗</span> {label(row)}
          {!online && <span className="peer-chip">{t('peer.status.offline')}</span>}
          {online && row.state === 'waiting' && (
            <span className="peer-chip waiting" title={t('peer.subWaitingTip')}>
              {t('peer.subWaiting')}
            </span>
          )}
        </button>
      ))}
      {menu && (
        <PopupMenu at={menu.at} close={close} className="tab-menu srv-menu peer-menu">
          <div className="menu-note peer-menu-title">{label(menu.row)}</div>
          <Item
            close={close}
            label={t('peer.subView')}
            disabled={!menu.row.sid}
            run={() => view(menu.row, false)}
          />
          {group.tabId && (
            <Item
              close={close}
              label={t('peer.subViewBelow')}
              title={t('peer.subViewBelowTip')}
              disabled={!menu.row.sid}
              run={() => view(menu.row, true)}
            />
          )}
          <hr />
          <Item
            close={close}
            label={t('peer.remove')}
            run={() => void confirmRemove({ linkId: group.linkId, name: group.hostName, parent: '' })}
          />
        </PopupMenu>
      )}
    </div>
  );
}
