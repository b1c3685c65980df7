// What the tab menus offer for joining two tabs: the "connect" cascade (the
// other tabs, then link either way, a talk or an errand), the errand item,
// the unlink item, the drop menu a tab link-dropped onto another opens, and
// the errand and talk marks on tabs.

import { useEffect, useLayoutEffect, useRef, useState, type ReactNode } from 'react';
import { translate } from '../../i18n/translate';
import { useTranslate } from '../../ui/use_translate';
import { createStore } from '../../store/create_store';
import { useStore } from '../../store/main_access';
import { panesOf, type Tab } from '../../store/tab_types';
import { levelItems, useMenuLevel } from '../../ui/menu_stack';
import { useNumberedMenu } from '../../ui/numbered_menu';
import { Item } from '../../ui/popup_menu';
import { briefPane, pageBriefDeps, pageTieDeps, tieTabs as tieTabsWith, unlinkTab } from '../coord/tab_links';
import { joinMenuPlace } from '../servers/join_menu';
import { pinKeyOf } from '../tabs/pane_rules';
import { startupModeOf } from '../tabs/restore';
import { pinnedList } from '../tabs/tab_slice';
import { errandMarks, openErrandDraft, openErrandList } from './errand_store';
import { useErrandStore } from './errand_state';
import { relayContext } from './relay';
import { headingInto, KEPT_POINTS, placeSubmenu, type Box, type Point } from './submenu_geometry';
import { openTalkDraft, talkOfPane, talkingTabIds, useTalkStore } from './talk_store';
import { asSeen } from '../../ui/shown_text';

const OPEN_MS = 90;
const OPEN_HEADING_MS = 450;
const CLOSE_BUTTON_MS = 140;
const CLOSE_LEVEL_MS = 280;
const LINK_ARM_TOAST_MS = 2600;

/** Ties two tabs (coordination switched on, both agents briefed). */
export function tieTabs(leadTabId: string, helperTabId: string) {
  return tieTabsWith(leadTabId, helperTabId, pageTieDeps());
}

const shown = (tabs: readonly Tab[]) => tabs.filter((t) => !t.chief);
const paneIds = (tab: Tab) => panesOf(tab.layout).map((p) => p.id);

/** Whether `tab` may be linked with `other` (either leading). */
export function canLink(tabs: readonly Tab[], tab: Tab, other: Tab): boolean {
  const allPanes = new Set(tabs.flatMap(paneIds));
  if (other.coord && allPanes.has(other.coord.leadPaneId)) return false;
  if (other.link) return false;
  const linkedTo = (a: Tab, b: Tab) => !!a.link && paneIds(b).includes(a.link.leadPaneId);
  return !linkedTo(tab, other) && !linkedTo(other, tab);
}

/** Whether the two tabs may start a talk: neither is in one. */
export function canTalkWith(tab: Tab, other: Tab): boolean {
  const talking = (t: Tab) => paneIds(t).some((id) => talkOfPane(id));
  return !talking(tab) && !talking(other);
}

const titleOf = (tab: Tab) => relayContext().deps.titleOf(tab);

/** Keeps the pointer's last positions, seen before anything else handles them. */
function usePointerTrail() {
  const points = useRef<Point[]>([]);
  useEffect(() => {
    const onMove = (e: PointerEvent) => {
      points.current = [...points.current, { x: e.clientX, y: e.clientY }].slice(-KEPT_POINTS);
    };
    window.addEventListener('pointermove', onMove, true);
    return () => window.removeEventListener('pointermove', onMove, true);
  }, []);
  return points;
}

const boxOf = (el: Element | null): Box | null => {
  if (!el) return null;
  const r = el.getBoundingClientRect();
  return { left: r.left, top: r.top, right: r.right, bottom: r.bottom };
};

