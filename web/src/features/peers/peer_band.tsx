// The band above a helper tab's terminal that says whose lead sends work here.
// It takes a row of its own, so the terminal starts below it rather than
// under it (the tab's layout moves its panes down by the row, see
// `.tab-layout.with-band`). It starts folded to a small chip; unfolding
// lasts until the page goes.

import './peers.css';
import { useStore } from '../../store/main_access';
import { useTranslate } from '../../ui/use_translate';
import { usePeerStore } from './peer_store';
import { useNameSeen } from '../../ui/shown_text';

const setFolded = (tabId: string, folded: boolean) =>
  usePeerStore.setState((s) => ({ bandFolded: { ...s.bandFolded, [tabId]: folded } }));

export function HelperBand({ tabId }: { tabId: string }) {
  const t = useTranslate();
  const seenName = useNameSeen();
  const mark = useStore((s) => s.tabs.find((x) => x.id === tabId)?.peerHelper);
  const folded = usePeerStore((s) => s.bandFolded[tabId] !== false);
  if (!mark) return null;
  const text = t('peer.helperBand', { host: seenName(mark.hostName), lead: seenName(mark.leadName) });
  return (
    <div className="peer-band-row">
      {folded ? (
        <button
          type="button"
          className="peer-band folded"
          title={`${text} · ${t('peer.bandOpen')}`}
          onClick={() => setFolded(tabId, false)}
        >
          🔗 {t('peer.helperChip')}
        </button>
      ) : (
        <div className="peer-band">
          <span aria-hidden>🔗</span> {text}
          <button
            type="button"
            className="btn icon"
            title={t('peer.bandFold')}
            onClick={() => setFolded(tabId, true)}
          >
            ▴ {t('peer.bandFold')}
          </button>
        </div>
      )}
    </div>
  );
}
