// The consent card: once, two minutes after the window started, it asks
// whether anonymous usage statistics may be sent.

import { useEffect, useState } from 'react';
import { useTranslate } from '../../ui/use_translate';
import { useStore } from '../../store/main_access';
import { normalizeUsageStats } from '../../store/settings_rules';
import { isModalOpen } from '../../ui/dialog_layers';
import { ASK_DELAY_MS, MODAL_POLL_MS, shouldAskUsage } from './usage_ask';
import './stats.css';
import { useFocusReturn } from '../../ui/focus_return';

const TOAST_MS = 4000;

const hurry = new Set<() => void>();

/**
 * Lets the two minutes pass at once. Only the end-to-end tests call it,
 * through the automation hooks: they test the card and its answers, while
 * the two minutes themselves are tested against a fake clock.
 */
export function askUsageNow(): void {
  hurried = true;
  for (const ripen of hurry) ripen();
}

// The card comes with the page's later layers: a call before it is mounted
// holds for the card that mounts after it.
let hurried = false;

/** Whether the two minutes have passed since the card was mounted. */
function useAskDelay(): boolean {
  const [ripe, setRipe] = useState(() => hurried);
  useEffect(() => {
    const ripen = () => setRipe(true);
    const timer = setTimeout(ripen, ASK_DELAY_MS);
    hurry.add(ripen);
    return () => {
      clearTimeout(timer);
      hurry.delete(ripen);
    };
  }, []);
  return ripe;
}

/** Whether a modal is open, looked at every two seconds while `watch` holds; open until first looked at. */
function useModalWatch(watch: boolean): boolean {
  const [open, setOpen] = useState(true);
  useEffect(() => {
    if (!watch) {
      setOpen(true);
      return;
    }
    setOpen(isModalOpen());
    const timer = setInterval(() => setOpen(isModalOpen()), MODAL_POLL_MS);
    return () => clearInterval(timer);
  }, [watch]);
  return open;
}

export function UsageAskCard() {
  const t = useTranslate();
  const settings = useStore((s) => s.settings);
  const otherCard = useStore((s) => s.resumeCard || s.orphanSessions.length > 0);
  const mode = normalizeUsageStats(settings?.usageStats);
  const ripe = useAskDelay();
  const modalOpen = useModalWatch(ripe && mode === 'ask');
  const show = shouldAskUsage({
    mode,
    elapsedMs: ripe ? ASK_DELAY_MS : 0,
    answered: settings === null,
    modalOpen,
    otherCard,
  });
  useFocusReturn(show);
  if (!show) return null;
  const answer = (choice: 'on' | 'off') => {
    const { updateSettings, showToast } = useStore.getState();
    updateSettings({ usageStats: choice });
    showToast(t(choice === 'on' ? 'telemetry.thanks' : 'telemetry.offDone'), TOAST_MS, 'info');
  };
  return (
    <div className="nudge-card usage-ask-card" role="dialog" aria-label={t('telemetry.title')}>
      <div className="nudge-title">{t('telemetry.title')}</div>
      <div className="nudge-body">{t('telemetry.short')}</div>
      <div className="nudge-foot">
        <button type="button" className="nudge-btn primary" onClick={() => answer('on')}>
          {t('telemetry.send')}
        </button>
        <button type="button" className="nudge-btn" onClick={() => answer('off')}>
          {t('telemetry.dontSend')}
        </button>
      </div>
    </div>
  );
}
