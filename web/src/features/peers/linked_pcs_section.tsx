// The "Linked PCs" section of the sidebar: its head, its fold and one row per
// link. Links cannot be made in this program yet, so the section stays hidden
// until some exist, and what a row offers answers that it is not available.

import { sayNotAvailableYet } from '../../ui/not_yet';
import { useTranslate } from '../../ui/use_translate';
import { SHELL_KEYS } from '../../ipc/local_storage';
import { FoldHead, useFold } from '../workspaces/fold_head';
import { matchingLinks, usePeerStore } from './peer_store';

const DOTS: Record<string, string> = { online: 'on', connecting: 'waiting', pending: 'pending' };

export function LinkedPcsSection({ search }: { search: string }) {
  const t = useTranslate();
  const peers = usePeerStore((s) => s.peers);
  const [folded, toggle] = useFold(SHELL_KEYS.peersCollapsed, false);
  const shown = matchingLinks(peers, search);
  if (!shown.length) return null;
  const searching = !!search.trim();
  return (
    <div className="side-section peers-section">
      <FoldHead folded={folded} searching={searching} toggle={toggle} title={t('peer.section')}>
        <span className="srv-count">{shown.length}</span>
      </FoldHead>
      {(!folded || searching) &&
        shown.map((link) => (
          <div
            key={link.linkId}
            className="project-row"
            data-peer-row={link.linkId}
            title={link.name}
            onContextMenu={(e) => {
              e.preventDefault();
              sayNotAvailableYet();
            }}
          >
            <span className={`peer-dot ${DOTS[link.status] ?? 'off'}`} aria-hidden>
              ●
            </span>
            <span className="project-name">{link.name}</span>
            <span className="prompt-hint">{t(`peer.status.${link.status}`)}</span>
          </div>
        ))}
    </div>
  );
}
