import { useEffect, useRef } from 'react';
import { useTranslate } from '../../ui/use_translate';
import { useStore } from '../../store/main_access';
import { panesOf, type Tab } from '../../store/tab_types';
import { closeTabGuarded } from '../keys/actions';
import { useTabView } from './tab_button';
import { tabLook } from './tab_look';
import { useFocusReturn } from '../../ui/focus_return';

/** 2 when a pane of the tab or its helpers waits, 1 when one is done, else 0. */
function urgency(tabs: Tab[]): number {
  const states = tabs.flatMap((t) => panesOf(t.layout)).map((p) => p.agentState);
  if (states.some((s) => s === 'waiting' || s === 'stalled')) return 2;
  return states.some((s) => s === 'done') ? 1 : 0;
}

/** Every tab at a glance, the ones waiting for the user first. */
export function TabList({ close }: { close: () => void }) {
  const t = useTranslate();
  const { arrangement, titleOf } = useTabView();
  const ref = useRef<HTMLDivElement>(null);
  useFocusReturn(true, () => ref.current);
  const waiting = arrangement.top.filter((x) => tabLook(x).attention).length;
  const rows = arrangement.top
    .map((tab) => ({ tab, helpers: arrangement.helpersOf.get(tab.id) ?? [] }))
    .map((entry, i) => ({ ...entry, i, u: urgency([entry.tab, ...entry.helpers]) }))
    .sort((a, b) => b.u - a.u || a.i - b.i);
  const total = rows.reduce((n, r) => n + 1 + r.helpers.length, 0);

  useEffect(() => {
    const onDown = (e: MouseEvent) => {
      const target = e.target as HTMLElement;
      if (!ref.current?.contains(target) && !target.closest('.tab-list-btn')) close();
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') close();
    };
    window.addEventListener('mousedown', onDown, true);
    window.addEventListener('keydown', onKey, true);
    return () => {
      window.removeEventListener('mousedown', onDown, true);
      window.removeEventListener('keydown', onKey, true);
    };
  }, [close]);

  const row = (tab: Tab, helper: boolean) => {
    const look = tabLook(tab);
    return (
      <div key={tab.id} className={`tab-list-row${helper ? ' helper' : ''}`}>
        <button
          type="button"
          className="tab-list-open"
          onClick={() => {
            useStore.getState().setActive(tab.id);
            close();
          }}
        >
          <span className={`dot ${look.connected ? look.dot : 'closed'}`} />
          {titleOf(tab)}
        </button>
        <button
          type="button"
          className="tab-list-close"
          title={t('tab.close')}
          onClick={() => void closeTabGuarded(tab.id)}
        >
          ×
        </button>
      </div>
    );
  };

  return (
    <div className="menu tab-menu tab-list" ref={ref}>
      <div className="menu-head">
        {t('tab.listTitle')} {waiting > 0 && <span className="badge">{waiting}</span>}{' '}
        <span className="count">{total}</span>
      </div>
      {rows.map(({ tab, helpers }) => [row(tab, false), ...helpers.map((h) => row(h, true))])}
    </div>
  );
}
