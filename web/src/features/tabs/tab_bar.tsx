import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import { unreadAttention } from '../agents/attention';
import { translate } from '../../i18n/translate';
import { useTranslate } from '../../i18n/use_translate';
import { currentWindow } from '../../ipc/window';
import { readNameList, SHELL_KEYS, writeJson } from '../../store/local_storage';
import { useStore } from '../../store/main_store';
import { panesOf, type Tab } from '../../store/tab_types';
import { useReorderDrag } from '../../ui/reorder_drag';
import { closeTabGuarded } from '../keys/actions';
import { pinKeyOf } from './pane_rules';
import { startupModeOf } from './restore';
import {
  activePaneOf,
  AGENT_MARKS,
  buildTabTree,
  groupTabs,
  paneAgent,
  tabDisplayTitle,
  tabLook,
  type Arrangement,
  type TalkPair,
} from './tab_look';
import { useHelperReveal } from '../coord/helper_reveal';
import { pickLead, setFolded, setRowCollapsed, useHelperRowUi } from './helper_row_state';
import { helperClass, helperSummary, needsAttention, shownLead, summaryClick, tabRoles } from './tab_roles';
import { useTabTalks } from './tab_talks';
import { HelperRow, useHelperReveals } from './helper_row';
import { TabList } from './tab_list';
import { TabBarMenu, TabMenu } from './tab_menus';
import { PrChip } from '../github/pr_chip';
import { RelayTabMarks, tabLinkGesture } from '../relay/relay_layer';
import { ChiefTabTag, ChiefToggle } from '../chief/chief_feature';
import { usePhoneMarks, usePhoneMarkTimer } from '../phone/phone_remote';
import { SessionsButton } from '../sessions/sessions_panel';
import { publishTabOrder } from './tab_order';
import { pinnedList } from './tab_slice';
import { closeTabMenu, endRename, openTabMenu, startRename, useTabUi } from './tab_ui';

const KEEP_VISIBLE_MARGIN = 28;
const USER_SCROLL_QUIET_MS = 1500;

let lastTree: {
  tabs: readonly Tab[];
  collect: boolean;
  talks: readonly TalkPair[];
  tree: Arrangement;
} | null = null;

/** One tree per change of its inputs, however many parts of the bar draw it. */
function sharedTree(tabs: readonly Tab[], collect: boolean, talks: readonly TalkPair[]): Arrangement {
  if (lastTree?.tabs !== tabs || lastTree.collect !== collect || lastTree.talks !== talks)
    lastTree = { tabs, collect, talks, tree: buildTabTree(tabs, collect, talks) };
  return lastTree.tree;
}

/** Shared by the strip, the vertical list and the menus: who shows how. */
export function useTabView() {
  const tabs = useStore((s) => s.tabs);
  const servers = useStore((s) => s.servers);
  const settings = useStore((s) => s.settings);
  const locale = useStore((s) => s.locale);
  const talks = useTabTalks((s) => s.pairs);
  const collect = settings?.collectLinkedHelpers !== false;
  const arrangement = sharedTree(tabs, collect, talks);
  const thisPc = translate(locale, 'proj.local');
  const titleOf = (tab: Tab) => tabDisplayTitle(tab, servers, settings, thisPc);
  return { tabs, servers, settings, arrangement, titleOf };
}

export type TabView = ReturnType<typeof useTabView>;

/** The talk between a pane of this tab and another pane, when there is one. */
const talkOf = (tab: Tab, pairs: readonly TalkPair[]) => {
  const own = new Set(panesOf(tab.layout).map((p) => p.id));
  return pairs.find(([a, b]) => own.has(a) || own.has(b));
};

function TalkMark({ pair }: { pair: TalkPair }) {
  const t = useTranslate();
  return (
    <button
      type="button"
      className="tab-talk-mark"
      title={t('talk.tabMark')}
      onPointerDown={(e) => e.stopPropagation()}
      onClick={(e) => {
        e.stopPropagation();
        useTabTalks.getState().open?.(pair);
      }}
    >
      ⇄
    </button>
  );
}

