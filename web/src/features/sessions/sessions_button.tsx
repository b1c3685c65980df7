// The tab bar's way into the conversations panel, apart from the panel
// itself: the panel's code loads only when it is first shown.

import { useTranslate } from '../../ui/use_translate';
import { useStore } from '../../store/main_access';

/** The tab bar's button that shows and hides the panel. */
export function SessionsButton() {
  const t = useTranslate();
  const open = useStore((s) => s.sessionsOpen);
  return (
    <button
      type="button"
      className={`btn icon tabbar-sessions${open ? ' active' : ''}`}
      title={t('sessions.tip')}
      aria-label={t('sessions.title')}
      onClick={() => useStore.getState().toggleSessions()}
    >
      🗂
    </button>
  );
}
