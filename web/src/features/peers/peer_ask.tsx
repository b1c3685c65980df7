// The join ask over the whole window, where the host's person compares the
// three pictures with the joining PC's and answers, and the banner that
// offers an invite code found on the clipboard.

import './peers.css';
import { useEffect, useRef } from 'react';
import type { JoinAsk } from '../../api/records';
import { useDialogLayer } from '../../ui/dialog_layers';
import { useTranslate } from '../../ui/use_translate';
import { showControls } from '../../ui/visible_controls';
import { answerJoin, openPeerDialog, usePeerStore } from './peer_store';
import { useNameSeen } from '../../ui/shown_text';

/** The oldest waiting ask; the others wait their turn. */
export function JoinAskCard() {
  const first = usePeerStore((s) => s.asks[0]);
  return first ? <AskCard key={first.linkId} ask={first} /> : null;
}

function AskCard({ ask }: { ask: JoinAsk }) {
  const t = useTranslate();
  const seenName = useNameSeen();
  const card = useRef<HTMLDivElement>(null);
  const deny = useRef<HTMLButtonElement>(null);
  // Escape denies: a PC nobody recognised gets in only by a deliberate Allow.
  useDialogLayer(true, () => void answerJoin(ask.linkId, false), card);
  useEffect(() => {
    const before = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    deny.current?.focus();
    return () => before?.focus();
  }, []);
  return (
    <div className="modal-backdrop peer-ask-layer">
      <div
        ref={card}
        className="confirm-card peer-ask"
        role="alertdialog"
        aria-modal="true"
        data-peer-ask={ask.linkId}
      >
        <b>{t('peer.askTitle', { name: seenName(ask.guestName) })}</b>
        <div className="peer-pictures">
          {ask.emoji.map((e, i) => (
            <span key={i}>{e}</span>
          ))}
        </div>
        <div className="prompt-hint">{t('peer.askCheck')}</div>
        {ask.os && <div className="prompt-hint">{showControls(t('peer.askOs', { os: ask.os }))}</div>}
        <div className="confirm-actions">
          <button
            ref={deny}
            type="button"
            className="btn peer-deny"
            onClick={() => void answerJoin(ask.linkId, false)}
          >
            {t('peer.deny')}
          </button>
          <button
            type="button"
            className="btn primary peer-allow"
            onClick={() => void answerJoin(ask.linkId, true)}
          >
            {t('peer.allow')}
          </button>
        </div>
      </div>
    </div>
  );
}

export function ClipBanner() {
  const t = useTranslate();
  const code = usePeerStore((s) => s.clipCode);
  if (!code) return null;
  return (
    <div className="peer-clip-banner" role="status">
      <span>{t('peer.clipFound')}</span>
      <button type="button" className="btn primary" onClick={() => openPeerDialog('join', code)}>
        {t('peer.join')}
      </button>
      <button
        type="button"
        className="btn icon"
        title={t('common.close')}
        onClick={() => usePeerStore.setState({ clipCode: null })}
      >
        ×
      </button>
    </div>
  );
}
