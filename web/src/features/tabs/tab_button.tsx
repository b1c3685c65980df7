// One tab as the strip, the vertical list and the helper row draw it, with
// the view and the drag they share.

import { useEffect, useRef } from 'react';
import { unreadAttention } from '../agents/attention';
import { translate } from '../../i18n/translate';
import { useTranslate } from '../../ui/use_translate';
import { useStore } from '../../store/main_access';
import { panesOf, type Tab } from '../../store/tab_types';
import { useReorderDrag } from '../../ui/reorder_drag';
import { closeTabGuarded } from '../keys/actions';
import { stripTitles } from './coord_names';
import { pinKeyOf } from './pane_rules';
import { startupModeOf } from './restore';
import {
  activePaneOf,
  AGENT_MARKS,
  buildTabTree,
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
import { PrChip } from '../github/pr_chip';
import { RelayTabMarks, tabLinkGesture } from '../relay/relay_layer';
import { ChiefTabTag } from '../chief/chief_feature';
import { usePhoneMarks } from '../phone/phone_remote';
import { pinnedList } from './tab_slice';
import { dropOnAssistant } from '../assistant/assistant_frame';
import { endRename, openTabMenu, startRename, useTabUi } from './tab_ui';
import { asSeen, useNameSeen } from '../../ui/shown_text';
import { focusTab, leaveTabs } from './tab_focus';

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
  // The strip marks the later of two equal names (" · 2"); renaming starts
  // from the name itself, or an unchanged field would save the mark.
  const plainTitleOf = (tab: Tab) => tabDisplayTitle(tab, servers, settings, thisPc);
  const titleOf = stripTitles(tabs, plainTitleOf, useNameSeen());
  return { tabs, servers, settings, arrangement, titleOf, plainTitleOf };
}

export type TabView = ReturnType<typeof useTabView>;

/** The talk between a pane of this tab and another pane, when there is one. */
export const talkOf = (tab: Tab, pairs: readonly TalkPair[]) => {
  const own = new Set(panesOf(tab.layout).map((p) => p.id));
  return pairs.find(([a, b]) => own.has(a) || own.has(b));
};

export function TalkMark({ pair }: { pair: TalkPair }) {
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
  /** The tab's name as the strip draws it (`titleOf`). */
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
  const { tab, title: label, active, view } = props;
  const talks = useTabTalks((s) => s.pairs);
  const folded = useHelperRowUi((s) => s.folded.includes(tab.id));
  const t = useTranslate();
  const seenName = useNameSeen();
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
  const roles = tabRoles(tab, view.tabs, view.arrangement, view.titleOf, t, seenName);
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
    label,
    asSeen(pane.cwd || pane.launchCwd),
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
      role="tab"
      aria-selected={active}
      tabIndex={active ? 0 : -1}
      title={editing ? undefined : tip}
      onKeyDown={(e) => tabKey(e, tab.id)}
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
        <span className="agent-mark" title={asSeen(AGENT_MARKS[agent].title)}>
          {AGENT_MARKS[agent].mark}
        </span>
      ) : (
        <span className={`kind-icon ${pane.kind}`} aria-hidden="true">
          {pane.kind === 'ssh' ? '⇄' : '❯'}
        </span>
      )}
      {editing ? (
        <RenameField
          initial={view.plainTitleOf(tab)}
          done={(text) => {
            endRename();
            if (text !== null && text.trim()) useStore.getState().renameTab(tab.id, text.trim());
          }}
        />
      ) : (
        <>
          {roles.coordHelper && (
            <span
              className="tab-role-mark"
              role="img"
              title={roles.lines.join('\n')}
              aria-label={roles.lines.join('\n')}
            >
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
          <span className="tab-title" dir="auto" onDoubleClick={() => startRename(tab.id)}>
            {label}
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
      {tab.peerHelper && (
        <span
          className="tab-pin"
          role="img"
          title={t('peer.helperTip', {
            host: seenName(tab.peerHelper.hostName),
            lead: seenName(tab.peerHelper.leadName),
          })}
          aria-label={t('peer.helperTip', {
            host: seenName(tab.peerHelper.hostName),
            lead: seenName(tab.peerHelper.leadName),
          })}
        >
          🔗
        </span>
      )}
      {linkedRestore && (
        <span
          className="tab-pin outline"
          role="img"
          title={t('tab.linkedRestore')}
          aria-label={t('tab.linkedRestore')}
        >
          ⚲
        </span>
      )}
      {unread && <span className="tab-unread" title={t('tab.doneUnread')} />}
      <button
        type="button"
        className="tab-close"
        title={t('tab.close')}
        aria-label={`${t('tab.close')}: ${label}`}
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

/**
 * The keys of a focused tab: the arrows move the focus to the tab beside it
 * in its row (wrapping), Enter or Space shows it, and the ContextMenu key or
 * Shift+F10 opens its menu below it, and Escape goes back to where the
 * focus came from.
 */
function tabKey(e: React.KeyboardEvent<HTMLElement>, tabId: string) {
  if (e.target !== e.currentTarget) return;
  const here = e.currentTarget;
  if (e.key === 'ArrowRight' || e.key === 'ArrowLeft' || e.key === 'ArrowDown' || e.key === 'ArrowUp') {
    const row = [...(here.closest('[role="tablist"]')?.querySelectorAll<HTMLElement>('[role="tab"]') ?? [])];
    const at = row.indexOf(here);
    const step = e.key === 'ArrowRight' || e.key === 'ArrowDown' ? 1 : row.length - 1;
    e.preventDefault();
    const next = row[(at + step) % row.length];
    if (next) focusTab(next);
  } else if (e.key === 'Escape') {
    e.preventDefault();
    leaveTabs();
  } else if (e.key === 'Enter' || e.key === ' ') {
    e.preventDefault();
    useStore.getState().setActive(tabId);
  } else if (e.key === 'ContextMenu' || (e.key === 'F10' && e.shiftKey)) {
    e.preventDefault();
    const box = here.getBoundingClientRect();
    useStore.getState().setActive(tabId);
    openTabMenu({ kind: 'tab', tabId, x: box.left, y: box.bottom });
  }
}

/** Dragging reorders top tabs among top tabs and helpers among their lead's helpers. */
export function useTabReorder(arrangement: Arrangement, axis: 'x' | 'y') {
  // Every top tab is its own root: top tabs share the strip, helpers their lead's row.
  const rowOf = (id: string) => {
    const root = arrangement.rootOf.get(id);
    return root === id ? null : root;
  };
  // A tab of a talk pair keeps its place beside its partner.
  const sameRow = (id: string, over: string) => !arrangement.pairOf.has(id) && rowOf(id) === rowOf(over);
  // Grouped tabs keep their places: a plain drag would move them between groups.
  const grouped = useStore(
    (s) => s.settings?.tabGrouping === 'host' || s.settings?.tabGrouping === 'project',
  );
  return useReorderDrag({
    axis,
    enabled: () => !grouped && useTabUi.getState().renaming === null,
    canMove: sameRow,
    onMove: (id, over, after) => useStore.getState().moveTab(id, over, after),
    onCommit: (id, zone) => {
      const tab = useStore.getState().tabs.find((x) => x.id === id);
      if (tab) dropOnAssistant(zone, { kind: 'tab', id, label: tab.title });
    },
    link: tabLinkGesture,
  });
}
