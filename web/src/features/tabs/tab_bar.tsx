import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import { useTranslate } from '../../ui/use_translate';
import { currentWindow } from '../../ipc/window';
import { readNameList, SHELL_KEYS, writeJson } from '../../ipc/local_storage';
import { useStore } from '../../store/main_access';
import { type Tab } from '../../store/tab_types';
import { groupTabs, tabLook } from './tab_look';
import { useTabTalks } from './tab_talks';
import { setFolded, useHelperRowUi } from './helper_row_state';
import { HelperRow, useHelperReveals } from './helper_row';
import { TabList } from './tab_list';
import { TabButton, talkOf, TalkMark, useTabReorder, useTabView, type TabView } from './tab_button';
import { TabBarMenu, TabMenu } from './tab_menus';
import { ChiefToggle } from '../chief/chief_feature';
import { usePhoneMarkTimer } from '../phone/phone_remote';
import { SessionsButton } from '../sessions/sessions_button';
import { publishTabOrder } from './tab_order';
import { closeTabMenu, openTabMenu, useTabUi } from './tab_ui';
import { usePeerStore } from '../peers/peer_store';
import { peerHelperGroups } from './tab_roles';
import { PeerHelperStrip } from '../peers/peer_helper_strip';
import { arrowsAt, forgetShown, revealAgain, revealTab, stripRoomOf } from './keep_visible';

/**
 * Where a tab lies in the strip's scrolled content, the space `scrollLeft`
 * is counted in: `offsetLeft` counts from the frame around the strip, which
 * also holds the scroll arrow.
 */
function inStrip(strip: HTMLElement, child: HTMLElement): { left: number; right: number } {
  const frame = strip.getBoundingClientRect();
  const box = child.getBoundingClientRect();
  const left = box.left - frame.left - strip.clientLeft + strip.scrollLeft;
  return { left, right: left + box.width };
}
const USER_SCROLL_QUIET_MS = 1500;

/**
 * The strip's top entries (a talk pair side by side, helpers in the row
 * below), or the vertical list's tree (helpers indented under their lead,
 * folded on request; the active helper stays in view).
 */
export function TabItems(props: {
  view: TabView;
  activeTabId: string | null;
  dragId: string | null;
  press: (id: string) => (e: React.PointerEvent<HTMLDivElement>) => void;
  vertical?: boolean;
}) {
  const { view, activeTabId, dragId, press, vertical } = props;
  const { arrangement } = view;
  const t = useTranslate();
  const servers = useStore((s) => s.servers);
  const grouping = useStore((s) => s.settings?.tabGrouping);
  const folded = useHelperRowUi((s) => s.folded);
  const talks = useTabTalks((s) => s.pairs);
  const [collapsed, setCollapsed] = useState<string[]>(() => readNameList(SHELL_KEYS.tabGroupsCollapsed));
  const peers = usePeerStore((s) => s.peers);
  // In the tab column a lead's helpers on linked PCs follow its entry.
  const peerGroups = vertical ? peerHelperGroups(peers, view.tabs, arrangement) : [];
  const button = (tab: Tab, family: number | undefined, helper: boolean, paired?: 'first' | 'second') => (
    <TabButton
      key={tab.id}
      tab={tab}
      helper={helper}
      paired={paired}
      vertical={vertical}
      view={view}
      title={view.titleOf(tab)}
      active={tab.id === activeTabId}
      family={family}
      dragging={dragId === tab.id}
      onPress={press(tab.id)}
    />
  );
  const withHelpers = (tab: Tab, paired?: 'first' | 'second') => {
    const family = arrangement.colour.get(tab.id);
    const own = button(tab, family, false, paired);
    if (!vertical) return [own];
    const helpers = arrangement.helpersOf.get(tab.id) ?? [];
    const shut = folded.includes(tab.id);
    const fold = helpers.length > 0 && (
      <button
        key={`fold:${tab.id}`}
        type="button"
        className={`vtab-fold${shut ? ' folded' : ''}`}
        title={t(shut ? 'vtab.unfold' : 'vtab.fold', { n: helpers.length })}
        onClick={() => setFolded(tab.id, !shut)}
      >
        {shut ? '▸' : '▾'}
      </button>
    );
    return [
      fold,
      own,
      ...helpers.filter((h) => !shut || h.id === activeTabId).map((h) => button(h, family, true)),
      ...peerGroups
        .filter((g) => g.tabId === tab.id)
        .map((g) => <PeerHelperStrip key={`peer:${g.linkId}`} group={g} />),
    ].filter(Boolean);
  };
  const item = (tabs: Tab[]) => {
    if (tabs.length === 1) return withHelpers(tabs[0]);
    const pair = talkOf(tabs[0], talks);
    return [
      ...withHelpers(tabs[0], 'first'),
      !vertical && pair ? <TalkMark key={`talk:${tabs[0].id}`} pair={pair} /> : null,
      ...withHelpers(tabs[1], 'second'),
    ].filter(Boolean);
  };
  if (grouping !== 'host' && grouping !== 'project') return <>{arrangement.items.flatMap(item)}</>;
  const toggle = (key: string) => {
    const next = collapsed.includes(key) ? collapsed.filter((k) => k !== key) : [...collapsed, key];
    writeJson(SHELL_KEYS.tabGroupsCollapsed, next);
    setCollapsed(next);
  };
  return (
    <>
      {groupTabs(arrangement.top, grouping, servers).flatMap((group) => {
        const label = group.labelKey ? t(group.label) : group.label;
        const shut = collapsed.includes(group.key);
        return [
          <button
            key={`group:${group.key}`}
            type="button"
            className={`tab-group-head${shut ? ' collapsed' : ''}`}
            title={label}
            onClick={() => toggle(group.key)}
          >
            <span className="dot" style={group.colour ? { background: group.colour } : undefined} />
            <span className="tab-group-label">{label}</span>
            <span className="count">{group.tabs.length}</span>
            <span className="caret">{shut ? '▸' : '▾'}</span>
          </button>,
          ...(shut ? [] : group.tabs.flatMap((tab) => withHelpers(tab))),
        ];
      })}
    </>
  );
}

