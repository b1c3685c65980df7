// The narrow form of the sidebar: one button per saved entry, the overflow
// counters, the rail menu and the bottom buttons.

import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import type { Server } from '../../api/records';
import { useTranslate } from '../../ui/use_translate';
import { invokeCommand } from '../../ipc/invoke';
import { useStore } from '../../store/main_access';
import { Item, PopupMenu } from '../../ui/popup_menu';
import { useRowWindow, WindowRows } from '../../ui/row_window';
import { KindIcon } from './server_row';
import { displayName, isLocal, serverActivity } from './server_tree';
import { useSidebar } from './sidebar_state';
import { openPeerDialog } from '../peers/peer_store';

const SHOW_MS = 120;
const HIDE_MS = 60;
const GRACE_MS = 400;

/** How many buttons lie above and below the visible part of the list (by their middles). */
export function overflowCounts(view: { top: number; bottom: number }, middles: readonly number[]) {
  return {
    above: middles.filter((m) => m < view.top).length,
    below: middles.filter((m) => m > view.bottom).length,
  };
}

/** How far a counter scrolls: the visible height minus 48 pixels, at least 40. */
export const railStep = (height: number) => Math.max(40, height - 48);

export function ServerRail({ onPeek }: { onPeek?: () => void }) {
  const t = useTranslate();
  const servers = useStore((s) => s.servers);
  const tabs = useStore((s) => s.tabs);
  const autoHide = useStore((s) => s.autoHide);
  const dropMark = useSidebar((s) => s.dropMark);
  const activity = useMemo(() => serverActivity(tabs), [tabs]);
  const list = useRef<HTMLDivElement>(null);
  const [counts, setCounts] = useState({ above: 0, below: 0 });
  const [menu, setMenu] = useState<{ at: { x: number; y: number }; server: Server } | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const lastHidden = useRef(0);
  const store = useStore.getState;
  const customTitlebar = useStore((s) => s.settings?.customTitlebar !== false);
  const logoMoved = useRef(false);
  // A press on the logo that moves more than 5 pixels moves the window instead of opening the sidebar.
  const startWindowMoveAfter = (e: React.PointerEvent) => {
    if (e.button !== 0) return;
    const x0 = e.clientX;
    const y0 = e.clientY;
    const onMove = (m: PointerEvent) => {
      if (Math.abs(m.clientX - x0) + Math.abs(m.clientY - y0) <= 5) return;
      stop();
      logoMoved.current = true;
      invokeCommand('plugin:window|start_dragging').catch(() => {});
    };
    const stop = () => {
      window.removeEventListener('pointermove', onMove);
      window.removeEventListener('pointerup', stop);
    };
    logoMoved.current = false;
    window.addEventListener('pointermove', onMove);
    window.addEventListener('pointerup', stop);
  };

  const keyOf = useCallback((i: number) => servers[i].id, [servers]);
  const drawn = useRowWindow({ count: servers.length, scroller: list, rowHeight: 34, keyOf });
  // The counters count every entry, drawn or not, by where the list places it.
  const measure = useCallback(() => {
    const el = list.current;
    if (!el) return;
    const view = { top: el.scrollTop, bottom: el.scrollTop + el.clientHeight };
    // Entries before the one at the top edge are above, those after the one
    // at the bottom edge below; each edge entry counts by its middle.
    const first = drawn.getVirtualItemForOffset(view.top);
    const last = drawn.getVirtualItemForOffset(view.bottom);
    const middle = (item: { start: number; size: number } | undefined) =>
      item ? [item.start + item.size / 2] : [];
    const next = {
      above: (first?.index ?? 0) + overflowCounts(view, middle(first)).above,
      below: (last ? drawn.options.count - 1 - last.index : 0) + overflowCounts(view, middle(last)).below,
    };
    setCounts((c) => (c.above === next.above && c.below === next.below ? c : next));
  }, [drawn]);
  useLayoutEffect(measure, [servers, measure]);
  useEffect(() => {
    if (typeof ResizeObserver !== 'function' || !list.current) return;
    const watch = new ResizeObserver(measure);
    watch.observe(list.current);
    return () => watch.disconnect();
  }, [measure]);

  const hide = (grace: boolean) => {
    if (timer.current) clearTimeout(timer.current);
    if (useSidebar.getState().card && grace) lastHidden.current = Date.now();
    useSidebar.setState({ card: null });
  };
  const show = (s: Server, el: HTMLElement, now: boolean) => {
    if (autoHide) return;
    if (timer.current) clearTimeout(timer.current);
    const put = () => {
      const r = el.getBoundingClientRect();
      const rail = list.current?.getBoundingClientRect();
      useSidebar.setState({
        card: { id: s.id, x: rail ? rail.right : r.right, y: r.top + r.height / 2, rail: true },
      });
    };
    const quick = now || useSidebar.getState().card !== null || Date.now() - lastHidden.current < GRACE_MS;
    if (quick) put();
    else timer.current = setTimeout(put, SHOW_MS);
  };
  useEffect(() => {
    if (dropMark) hide(false);
  }, [dropMark]);
  useEffect(() => {
    const onBlur = () => hide(false);
    window.addEventListener('blur', onBlur);
    return () => window.removeEventListener('blur', onBlur);
  }, []);

  const scrollBy = (dir: 1 | -1) => {
    const el = list.current;
    if (!el) return;
    const smooth = !window.matchMedia?.('(prefers-reduced-motion: reduce)').matches;
    el.scrollBy({ top: dir * railStep(el.clientHeight), behavior: smooth ? 'smooth' : 'auto' });
  };
  // The keys move the focus by place in the list: an entry not drawn yet is
  // scrolled to, and takes the focus once it is drawn.
  const focusNext = useRef<number | null>(null);
  useLayoutEffect(() => {
    const at = focusNext.current;
    if (at === null) return;
    const button = list.current?.querySelector<HTMLButtonElement>(`.rail-srv[data-index="${at}"]`);
    if (!button) return;
    focusNext.current = null;
    button.focus();
  });
  const onKey = (e: React.KeyboardEvent) => {
    const last = servers.length - 1;
    const focused = (document.activeElement as HTMLElement | null)?.closest<HTMLElement>('.rail-srv');
    const at = focused ? Number(focused.dataset.index) : -1;
    let next = -1;
    if (e.key === 'ArrowDown') next = Math.min(last, at + 1);
    else if (e.key === 'ArrowUp') next = Math.max(0, at - 1);
    else if (e.key === 'Home') next = 0;
    else if (e.key === 'End') next = last;
    else if (e.key === 'Escape' && useSidebar.getState().card) {
      e.stopPropagation();
      hide(false);
      return;
    }
    if (next < 0) return;
    e.preventDefault();
    focusNext.current = next;
    drawn.scrollToIndex(next);
    list.current?.querySelector<HTMLButtonElement>(`.rail-srv[data-index="${next}"]`)?.focus();
  };

  return (
    <div className="rail">
      <button
        type="button"
        className="rail-logo"
        title={t('sidebar.openSidebar')}
        onPointerDown={(e) => customTitlebar && startWindowMoveAfter(e)}
        onClick={() => {
          if (logoMoved.current) logoMoved.current = false;
          else store().setSidebarMode('full');
        }}
      >
        ▎
      </button>
      <div className="rail-list-wrap">
        {counts.above > 0 && (
          <button
            type="button"
            className="rail-more up"
            title={t('rail.moreAbove', { n: counts.above })}
            onClick={() => scrollBy(-1)}
            onWheel={(e) => list.current?.scrollBy({ top: e.deltaY })}
          >
            ▲ {counts.above}
          </button>
        )}
        <div
          ref={list}
          className={`rail-list${counts.above ? ' fade-top' : ''}${counts.below ? ' fade-bottom' : ''}`}
          onScroll={() => {
            measure();
            hide(false);
          }}
          onKeyDown={onKey}
        >
          <WindowRows rows={drawn}>
            {(i, measure) => {
              const s = servers[i];
              const a = activity.get(s.id);
              const agent = a?.activity.need
                ? 'agent-waiting'
                : a?.activity.working
                  ? 'agent-working'
                  : a?.activity.done
                    ? 'agent-done'
                    : '';
              const shown = useSidebar.getState().card?.id === s.id;
              return (
                <button
                  key={s.id}
                  {...measure}
                  type="button"
                  tabIndex={i === 0 ? 0 : -1}
                  className={`rail-srv${a?.link === 'connected' ? ' connected' : ''}${dropMark === s.id ? ' drop-target' : ''}`}
                  data-server-drop={s.id}
                  aria-describedby={shown ? 'rail-card' : undefined}
                  aria-label={displayName(s)}
                  onPointerEnter={(e) => e.pointerType !== 'touch' && show(s, e.currentTarget, false)}
                  onPointerLeave={() => {
                    if (timer.current) clearTimeout(timer.current);
                    timer.current = setTimeout(() => hide(true), HIDE_MS);
                  }}
                  onFocus={(e) => e.currentTarget.matches(':focus-visible') && show(s, e.currentTarget, true)}
                  onBlur={() => hide(true)}
                  onPointerDown={() => hide(false)}
                  onClick={() => {
                    hide(false);
                    void store().connectEntry(s);
                  }}
                  onContextMenu={(e) => {
                    e.preventDefault();
                    hide(false);
                    setMenu({ at: { x: e.clientX, y: e.clientY }, server: s });
                  }}
                >
                  <KindIcon server={s} />
                  {a?.link === 'connected' && <span className="rail-live" />}
                  {agent && <span className={`rail-agent ${agent}`} />}
                </button>
              );
            }}
          </WindowRows>
        </div>
        {counts.below > 0 && (
          <button
            type="button"
            className="rail-more down"
            title={t('rail.moreBelow', { n: counts.below })}
            onClick={() => scrollBy(1)}
            onWheel={(e) => list.current?.scrollBy({ top: e.deltaY })}
          >
            ▼ {counts.below}
          </button>
        )}
      </div>
      <div className="rail-bottom">
        <button type="button" title={t('connect.localShellTip')} onClick={() => store().openLocalTab()}>
          ›_
        </button>
        <button type="button" title={t('connect.addServerTip')} onClick={() => store().openEditor(null)}>
          +
        </button>
        <button type="button" title={t('connect.peerTip')} onClick={() => openPeerDialog('invite')}>
          ⇄
        </button>
        <button
          type="button"
          title={`${t('common.settings')} (Ctrl+,)`}
          onClick={() => store().toggleSettings(true)}
        >
          ⚙
        </button>
      </div>
      {onPeek && <div className="rail-peek-zone" onPointerEnter={onPeek} />}
      {menu && (
        <PopupMenu at={menu.at} close={() => setMenu(null)} className="tab-menu srv-menu">
          <div className="menu-head">{displayName(menu.server)}</div>
          <Item
            label={t(isLocal(menu.server) ? 'sidebar.open' : 'sidebar.connect')}
            close={() => setMenu(null)}
            run={() => void store().connectEntry(menu.server)}
          />
          {!isLocal(menu.server) && (
            <Item
              label={t('sidebar.files')}
              close={() => setMenu(null)}
              run={() => store().openSftp(menu.server)}
            />
          )}
          <Item
            label={t(menu.server.favorite ? 'sidebar.favRemove' : 'sidebar.favAdd')}
            close={() => setMenu(null)}
            run={() => store().toggleFavorite(menu.server.id)}
          />
          <Item
            label={t('sidebar.editServer')}
            close={() => setMenu(null)}
            run={() => store().openEditor(menu.server)}
          />
          <div className="menu-sep" />
          <Item
            label={t('sidebar.openSidebar')}
            close={() => setMenu(null)}
            run={() => store().setSidebarMode('full')}
          />
        </PopupMenu>
      )}
    </div>
  );
}
