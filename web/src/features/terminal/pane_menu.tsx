import { useEffect, useRef } from 'react';
import { useTranslate } from '../../ui/use_translate';
import { useStore } from '../../store/main_access';
import { copyText } from '../../ui/clipboard';
import { usePlacePopup } from '../../ui/place_popup';
import type { TerminalSession } from './terminal_session';
import { useFocusReturn } from '../../ui/focus_return';

/** The pane's context menu, at the pointer. */
export function PaneMenu({
  session,
  at,
}: {
  session: TerminalSession;
  at: { x: number; y: number; selection: string };
}) {
  const t = useTranslate();
  const logging = session.ui((u) => u.logging);
  const { ref, style } = usePlacePopup<HTMLDivElement>(at);
  const first = useRef<HTMLButtonElement | null>(null);
  useFocusReturn(true, () => ref.current);
  const close = () => session.ui.setState({ menu: null });

  useEffect(() => {
    const onDown = (e: MouseEvent) => {
      if (!ref.current?.contains(e.target as Node)) close();
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') close();
    };
    window.addEventListener('mousedown', onDown, true);
    window.addEventListener('blur', close);
    window.addEventListener('keydown', onKey, true);
    first.current?.focus();
    return () => {
      window.removeEventListener('mousedown', onDown, true);
      window.removeEventListener('blur', close);
      window.removeEventListener('keydown', onKey, true);
    };
    // The menu lives as long as its position.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const run = (fn: () => void | Promise<void>) => () => {
    close();
    void fn();
  };
  const { tabId, paneId } = session;
  const split = (dir: 'row' | 'col') => {
    useStore.getState().setActivePane(tabId, paneId);
    useStore.getState().splitActive(dir);
  };
  return (
    <div
      className="menu tab-menu pane-menu"
      ref={ref}
      style={style}
      role="menu"
      aria-label={t('term.menuLabel')}
      onMouseDown={(e) => e.stopPropagation()}
    >
      {at.selection && (
        <button
          type="button"
          role="menuitem"
          ref={first}
          onClick={run(async () => {
            await copyText(at.selection);
            session.toast('term.copied', 1800, 'success');
          })}
        >
          {t('menu.copy')}
        </button>
      )}
      <button
        type="button"
        role="menuitem"
        ref={at.selection ? undefined : first}
        onClick={run(async () => {
          await session.pasteFromClipboard();
          session.focus();
        })}
      >
        {t('menu.paste')}
      </button>
      <button type="button" role="menuitem" onClick={run(() => session.term.selectAll())}>
        {t('menu.selectAll')}
      </button>
      <hr />
      <button type="button" role="menuitem" onClick={run(() => session.saveAsSnippet(at.selection))}>
        {t(at.selection ? 'menu.saveSnippet' : 'menu.saveSnippetClip')}
      </button>
      <hr />
      <button type="button" role="menuitem" onClick={run(() => session.clearScreen())}>
        {t('menu.clear')}
      </button>
      <button type="button" role="menuitem" onClick={run(() => session.clearScrollback())}>
        {t('menu.clearScrollback')}
      </button>
      <button type="button" role="menuitem" onClick={run(() => session.toggleLogging())}>
        {t(logging ? 'menu.logStop' : 'menu.logStart')}
      </button>
      <hr />
      <button type="button" role="menuitem" onClick={run(() => split('row'))}>
        {t('tab.splitRight')}
      </button>
      <button type="button" role="menuitem" onClick={run(() => split('col'))}>
        {t('tab.splitDown')}
      </button>
      <hr />
      <button type="button" role="menuitem" onClick={run(() => useStore.getState().closePane(tabId, paneId))}>
        {t('term.closePane')}
      </button>
    </div>
  );
}
