// The status bar's notice that the program in the active pane takes the
// mouse itself, so the pane toolbar is standing aside; its popover tells
// how to have the toolbar back.

import { useEffect, useRef, useState } from 'react';
import { useTranslate } from '../../ui/use_translate';
import { useStore } from '../../store/main_access';
import { useFocusReturn } from '../../ui/focus_return';

export function AppMouseNotice() {
  const t = useTranslate();
  const [open, setOpen] = useState(false);
  const box = useRef<HTMLSpanElement>(null);
  useFocusReturn(open, () => box.current);
  useEffect(() => {
    if (!open) return;
    // Any click elsewhere in the window, or the window losing the focus, closes it.
    const onClick = (e: MouseEvent) => {
      if (!box.current?.contains(e.target as Node)) setOpen(false);
    };
    const onBlur = () => setOpen(false);
    document.addEventListener('click', onClick, true);
    window.addEventListener('blur', onBlur);
    return () => {
      document.removeEventListener('click', onClick, true);
      window.removeEventListener('blur', onBlur);
    };
  }, [open]);
  const act = (run: () => void) => () => {
    setOpen(false);
    run();
  };
  return (
    <span className="app-mouse-box" ref={box}>
      <button
        type="button"
        className="status-item app-mouse"
        title={t('appMouse.tip')}
        aria-expanded={open}
        onClick={() => setOpen((v) => !v)}
      >
        🖱 {t('appMouse.chip')}
      </button>
      {open && (
        <div className="usage-pop app-mouse-pop" role="dialog" aria-label={t('appMouse.popTitle')}>
          <b>{t('appMouse.popTitle')}</b>
          <p>{t('appMouse.popBody')}</p>
          <p className="app-mouse-cc">{t('appMouse.popClaude')}</p>
          <div className="app-mouse-actions">
            <button
              type="button"
              className="btn primary"
              onClick={act(() => useStore.getState().updateSettings({ paneToolbar: 'always' }))}
            >
              {t('appMouse.alwaysShow')}
            </button>
            <button
              type="button"
              className="btn"
              onClick={act(() => useStore.getState().toggleSettings(true, 'terminal'))}
            >
              {t('appMouse.openSettings')}
            </button>
          </div>
        </div>
      )}
    </span>
  );
}
