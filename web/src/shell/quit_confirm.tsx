import { useTranslate } from '../ui/use_translate';
import { quitNow } from './close_request';
import { useShellState } from './shell_state';

const close = () => useShellState.setState({ quitConfirm: null });

/** Asks whether to quit while panes are still connected. */
export function QuitConfirm({ count }: { count: number }) {
  const t = useTranslate();
  return (
    <div
      className="confirm-overlay"
      onClick={(e) => {
        if (e.target === e.currentTarget) close();
      }}
    >
      <div className="confirm-card" role="alertdialog" aria-modal="true">
        <svg
          className="confirm-icon"
          width="22"
          height="22"
          viewBox="0 0 24 24"
          fill="none"
          stroke="currentColor"
          strokeWidth="1.8"
          strokeLinecap="round"
          strokeLinejoin="round"
          aria-hidden="true"
        >
          <path d="M9 21H6a2 2 0 0 1-2-2V5a2 2 0 0 1 2-2h3M16 17l5-5-5-5M21 12H9" />
        </svg>
        <div className="confirm-msg">{t('app.confirmQuit', { n: count })}</div>
        <div className="confirm-actions">
          <button type="button" className="btn" onClick={close}>
            {t('common.cancel')}
          </button>
          <button type="button" className="btn danger" onClick={() => void quitNow()}>
            {t('app.quit')}
          </button>
        </div>
      </div>
    </div>
  );
}