/** The lead's helper dots; a click shows or folds its helpers. */
function HelperSummary({ tab, view, vertical }: { tab: Tab; view: TabView; vertical?: boolean }) {
  const t = useTranslate();
  const helpers = view.arrangement.helpersOf.get(tab.id) ?? [];
  const ui = useHelperRowUi();
  const activeTabId = useStore((s) => s.activeTabId);
  const all = useStore((s) => s.settings?.helperRowAllTabs === true);
  if (helpers.length === 0) return null;
  const { dots, more } = helperSummary(helpers);
  const activeRoot = activeTabId ? (view.arrangement.rootOf.get(activeTabId) ?? activeTabId) : null;
  const shown = shownLead(view.arrangement, activeTabId, ui.picked);
  const open = vertical ? !ui.folded.includes(tab.id) : !ui.collapsed && (all || shown === tab.id);
  return (
    <button
      type="button"
      className={`tab-summary${open ? ' open' : ''}`}
      title={t('tab.groupSummary', { n: helpers.length })}
      onPointerDown={(e) => e.stopPropagation()}
      onClick={(e) => {
        e.stopPropagation();
        if (vertical) return setFolded(tab.id, false);
        const next = summaryClick(tab.id, { ...ui, shown, all, activeRoot });
        pickLead(next.picked);
        if (next.collapsed !== ui.collapsed) setRowCollapsed(next.collapsed);
      }}
    >
      {dots.map((c, i) => (
        <span key={i} className={`dot ${c}`} />
      ))}
      {more > 0 && <span className="more">+{more}</span>}
    </button>
  );
}

/** "Helper +n" on a lead that coordination opened helpers under. */
function NewHelperBadge({ tab }: { tab: Tab }) {
  const t = useTranslate();
  const n = useHelperReveal((s) => s.byLead[tab.id] ?? 0);
  if (n === 0) return null;
  return (
    <button
      type="button"
      className="tab-new-helper"
      title={t('tab.newHelperTip')}
      onPointerDown={(e) => e.stopPropagation()}
      onClick={(e) => {
        e.stopPropagation();
        useStore.getState().setActive(tab.id);
        if (useHelperRowUi.getState().collapsed) setRowCollapsed(false);
      }}
    >
      {t('tab.newHelper', { n })}
    </button>
  );
}

