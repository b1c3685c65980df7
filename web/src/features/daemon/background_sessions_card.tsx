// "Sessions still running": the daemon's shells that no tab shows, each
// with its folder and age, to take back into a tab or end. Shown while the
// list is not empty; the close button only dismisses the card.

import './daemon.css';
import type { SessionInfo } from '../../api/records';
import { translate, type Locale } from '../../i18n/translate';
import { ModalBackdrop } from '../../ui/modal_backdrop';
import { ageOf, folderLabel } from './orphans';
import { asSeen } from '../../ui/shown_text';

export interface BackgroundSessionsCardProps {
  sessions: readonly SessionInfo[];
  locale: Locale;
  onTakeBack(session: SessionInfo): void;
  onEnd(id: string): void;
  onDismiss(): void;
}

export function BackgroundSessionsCard(props: BackgroundSessionsCardProps) {
  if (props.sessions.length === 0) return null;
  const t = (key: string, params?: Record<string, number>) => translate(props.locale, key, params);
  return (
    <ModalBackdrop onClose={props.onDismiss}>
      <div
        className="confirm-card prompt-wide background-sessions"
        aria-labelledby="background-sessions-title"
      >
        <div className="modal-head">
          <h3 id="background-sessions-title">{t('daemon.card.title')}</h3>
          <button
            type="button"
            className="icon-btn"
            title={t('daemon.card.cancel')}
            onClick={props.onDismiss}
          >
            ×
          </button>
        </div>
        <ul className="background-session-list">
          {props.sessions.map((s) => {
            const age = ageOf(s.ageSecs);
            const cwd = s.cwd ?? null;
            return (
              <li key={s.id} className="background-session" title={asSeen(cwd) ?? undefined}>
                <span className="folder">{folderLabel(asSeen(cwd)) ?? t('daemon.card.unknownFolder')}</span>
                <span className="age">{t(age.key, 'n' in age ? { n: age.n } : undefined)}</span>
                <button type="button" className="btn primary" onClick={() => props.onTakeBack(s)}>
                  {t('daemon.card.takeBack')}
                </button>
                <button type="button" className="btn" onClick={() => props.onEnd(s.id)}>
                  {t('daemon.card.end')}
                </button>
              </li>
            );
          })}
        </ul>
      </div>
    </ModalBackdrop>
  );
}
