// The line at the top of the main area while this PC is a helper PC: which
// PC it is linked to and whose helper it is, or that the link is down.

import './peers.css';
import { useTranslate } from '../../ui/use_translate';
import { confirmRemove } from './peer_link_menu';
import { pcLabel } from './peer_views_rules';
import { usePeerStore, type PeerLink } from './peer_store';
import { useNameSeen } from '../../ui/shown_text';

/** The guest link the banner tells of: the first online one, else connecting, else any. */
export function bannerLink(peers: readonly PeerLink[]): PeerLink | null {
  const guests = peers.filter((p) => p.role === 'guest' && p.status !== 'pending');
  return (
    guests.find((p) => p.status === 'online') ??
    guests.find((p) => p.status === 'connecting') ??
    guests[0] ??
    null
  );
}

export function GuestBanner() {
  const t = useTranslate();
  const seenName = useNameSeen();
  const peers = usePeerStore((s) => s.peers);
  const link = usePeerStore((s) => bannerLink(s.peers));
  if (!link) return null;
  const on = link.status === 'online' || link.status === 'connecting';
  return (
    <div className={`peer-banner${on ? '' : ' off'}`} data-peer-banner={link.linkId}>
      {on && (
        <span className={`peer-dot ${link.status === 'online' ? 'on' : 'waiting'}`} aria-hidden>
          ●
        </span>
      )}
      <span className="peer-banner-text">
        {on
          ? t('peer.bannerOn', {
              name: seenName(link.name, pcLabel(link, peers)),
              lead: seenName(link.leadName),
            })
          : t('peer.bannerOff')}
      </span>
      <button type="button" className="btn" onClick={() => void confirmRemove(link)}>
        {t('peer.remove')}
      </button>
    </div>
  );
}