/** One tab of the strip or the vertical list. */
export function TabButton(props: {
  tab: Tab;
  title: string;
  active: boolean;
  family?: number;
  vertical?: boolean;
  helper?: boolean;
  /** First or second tab of a talk drawn as a pair. */
  paired?: 'first' | 'second';
  view: TabView;
  dragging: boolean;
  onPress: (e: React.PointerEvent<HTMLDivElement>) => void;
}) {
  const { tab, title, active, view } = props;
  const talks = useTabTalks((s) => s.pairs);
  const folded = useHelperRowUi((s) => s.folded.includes(tab.id));
  const t = useTranslate();
  const servers = useStore((s) => s.servers);
  const pinnedSetting = useStore((s) => s.settings?.pinnedServers);
  const pins = pinnedList(pinnedSetting);
  const mode = useStore((s) => startupModeOf(s.settings));
  const attnRead = useStore((s) => s.attnRead);
  const editing = useTabUi((u) => u.renaming === tab.id);
  const phone = usePhoneMarks((m) => m.tabs.has(tab.id));
  const look = tabLook(tab);
  const pane = activePaneOf(tab);
  const agent = paneAgent(pane);
  const pinKey = tab.coord ? null : pinKeyOf(panesOf(tab.layout)[0], servers);
  const pinned = pinKey !== null && pins.includes(pinKey);
  const linkedRestore = !pinned && mode === 'pinned' && !!tab.link;
  const agentsOnly = useStore((s) => s.settings?.notifyAgentsOnly !== false);
  const unread = panesOf(tab.layout).some((p) => unreadAttention(p, agentsOnly, attnRead) === 'done');
  const admin = panesOf(tab.layout).some((p) => p.admin);
  const helpers = view.arrangement.helpersOf.get(tab.id) ?? [];
  const roles = tabRoles(tab, view.tabs, view.arrangement, view.titleOf, t);
  const talk = props.paired ? undefined : talkOf(tab, talks);
  const helperLines = helpers.length
    ? [
        t('tab.groupHelpers', { n: helpers.length }),
        ...helpers.map((h) => {
          const c = helperClass(h);
          return `● ${view.titleOf(h)} ${c.startsWith('agent-') ? t(`agent.${c.slice(6)}`) : '—'}`;
        }),
      ]
    : [];
  const tip = [
    title,
    pane.cwd || pane.launchCwd,
    ...roles.lines,
    admin ? t('tab.admin') : '',
    pinned ? t('tab.pinned') : '',
    ...helperLines,
  ]
    .concat(look.connected && look.agentState !== 'idle' ? [t(`agent.${look.agentState}`)] : [])
    .filter(Boolean)
    .join('\n');
  const classes = ['tab'];
  if (active) classes.push('active');
  if (props.dragging) classes.push('dragging');
  if (needsAttention(tab, helpers)) classes.push('attention');
  if (tab.coord) classes.push('coord');
  if (tab.link && props.family === undefined) classes.push('linked');
  if (props.helper) classes.push('helper');
  if (props.paired) classes.push('paired', `paired-${props.paired}`);
  if (props.family !== undefined) classes.push(`family-${props.family}`);
  return (
    <div
      className={classes.join(' ')}
      data-reorder-id={tab.id}
      data-tab-id={tab.id}
      title={editing ? undefined : tip}
      onPointerDown={(e) => {
        if (editing || (e.target as HTMLElement).closest('.tab-close')) return;
        if (e.button === 0 && !e.altKey) useStore.getState().setActive(tab.id);
        if (e.button === 0) props.onPress(e);
      }}
      onMouseDown={(e) => {
        if (e.button === 1) e.preventDefault();
      }}
      onAuxClick={(e) => {
        if (e.button === 1) void closeTabGuarded(tab.id);
      }}
      onContextMenu={(e) => {
        if ((e.target as HTMLElement).closest('.tab-rename')) return;
        e.preventDefault();
        e.stopPropagation();
        useStore.getState().setActive(tab.id);
        openTabMenu({ kind: 'tab', tabId: tab.id, x: e.clientX, y: e.clientY });
      }}
    >
      <span className={`dot ${look.dot}`} />
      {agent ? (
        <span className="agent-mark" title={AGENT_MARKS[agent].title}>
          {AGENT_MARKS[agent].mark}
        </span>
      ) : (
        <span className={`kind-icon ${pane.kind}`} aria-hidden="true">
          {pane.kind === 'ssh' ? '⇄' : '❯'}
        </span>
      )}
      {editing ? (
        <RenameField
          initial={title}
          done={(text) => {
            endRename();
            if (text !== null && text.trim()) useStore.getState().renameTab(tab.id, text.trim());
          }}
        />
      ) : (
        <>
          {roles.coordHelper && (
            <span className="tab-role-mark" title={roles.lines.join('\n')}>
              ↳
            </span>
          )}
          {roles.chip && (
            <span
              className={`tab-chip ${roles.chip}`}
              title={`${t(roles.chip === 'lead' ? 'tab.chipLead' : 'tab.chipHelper')} — ${roles.lines.join('\n')}`}
            >
              {t(roles.chip === 'lead' ? 'tab.chipLead' : 'tab.chipHelper')}
            </span>
          )}
          {talk && <TalkMark pair={talk} />}
          <span className="tab-title" onDoubleClick={() => startRename(tab.id)}>
            {title}
          </span>
        </>
      )}
      {phone && (
        <span className="tab-phone" title={t('phone.mark')} aria-label={t('phone.mark')}>
          📱
        </span>
      )}
      {!editing && <PrChip tabId={tab.id} />}
      <RelayTabMarks tabId={tab.id} />
      <ChiefTabTag tabId={tab.id} />
      {!editing && <NewHelperBadge tab={tab} />}
      {!editing && (!props.vertical || folded) && (
        <HelperSummary tab={tab} view={view} vertical={props.vertical} />
      )}
      {admin && (
        <span className="tab-admin" title={t('tab.admin')}>
          ⛨
        </span>
      )}
      {pinned && (
        <span className="tab-pin" title={t('tab.pinned')}>
          📌
        </span>
      )}
      {linkedRestore && (
        <span className="tab-pin outline" title={t('tab.linkedRestore')}>
          ⚲
        </span>
      )}
      {unread && <span className="tab-unread" title={t('tab.doneUnread')} />}
      <button
        type="button"
        className="tab-close"
        title={t('tab.close')}
        aria-label={`${t('tab.close')}: ${title}`}
        onClick={(e) => {
          e.stopPropagation();
          void closeTabGuarded(tab.id);
        }}
      >
        ×
      </button>
    </div>
  );
}