/** The horizontal strip: scrolls, shows hidden counts at its edges, keeps the active tab in view. */
function TabStrip() {
  const t = useTranslate();
  const view = useTabView();
  const { arrangement } = view;
  const activeTabId = useStore((s) => s.activeTabId);
  const strip = useRef<HTMLDivElement>(null);
  const [edges, setEdges] = useState({
    left: 0,
    right: 0,
    thumb: [0, 1] as [number, number],
    overflow: false,
  });
  const [barShown, setBarShown] = useState(false);
  const lastUserScroll = useRef(0);
  const { dragId, pressHandler } = useTabReorder(arrangement, 'x');
  const order = arrangement.visual;

  useEffect(() => {
    publishTabOrder(order, order);
  }, [order]);

  const measure = () => {
    const el = strip.current;
    if (!el) return;
    const { scrollLeft, clientWidth, scrollWidth } = el;
    let left = 0;
    let right = 0;
    for (const child of el.querySelectorAll<HTMLElement>('[data-tab-id]')) {
      const box = inStrip(el, child);
      const mid = (box.left + box.right) / 2;
      if (mid < scrollLeft) left++;
      else if (mid > scrollLeft + clientWidth) right++;
    }
    const overflow = scrollWidth > clientWidth + 1;
    const width = overflow ? clientWidth / scrollWidth : 1;
    const at = overflow ? Math.min(scrollLeft / scrollWidth, 1 - width) : 0;
    // The arrows by the rule keep-visible places tabs with, which does not
    // count an arrow's own room as something lying beyond it.
    const shown = arrowsAt(stripRoomOf(el), scrollLeft);
    setEdges({
      left: shown.start ? left : -1,
      right: shown.end ? right : -1,
      thumb: [at, width],
      overflow,
    });
  };

  useLayoutEffect(() => {
    measure();
    const el = strip.current;
    if (!el || !activeTabId) return;
    if (Date.now() - lastUserScroll.current < USER_SCROLL_QUIET_MS) return;
    const tabEl = el.querySelector<HTMLElement>(`[data-tab-id="${activeTabId}"]`);
    if (!tabEl) return;
    revealTab(tabEl);
    measure();
  }, [activeTabId, order.join(',')]);

  // The arrows drawn for the new place may differ from the ones foreseen.
  useLayoutEffect(() => {
    if (strip.current) revealAgain(strip.current);
  }, [edges.left, edges.right]);

  useEffect(() => {
    const el = strip.current;
    if (!el) return;
    const observer = new ResizeObserver(measure);
    observer.observe(el);
    let hideTimer: ReturnType<typeof setTimeout> | null = null;
    const onScroll = () => {
      measure();
      setBarShown(true);
      if (hideTimer) clearTimeout(hideTimer);
      hideTimer = setTimeout(() => setBarShown(false), 800);
    };
    const onWheel = (e: WheelEvent) => {
      if (e.ctrlKey || el.scrollWidth <= el.clientWidth) return;
      const amount = Math.abs(e.deltaX) > Math.abs(e.deltaY) ? e.deltaX : e.deltaY;
      const scale = e.deltaMode === 1 ? 40 : e.deltaMode === 2 ? el.clientWidth * 0.9 : 1;
      e.preventDefault();
      lastUserScroll.current = Date.now();
      forgetShown();
      el.scrollBy({ left: amount * scale, behavior: e.deltaMode === 0 ? 'auto' : 'smooth' });
    };
    el.addEventListener('scroll', onScroll);
    el.addEventListener('wheel', onWheel, { passive: false });
    return () => {
      observer.disconnect();
      el.removeEventListener('scroll', onScroll);
      el.removeEventListener('wheel', onWheel);
      if (hideTimer) clearTimeout(hideTimer);
    };
  }, []);

  const glide = (dir: -1 | 1) => {
    const el = strip.current;
    if (!el) return;
    lastUserScroll.current = Date.now();
    forgetShown();
    el.scrollBy({ left: dir * el.clientWidth * 0.6, behavior: 'smooth' });
  };

  return (
    <div className="tab-strip-frame">
      {edges.left >= 0 && (
        <button
          type="button"
          className="tab-edge left"
          title={t(edges.left ? 'tab.hiddenLeft' : 'tab.scrollLeft', { n: edges.left })}
          aria-label={t(edges.left ? 'tab.hiddenLeft' : 'tab.scrollLeft', { n: edges.left })}
          onClick={() => glide(-1)}
        >
          ‹{edges.left > 0 && <span className="badge">{edges.left}</span>}
        </button>
      )}
      <div className="tab-strip" ref={strip} role="tablist" data-edge-arrows="">
        <TabItems view={view} activeTabId={activeTabId} dragId={dragId} press={pressHandler} />
      </div>
      {edges.right >= 0 && (
        <button
          type="button"
          className="tab-edge right"
          title={t(edges.right ? 'tab.hiddenRight' : 'tab.scrollRight', { n: edges.right })}
          aria-label={t(edges.right ? 'tab.hiddenRight' : 'tab.scrollRight', { n: edges.right })}
          onClick={() => glide(1)}
        >
          {edges.right > 0 && <span className="badge">{edges.right}</span>}›
        </button>
      )}
      <div className={`tab-position${barShown ? ' on' : ''}`}>
        <div
          className="thumb"
          style={{ left: `${edges.thumb[0] * 100}%`, width: `${edges.thumb[1] * 100}%` }}
        />
      </div>
    </div>
  );
}