/** A submenu placed beside its row once it has been laid out. */
function Submenu(props: {
  anchor: HTMLElement | null;
  className: string;
  children: ReactNode;
  boxRef: (el: HTMLDivElement | null) => void;
  onEnter: () => void;
  onLeave: () => void;
}) {
  const ref = useRef<HTMLDivElement | null>(null);
  const [place, setPlace] = useState<{ x: number; y: number; height: number } | null>(null);
  useLayoutEffect(() => {
    const row = boxOf(props.anchor);
    if (!row || !ref.current) return;
    setPlace(
      placeSubmenu(
        row,
        { width: ref.current.offsetWidth, height: ref.current.scrollHeight },
        { width: window.innerWidth, height: window.innerHeight },
      ),
    );
  }, [props.anchor]);
  return (
    <div
      ref={(el) => {
        ref.current = el;
        props.boxRef(el);
      }}
      className={`menu ${props.className}`}
      role="menu"
      style={
        place
          ? { position: 'fixed', left: place.x, top: place.y, maxHeight: place.height, overflowY: 'auto' }
          : { position: 'fixed', visibility: 'hidden' }
      }
      onMouseEnter={props.onEnter}
      onMouseLeave={props.onLeave}
    >
      {props.children}
    </div>
  );
}

/** The "connect with another tab" cascade of one tab's menu. */
function ConnectCascade({ tab, close }: { tab: Tab; close: () => void }) {
  const t = useTranslate();
  const tabs = useStore((s) => s.tabs);
  const coordOn = useStore((s) => s.settings?.coordEnabled === true);
  useTalkStore((s) => s.talks);
  const points = usePointerTrail();
  const [open1, setOpen1] = useState(false);
  const [open2, setOpen2] = useState<string | null>(null);
  const button = useRef<HTMLButtonElement>(null);
  const level1 = useRef<HTMLDivElement | null>(null);
  const level2 = useRef<HTMLDivElement | null>(null);
  const rows = useRef(new Map<string, HTMLElement>());
  const closeTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const openTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const clear = (timer: typeof closeTimer) => {
    if (timer.current) clearTimeout(timer.current);
    timer.current = null;
  };
  useEffect(
    () => () => {
      clear(closeTimer);
      clear(openTimer);
    },
    [],
  );
  const heading = (el: HTMLElement | null) => {
    const box = boxOf(el);
    return !!box && headingInto(points.current, box);
  };
  const closeLater = (ms: number) => {
    clear(closeTimer);
    closeTimer.current = setTimeout(() => {
      setOpen1(false);
      setOpen2(null);
    }, ms);
  };
  const focusFirst = (el: () => HTMLElement | null) =>
    setTimeout(() => {
      const box = el();
      if (box) levelItems(box).at(0)?.focus();
    }, 0);

  // The stack's one key handler moves, closes and returns the focus within these levels.
  useMenuLevel(
    () => level1.current,
    open1,
    () => {
      setOpen1(false);
      setOpen2(null);
    },
    () => button.current,
  );
  useMenuLevel(
    () => level2.current,
    open1 && open2 !== null,
    () => setOpen2(null),
    () => (open2 ? (rows.current.get(open2) ?? null) : null),
  );

  const others = shown(tabs).filter((x) => x.id !== tab.id && !x.coord);
  const name = titleOf(tab);
  const other = others.find((x) => x.id === open2) ?? null;
  const link = (lead: Tab, helper: Tab) => {
    close();
    tieTabs(lead.id, helper.id);
  };

  return (
    <div className="cascade-row" onMouseEnter={() => clear(closeTimer)}>
      <button
        ref={button}
        type="button"
        role="menuitem"
        aria-haspopup="menu"
        aria-expanded={open1}
        title={coordOn ? undefined : t('tab.linkCoordOff')}
        onMouseEnter={() => {
          clear(closeTimer);
          clear(openTimer);
          openTimer.current = setTimeout(() => setOpen1(true), OPEN_MS);
        }}
        onMouseLeave={() => {
          clear(openTimer);
          if (open1) closeLater(heading(level1.current) ? OPEN_HEADING_MS : CLOSE_BUTTON_MS);
        }}
        onClick={() => {
          setOpen1(!open1);
          setOpen2(null);
        }}
        onKeyDown={(e) => {
          if (e.key === 'ArrowRight' || e.key === 'Enter' || e.key === ' ') {
            e.preventDefault();
            setOpen1(true);
            focusFirst(() => level1.current);
          }
        }}
      >
        🔗 {t('tab.connectMenu')} <span className="caret">›</span>
      </button>
      {open1 && (
        <Submenu
          anchor={button.current}
          className="tab-menu menu-flyout"
          boxRef={(el) => (level1.current = el)}
          onEnter={() => clear(closeTimer)}
          onLeave={() => closeLater(CLOSE_LEVEL_MS)}
        >
          <div className="menu-head">{t('tab.connectWith')}</div>
          {others.length === 0 && <div className="menu-note">{t('tab.linkNone')}</div>}
          {others.map((o) => {
            const enabled = canLink(tabs, tab, o) || canTalkWith(tab, o);
            const oName = titleOf(o);
            return (
              <button
                key={o.id}
                ref={(el) => {
                  if (el) rows.current.set(o.id, el);
                  else rows.current.delete(o.id);
                }}
                type="button"
                role="menuitem"
                disabled={!enabled}
                className={enabled ? undefined : 'muted'}
                title={enabled ? oName : `${oName}\n${t('tab.connectBusy')}`}
                aria-expanded={open2 === o.id}
                onMouseEnter={() => {
                  clear(closeTimer);
                  clear(openTimer);
                  if (!enabled || open2 === o.id) return;
                  const wait = open2 && heading(level2.current) ? OPEN_HEADING_MS : OPEN_MS;
                  openTimer.current = setTimeout(() => setOpen2(o.id), wait);
                }}
                onMouseLeave={() => clear(openTimer)}
                onClick={() => setOpen2(open2 === o.id ? null : o.id)}
                onKeyDown={(e) => {
                  if (e.key === 'ArrowRight' || e.key === 'Enter' || e.key === ' ') {
                    e.preventDefault();
                    setOpen2(o.id);
                    focusFirst(() => level2.current);
                  }
                }}
              >
                {oName} <span className="caret">›</span>
              </button>
            );
          })}
        </Submenu>
      )}
      {open1 && other && (
        <Submenu
          key={other.id}
          anchor={rows.current.get(other.id) ?? null}
          className="tab-menu drop-menu"
          boxRef={(el) => (level2.current = el)}
          onEnter={() => clear(closeTimer)}
          onLeave={() => closeLater(CLOSE_LEVEL_MS)}
        >
          <div className="menu-head">{`${asSeen(name)} ↔ ${titleOf(other)}`}</div>
          {(
            [
              ['🔗', tab, other],
              ['⇅', other, tab],
            ] as const
          ).map(([icon, lead, helper]) => (
            <button
              key={icon}
              type="button"
              role="menuitem"
              disabled={!canLink(tabs, tab, other)}
              onClick={() => link(lead, helper)}
            >
              {icon} <b>{t('tab.connectLead', { lead: titleOf(lead) })}</b>
              <span className="join-hint">{t('tab.connectLeadH', { helper: titleOf(helper) })}</span>
              {!coordOn && <span className="join-hint">{t('tab.linkCoordOff')}</span>}
            </button>
          ))}
          <hr />
          <button
            type="button"
            role="menuitem"
            disabled={!canTalkWith(tab, other)}
            onClick={() => {
              close();
              openTalkDraft(tab.id, other.id);
            }}
          >
            ⇄ <b>{t('tab.dropTalk')}</b>
            <span className="join-hint">{t('tab.dropTalkH')}</span>
          </button>
          <button
            type="button"
            role="menuitem"
            onClick={() => {
              close();
              openErrandDraft(tab.id, other.id);
            }}
          >
            📨 <b>{t('errand.menu')}</b>
            <span className="join-hint">{t('errand.menuH', { to: titleOf(other), from: asSeen(name) })}</span>
          </button>
        </Submenu>
      )}
    </div>
  );
}