function RenameField({ initial, done }: { initial: string; done: (text: string | null) => void }) {
  const ref = useRef<HTMLInputElement>(null);
  const finished = useRef(false);
  const finish = (text: string | null) => {
    if (finished.current) return;
    finished.current = true;
    done(text);
  };
  useEffect(() => {
    ref.current?.focus();
    ref.current?.select();
  }, []);
  return (
    <input
      ref={ref}
      className="tab-rename"
      defaultValue={initial}
      onPointerDown={(e) => e.stopPropagation()}
      onKeyDown={(e) => {
        if (e.nativeEvent.isComposing) return;
        if (e.key === 'Enter') finish(e.currentTarget.value);
        else if (e.key === 'Escape') finish(null);
        e.stopPropagation();
      }}
      onBlur={(e) => finish(e.currentTarget.value)}
    />
  );
}

/** Dragging reorders tabs among tabs of the same root: top tabs among top tabs, helpers under their lead. */
export function useTabReorder(arrangement: Arrangement, axis: 'x' | 'y') {
  // A tab of a talk pair keeps its place beside its partner.
  const sameRoot = (id: string, over: string) =>
    !arrangement.pairOf.has(id) && arrangement.rootOf.get(id) === arrangement.rootOf.get(over);
  // Grouped tabs keep their places: a plain drag would move them between groups.
  const grouped = useStore(
    (s) => s.settings?.tabGrouping === 'host' || s.settings?.tabGrouping === 'project',
  );
  return useReorderDrag({
    axis,
    enabled: () => !grouped && useTabUi.getState().renaming === null,
    canMove: sameRoot,
    onMove: (id, over, after) => useStore.getState().moveTab(id, over, after),
    onCommit: () => {},
    link: tabLinkGesture,
  });
}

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
      const mid = child.offsetLeft + child.offsetWidth / 2;
      if (mid < scrollLeft) left++;
      else if (mid > scrollLeft + clientWidth) right++;
    }
    const overflow = scrollWidth > clientWidth + 1;
    const width = overflow ? clientWidth / scrollWidth : 1;
    const at = overflow ? Math.min(scrollLeft / scrollWidth, 1 - width) : 0;
    setEdges({
      left: scrollLeft > 2 ? left : -1,
      right: scrollWidth - clientWidth - scrollLeft > 2 ? right : -1,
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
    const left = tabEl.offsetLeft - KEEP_VISIBLE_MARGIN;
    const right = tabEl.offsetLeft + tabEl.offsetWidth + KEEP_VISIBLE_MARGIN - el.clientWidth;
    if (el.scrollLeft > left) el.scrollLeft = Math.max(0, left);
    else if (el.scrollLeft < right) el.scrollLeft = right;
  }, [activeTabId, order.join(',')]);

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
    el.scrollBy({ left: dir * el.clientWidth * 0.6, behavior: 'smooth' });
  };

  return (
    <div className="tab-strip-frame">
      {edges.left >= 0 && (
        <button
          type="button"
          className="tab-edge left"
          title={t(edges.left ? 'tab.hiddenLeft' : 'tab.scrollLeft', { n: edges.left })}
          onClick={() => glide(-1)}
        >
          ‹{edges.left > 0 && <span className="badge">{edges.left}</span>}
        </button>
      )}
      <div className="tab-strip" ref={strip} role="tablist">
        <TabItems view={view} activeTabId={activeTabId} dragId={dragId} press={pressHandler} />
      </div>
      {edges.right >= 0 && (
        <button
          type="button"
          className="tab-edge right"
          title={t(edges.right ? 'tab.hiddenRight' : 'tab.scrollRight', { n: edges.right })}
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
