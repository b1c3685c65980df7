import { useEffect, useRef, useState } from 'react';
import { translate } from '../../i18n/translate';
import { useTranslate } from '../../ui/use_translate';
import { useStore } from '../../store/main_access';
import { openReviewFromMenu } from '../review/review_open';
import type { Pane } from '../../store/tab_types';
import type { TerminalSession } from './terminal_session';
import { forkBlockText, forkFromTab } from '../fork/fork_open';
import { forkBlockReason } from '../fork/fork_request';

const ARM_AFTER_MS = 400;
const BOX_MAX_AGE_MS = 300;
/** How close to the toolbar the pointer comes before the faded toolbar is drawn. */
export const NEAR_TOOLBAR_PX = 28;

/** Whether a point lies in a box grown by `margin` on every side. */
export function nearBox(
  box: Pick<DOMRect, 'left' | 'right' | 'top' | 'bottom'>,
  x: number,
  y: number,
  margin = 0,
): boolean {
  return (
    x >= box.left - margin && x <= box.right + margin && y >= box.top - margin && y <= box.bottom + margin
  );
}

/**
 * The hover toolbar at the pane's top right. It stays faded and lets clicks
 * through until the pointer has rested on it, so that it never steals a
 * click meant for the program in the pane; while the program uses the mouse
 * it hides unless Shift is held. It is drawn only while the pointer is near
 * it: a pointer resting anywhere over the pane would otherwise keep it over
 * the text of the top rows' right end.
 */
export function PaneToolbar(props: {
  session: TerminalSession;
  tabId: string;
  pane: Pane;
  multi: boolean;
  zoomed: boolean;
}) {
  const { session, tabId, pane, multi, zoomed } = props;
  const t = useTranslate();
  const setting = useStore((s) =>
    typeof s.settings?.paneToolbar === 'string' ? s.settings.paneToolbar : 'auto',
  );
  const appMouse = session.ui((u) => u.appMouse);
  const locale = useStore((s) => s.locale);
  const [shift, setShift] = useState(false);
  const [armed, setArmed] = useState(false);
  const [near, setNear] = useState(false);
  const ref = useRef<HTMLDivElement>(null);
  const hidden = setting === 'never' || (setting === 'auto' && appMouse && !shift);

  useEffect(() => {
    if (pane.appMouse === appMouse) return;
    session.setPane({ appMouse });
    const state = useStore.getState();
    if (appMouse && setting === 'auto' && state.settings && state.settings.paneToolbarHintSeen !== true) {
      state.showToast(translate(state.locale, 'term.toolbarHint'), 8000, 'info');
      state.updateSettings({ paneToolbarHintSeen: true });
    }
  }, [appMouse, pane.appMouse, session, setting]);

  useEffect(() => {
    const view = ref.current?.parentElement;
    if (!view) return;
    let box: DOMRect | null = null;
    let measuredAt = 0;
    let timer: ReturnType<typeof setTimeout> | null = null;
    const disarm = () => {
      if (timer) clearTimeout(timer);
      timer = null;
      setArmed(false);
    };
    const onMove = (e: MouseEvent) => {
      setShift(e.shiftKey);
      const bar = ref.current;
      if (!bar || hidden) {
        setNear(false);
        return disarm();
      }
      if (!box || Date.now() - measuredAt > BOX_MAX_AGE_MS) {
        box = bar.getBoundingClientRect();
        measuredAt = Date.now();
      }
      setNear(nearBox(box, e.clientX, e.clientY, NEAR_TOOLBAR_PX));
      if (!nearBox(box, e.clientX, e.clientY)) return disarm();
      if (e.shiftKey && appMouse) {
        setArmed(true);
        return;
      }
      if (!timer) timer = setTimeout(() => setArmed(true), ARM_AFTER_MS);
    };
    const onLeave = () => {
      box = null;
      setShift(false);
      setNear(false);
      disarm();
    };
    view.addEventListener('mousemove', onMove);
    view.addEventListener('mouseleave', onLeave);
    return () => {
      view.removeEventListener('mousemove', onMove);
      view.removeEventListener('mouseleave', onLeave);
      if (timer) clearTimeout(timer);
    };
  }, [hidden, appMouse]);

  if (setting === 'never') return null;
  const store = useStore.getState;
  const fork = forkBlockReason(pane);
  const split = (dir: 'row' | 'col') => {
    store().setActivePane(tabId, pane.id);
    store().splitActive(dir);
  };
  return (
    <div
      ref={ref}
      className={`pane-toolbar${armed ? ' armed' : ''}${near ? ' near' : ''}${hidden ? ' hidden' : ''}`}
      role="toolbar"
      aria-label={t('term.toolbarLabel')}
      onMouseDown={(e) => e.stopPropagation()}
    >
      <button
        type="button"
        title={t(pane.readOnly ? 'term.unlock' : 'term.lock')}
        onClick={() => session.setPane({ readOnly: !pane.readOnly })}
      >
        {pane.readOnly ? '🔒' : '🔓'}
      </button>
      <button type="button" title={t('term.splitRight')} onClick={() => split('row')}>
        ◫
      </button>
      <button type="button" title={t('term.splitDown')} onClick={() => split('col')}>
        ⬓
      </button>
      {(pane.cwd || pane.launchCwd) && (
        <button type="button" title={t('pane.reviewTip')} onClick={() => openReviewFromMenu(tabId, pane.id)}>
          ±
        </button>
      )}
      {fork && (
        <button
          type="button"
          className={`pane-fork${'block' in fork ? ' muted' : ''}`}
          title={'block' in fork ? forkBlockText(locale, fork.block) : t('fork.tip')}
          onClick={() => forkFromTab(tabId, pane.id)}
        >
          ↱
        </button>
      )}
      {multi && (
        <button
          type="button"
          title={t(zoomed ? 'term.unzoomPane' : 'term.zoomPane')}
          onClick={() => store().toggleZoom(pane.id)}
        >
          {zoomed ? '⤡' : '⤢'}
        </button>
      )}
      {multi && (
        <button type="button" title={t('term.closePane')} onClick={() => store().closePane(tabId, pane.id)}>
          ×
        </button>
      )}
    </div>
  );
}