/** Removes the tab's links, briefs the panes that lose them, and says when a tab will not open again. */
function unlink(tabId: string) {
  const s = useStore.getState();
  const t = (key: string, params?: Record<string, string | number>) => translate(s.locale, key, params);
  const linkedBefore = new Set(s.tabs.filter((x) => !x.chief && x.link).map((x) => x.id));
  const notify = unlinkTab(tabId);
  const deps = pageBriefDeps();
  for (const { paneId } of notify) briefPane(paneId, t('coord.unlinkNotify'), deps);
  const after = useStore.getState();
  if (startupModeOf(after.settings) !== 'pinned') return;
  const pins = pinnedList(after.settings?.pinnedServers);
  const lost = after.tabs.filter((x) => linkedBefore.has(x.id) && !x.link);
  const keys = lost
    .map((x) => (x.coord ? null : pinKeyOf(panesOf(x.layout)[0], after.servers)))
    .filter((k): k is string => !!k && !pins.includes(k));
  const unpinnedLost = lost.filter((x) => {
    const key = x.coord ? null : pinKeyOf(panesOf(x.layout)[0], after.servers);
    return !key || !pins.includes(key);
  });
  if (!unpinnedLost.length) return;
  if (keys.length)
    after.showToast(t('tab.unlinkNoRestore'), 7000, 'info', {
      label: t('tab.unlinkPinIt'),
      run: () => {
        const now = useStore.getState();
        now.updateSettings({ pinnedServers: [...pinnedList(now.settings?.pinnedServers), ...new Set(keys)] });
      },
    });
  else after.showToast(t('tab.unlinkNoRestore'), 4500, 'info');
}

