// The "Linked PCs" section of the sidebar: its head, its fold, one row per
// link with its state, and under it the other PC's tabs, each of which opens
// a read-only view of its screen. A right click on a link row opens the
// link's menu; a link silent for a week offers to be disconnected.

import './peers.css';
import { useEffect, useState } from 'react';
import { useTranslate } from '../../ui/use_translate';
import { SHELL_KEYS } from '../../ipc/local_storage';
import { FoldHead, useFold } from '../workspaces/fold_head';
import { confirmRemove, LinkMenu, type LinkMenuAt } from './peer_link_menu';
import {
  matchingLinks,
  peerError,
  renameLink,
  usePeerStore,
  type PeerLink,
  type PeerPane,
} from './peer_store';
import { lastSeenText, linkRowName, quietDays } from './peer_views_rules';
import { useNameSeen } from '../../ui/shown_text';

const DOTS: Record<string, string> = { online: 'on', connecting: 'waiting', pending: 'pending' };
const CLOCK_MS = 30_000;

type Translate = ReturnType<typeof useTranslate>;

/** A pane's state as the rows say it. */
export function paneStateText(state: string, t: Translate): string {
  if (state === 'waiting') return t('peer.subWaiting');
  if (['working', 'stalled', 'idle', 'done'].includes(state)) return t(`agent.${state}`);
  return state;
}

function useClock(on: boolean): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    if (!on) return;
    const timer = setInterval(() => setNow(Date.now()), CLOCK_MS);
    return () => clearInterval(timer);
  }, [on]);
  return now;
}

function openView(link: PeerLink, pane: PeerPane): void {
  usePeerStore.setState({
    viewer: { linkId: link.linkId, sid: pane.sid, title: `${link.name}:${pane.name}` },
  });
}

function RenameBox({ link, done }: { link: PeerLink; done: () => void }) {
  const [name, setName] = useState(link.name);
  const commit = () => {
    done();
    const wanted = name.trim();
    if (wanted && wanted !== link.name) void renameLink(link.linkId, wanted);
  };
  return (
    <input
      className="peer-rename"
      autoFocus
      value={name}
      onChange={(e) => setName(e.target.value)}
      onBlur={commit}
      onKeyDown={(e) => {
        if (e.key === 'Enter' && !e.nativeEvent.isComposing) commit();
        else if (e.key === 'Escape') {
          e.stopPropagation();
          done();
        }
      }}
    />
  );
}

function LinkRow(props: {
  link: PeerLink;
  peers: readonly PeerLink[];
  now: number;
  t: Translate;
  menu: (at: LinkMenuAt) => void;
  renaming: boolean;
  doneRenaming: () => void;
}) {
  const { link, now, t, renaming } = props;
  const seenName = useNameSeen();
  const error = link.error ? peerError(link.error) : '';
  const second = [
    t(`peer.status.${link.status}`),
    ...(link.serverName ? [t('peer.via', { server: link.serverName })] : []),
    ...(link.status !== 'online' && lastSeenText(link.lastSeen, now, t)
      ? [lastSeenText(link.lastSeen, now, t)]
      : []),
  ].join(' · ');
  const quiet = quietDays(link, now);
  const rowName = linkRowName(link, props.peers, t, seenName);
  return (
    <>
      <div
        className="project-row peer-row"
        data-peer-row={link.linkId}
        title={error ? `${rowName}\n${error}` : rowName}
        onContextMenu={(e) => {
          e.preventDefault();
          props.menu({ at: { x: e.clientX, y: e.clientY }, linkId: link.linkId });
        }}
      >
        <span className={`peer-dot ${DOTS[link.status] ?? 'off'}`} aria-hidden>
          ●
        </span>
        <span className="peer-row-text">
          {renaming ? (
            <RenameBox link={link} done={props.doneRenaming} />
          ) : (
            <span className="project-name">{rowName}</span>
          )}
          <span className={`prompt-hint${error ? ' peer-row-error' : ''}`}>{error || second}</span>
          {quiet > 0 && (
            <span className="peer-quiet" title={t('peer.quietTip', { name: rowName })}>
              {t('peer.quietLong', { n: String(quiet) })}{' '}
              <button type="button" className="btn link" onClick={() => void confirmRemove(link)}>
                {t('peer.remove')}
              </button>
            </span>
          )}
        </span>
      </div>
      {link.panes.map((pane) => {
        const waiting = pane.state === 'waiting' && link.status === 'online';
        return (
          <div
            key={pane.sid}
            className={`project-row peer-sub-row${waiting ? ' waiting' : ''}`}
            data-peer-pane={pane.sid}
            role="button"
            tabIndex={0}
            title={
              waiting
                ? t('peer.subWaitingTip')
                : t('peer.viewTip', { name: `${rowName}:${seenName(pane.name)}` })
            }
            onClick={() => openView(link, pane)}
            onKeyDown={(e) => {
              if (e.key === 'Enter' || e.key === ' ') {
                e.preventDefault();
                openView(link, pane);
              }
            }}
          >
            <span aria-hidden>{pane.agent ? '✦' : '›'}</span>
            <span className="project-name">{seenName(pane.name)}</span>
            <span className="prompt-hint">{paneStateText(pane.state, t)}</span>
          </div>
        );
      })}
    </>
  );
}

export function LinkedPcsSection({ search }: { search: string }) {
  const t = useTranslate();
  const peers = usePeerStore((s) => s.peers);
  const [folded, toggle] = useFold(SHELL_KEYS.peersCollapsed, false);
  const [menu, setMenu] = useState<LinkMenuAt | null>(null);
  const [renaming, setRenaming] = useState<string | null>(null);
  const now = useClock(peers.length > 0);
  const shown = matchingLinks(peers, search);
  if (!shown.length) return null;
  const searching = !!search.trim();
  const menuLink = menu && peers.find((p) => p.linkId === menu.linkId);
  return (
    <div className="side-section peers-section">
      <FoldHead folded={folded} searching={searching} toggle={toggle} title={t('peer.section')}>
        <span className="srv-count">{shown.length}</span>
      </FoldHead>
      {(!folded || searching) &&
        shown.map((link) => (
          <LinkRow
            key={link.linkId}
            link={link}
            peers={peers}
            now={now}
            t={t}
            menu={setMenu}
            renaming={renaming === link.linkId}
            doneRenaming={() => setRenaming(null)}
          />
        ))}
      {menu && menuLink && (
        <LinkMenu
          menu={menu}
          link={menuLink}
          close={() => setMenu(null)}
          rename={() => setRenaming(menuLink.linkId)}
        />
      )}
    </div>
  );
}
