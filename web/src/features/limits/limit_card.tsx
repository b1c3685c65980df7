// The card that warns before Claude's five-hour limit and offers to carry
// the work on in Codex.

import { useTranslate } from '../../ui/use_translate';
import { useStore } from '../../store/main_access';
import { limitLines, limitTitle, useLimits, type LimitCard as Card } from './limit_alerts';
import { closeLimitCard, continueInCodex, pageClock, resumeCardShowing, seeUsage } from './limits_page';
import { asSeen } from '../../ui/shown_text';
import './limits.css';

export function LimitCardView({ card }: { card: Card }) {
  const t = useTranslate();
  const title = limitTitle(card, t);
  return (
    <div
      className={`limit-card${card.level === 95 ? ' hot' : ''}`}
      role="alert"
      aria-label={asSeen(title, true)}
    >
      <div className="limit-card-title">{asSeen(title)}</div>
      {limitLines(card, t, pageClock).map((line) => (
        <div key={line} className="limit-card-line">
          {line}
        </div>
      ))}
      <div className="limit-card-hint">{t('limit.hint')}</div>
      <div className="limit-card-actions">
        <button type="button" className="btn primary" onClick={() => void continueInCodex()}>
          {t('limit.continue')}
        </button>
        <button type="button" className="btn" onClick={seeUsage}>
          {t('limit.seeUsage')}
        </button>
        <button type="button" className="btn" onClick={closeLimitCard}>
          {t('common.close')}
        </button>
      </div>
    </div>
  );
}

export function LimitCard() {
  const card = useLimits((s) => s.card);
  const waiting = useStore(resumeCardShowing);
  return card && !waiting ? <LimitCardView card={card} /> : null;
}