/** Items 13 to 15 of a tab's menu: the connect cascade, the errand item and unlink. */
export function ConnectItems({ tabId, close }: { tabId: string; close: () => void }) {
  const t = useTranslate();
  const tabs = useStore((s) => s.tabs);
  const tab = tabs.find((x) => x.id === tabId);
  if (!tab) return null;
  const visible = shown(tabs);
  const ids = paneIds(tab);
  const leads = visible.some((x) => x.link && ids.includes(x.link.leadPaneId));
  const canUnlink = leads || !!tab.link;
  return (
    <>
      {visible.length >= 2 && !tab.coord && <ConnectCascade tab={tab} close={close} />}
      {visible.length >= 2 && (
        <Item close={close} label={`📨 ${t('errand.menu')}…`} run={() => openErrandDraft(tabId)} />
      )}
      {canUnlink && <Item close={close} label={t('tab.unlink')} run={() => unlink(tabId)} />}
    </>
  );
}

interface DropState {
  drop: { dragged: string; target: string; at: Point } | null;
}
export const useTabDrop = createStore<DropState>({ drop: null });

/** The tab bar's link gesture: arm with a hint, target other tabs, drop to open the drop menu. */
export const tabLinkGesture = {
  onArm: () => {
    const s = useStore.getState();
    s.showToast(translate(s.locale, 'tab.linkArm'), LINK_ARM_TOAST_MS, 'info');
  },
  canTarget: (_id: string, target: string) =>
    useStore.getState().tabs.some((t) => t.id === target && !t.chief),
  onTarget: (_id: string, target: string | null) => {
    for (const el of document.querySelectorAll('.tab.link-target')) el.classList.remove('link-target');
    if (target) document.querySelector(`.tab[data-tab-id="${target}"]`)?.classList.add('link-target');
  },
  onDrop: (id: string, target: string) => {
    const r = document.querySelector(`[data-tab-id="${target}"]`)?.getBoundingClientRect();
    const x = Math.max(8, Math.min(r?.left ?? 8, window.innerWidth - 260));
    useTabDrop.setState({ drop: { dragged: id, target, at: { x, y: (r?.bottom ?? 0) + 4 } } });
  },
};