/** Minimise, maximise or restore, and close, for the page's own title bar. */
export function WindowButtons() {
  const t = useTranslate();
  const [maximized, setMaximized] = useState(false);
  useEffect(() => {
    const check = () => void currentWindow.isMaximized().then(setMaximized, () => {});
    check();
    return currentWindow.onResized(check);
  }, []);
  return (
    <div className="window-buttons">
      <button
        type="button"
        title={t('win.minimize')}
        onClick={() => void currentWindow.minimize().catch(() => {})}
      >
        ─
      </button>
      <button
        type="button"
        title={t('win.maximize')}
        onClick={() => void currentWindow.toggleMaximize().catch(() => {})}
      >
        {maximized ? '❐' : '☐'}
      </button>
      <button
        type="button"
        className="close"
        title={t('win.close')}
        onClick={() => void currentWindow.close().catch(() => {})}
      >
        ✕
      </button>
    </div>
  );
}

/** The bar at the top of the content column. */
export function TabBar({ customTitlebar }: { customTitlebar: boolean }) {
  const t = useTranslate();
  const vertical = useStore((s) => s.settings?.verticalTabs === true);
  const allTabs = useStore((s) => s.tabs);
  const tabs = allTabs.filter((x) => !x.chief);
  const waiting = tabs.filter((x) => tabLook(x).attention).length;
  const menu = useTabUi((u) => u.menu);
  const [listOpen, setListOpen] = useState(false);
  usePhoneMarkTimer();
  const dragRegion = customTitlebar ? { 'data-drag-region': '' } : {};
  useHelperReveals(vertical);
  return (
    <>
      <div
        className="tab-bar"
        onContextMenu={(e) => {
          const target = e.target as HTMLElement;
          if (target.closest('.tab, button, input, textarea, .menu')) return;
          e.preventDefault();
          openTabMenu({ kind: 'bar', x: e.clientX, y: e.clientY });
        }}
      >
        {tabs.length > 0 && !vertical && <TabStrip />}
        <div className="tab-drag" {...dragRegion} />
        {tabs.length > 0 && (
          <button
            type="button"
            className="tab-list-btn"
            title={t('tab.listTooltip', { n: tabs.length })}
            onClick={() => setListOpen(!listOpen)}
          >
            ⌄{waiting > 0 && <span className="badge">{waiting}</span>}
          </button>
        )}
        <SessionsButton />
        <ChiefToggle place="top" />
        {customTitlebar && <WindowButtons />}
        {listOpen && <TabList close={() => setListOpen(false)} />}
        {menu?.kind === 'tab' && menu.tabId && <TabMenu tabId={menu.tabId} at={menu} close={closeTabMenu} />}
        {menu?.kind === 'bar' && <TabBarMenu at={menu} close={closeTabMenu} />}
      </div>
      {tabs.length > 0 && !vertical && <HelperRow />}
    </>
  );
}