/** The menu of a tab link-dropped onto another: link either way, a talk, or an errand. */
export function TabDropMenu() {
  const t = useTranslate();
  const drop = useTabDrop((s) => s.drop);
  const tabs = useStore((s) => s.tabs);
  const coordOn = useStore((s) => s.settings?.coordEnabled === true);
  const ref = useRef<HTMLDivElement>(null);
  const dragged = tabs.find((x) => x.id === drop?.dragged);
  const target = tabs.find((x) => x.id === drop?.target);
  const closeMenu = () => useTabDrop.setState({ drop: null });
  const actions =
    dragged && target
      ? [
          {
            icon: '🔗',
            title: 'tab.dropLink',
            hint: t('tab.dropLinkH', { lead: titleOf(target) }),
            link: true,
            run: () => tieTabs(target.id, dragged.id),
          },
          {
            icon: '⇅',
            title: 'tab.dropLinkRev',
            hint: t('tab.dropLinkH', { lead: titleOf(dragged) }),
            link: true,
            run: () => tieTabs(dragged.id, target.id),
          },
          {
            icon: '⇄',
            title: 'tab.dropTalk',
            hint: t('tab.dropTalkH'),
            link: false,
            run: () => openTalkDraft(target.id, dragged.id),
          },
          {
            icon: '📨',
            title: 'errand.menu',
            hint: t('errand.menuH', { to: titleOf(dragged), from: titleOf(target) }),
            link: false,
            run: () => openErrandDraft(target.id, dragged.id),
          },
        ]
      : [];
  const run = (i: number) => {
    closeMenu();
    actions[i]?.run();
  };
  useNumberedMenu(ref, !!drop, 4, run, closeMenu);
  if (!drop || !dragged || !target) return null;
  const place = joinMenuPlace(drop.at, { W: window.innerWidth, H: window.innerHeight });
  return (
    <div
      ref={ref}
      className="menu tab-menu drop-menu server-drop-menu"
      style={{ left: place.x, top: place.y }}
    >
      <div className="menu-head">{`${titleOf(dragged)} → ${titleOf(target)}`}</div>
      {actions.map((a, i) => (
        <button key={a.title} type="button" className="join-action" onClick={() => run(i)}>
          <span className="join-num">{i + 1}</span> {a.icon} <b>{t(asSeen(a.title))}</b>
          <span className="join-hint">{a.hint}</span>
          {a.link && !coordOn && <span className="join-hint">{t('tab.linkCoordOff')}</span>}
        </button>
      ))}
      <div className="menu-sep" />
      <button type="button" onClick={closeMenu}>
        {t('common.cancel')}
      </button>
    </div>
  );
}

/** The 📨 and ⇄ marks of one tab. */
export function RelayTabMarks({ tabId }: { tabId: string }) {
  const t = useTranslate();
  const tabs = useStore((s) => s.tabs);
  const errands = useErrandStore((s) => s.errands);
  const talks = useTalkStore((s) => s.talks);
  const tab = tabs.find((x) => x.id === tabId);
  if (!tab) return null;
  const marks = errandMarks([tab], errands);
  const talking = talkingTabIds([tab], talks).has(tabId);
  const answered = marks.answered.has(tabId);
  const doing = marks.doing.has(tabId);
  const openTalk = () => {
    const talk = paneIds(tab)
      .map((id) => talkOfPane(id, talks))
      .find(Boolean);
    if (talk) useTalkStore.setState({ openId: talk.id, panelMin: false });
  };

  return (
    <>
      {(doing || answered) && (
        <span
          className={`tab-relay-mark errand-mark${answered ? ' answered' : ''}`}
          title={t(answered ? 'errand.markAnswered' : 'errand.markDoing')}
          onPointerDown={(e) => e.stopPropagation()}
          onClick={(e) => {
            e.stopPropagation();
            openErrandList();
          }}
        >
          📨
        </span>
      )}
      {talking && (
        <span
          className="tab-relay-mark talk-mark"
          title={t('talk.tabMark')}
          onPointerDown={(e) => e.stopPropagation()}
          onClick={(e) => {
            e.stopPropagation();
            openTalk();
          }}
        >
          ⇄
        </span>
      )}
    </>
  );
}
