import { useEffect } from 'react';
import { translate } from '../../i18n/translate';
import { useTranslate } from '../../ui/use_translate';
import { useStore } from '../../store/main_access';
import { panesOf, type Tab } from '../../store/tab_types';
import { Flyout, Item, PopupMenu } from '../../ui/popup_menu';
import { open_rewind } from '../fanout/fanout_store';
import { forkBlockText, runForkAnswer } from '../fork/fork_open';
import { buildForkRequest } from '../fork/fork_request';
import { open_github_dialog } from '../github/github_store';
import { openReviewFromMenu } from '../review/review_open';
import { closeTabGuarded } from '../keys/actions';
import { closeProjectConfirmed } from '../workspaces/project_actions';
import { openSaveProject, saveRequestForTab } from '../workspaces/projects_section';
import { isTyping } from '../terminal/transport';
import { findPane, firstPane } from './layout';
import { pinKeyOf } from './pane_rules';
import { startupModeOf } from './restore';
import { pinnedList } from './tab_slice';
import { startRename } from './tab_ui';
import { countFeature } from '../stats/count_feature';
import { ConnectItems } from '../relay/relay_layer';
import { openChiefFromMenu } from '../chief/chief_feature';
import { MoreHelperItems } from '../peers/peer_more_menu';
import { asSeen, useNameSeen } from '../../ui/shown_text';

const UNDO_MS = 60000;

/** One undo record for the tab-bar menu's tidy and pin actions, valid for a minute. */
let undo: { at: number; tabs?: string[]; pins?: string[] } | null = null;

/** The right-click menu of one tab. */
export function TabMenu({
  tabId,
  at,
  close,
}: {
  tabId: string;
  at: { x: number; y: number };
  close: () => void;
}) {
  const t = useTranslate();
  const tab = useStore((s) => s.tabs.find((x) => x.id === tabId));
  const allTabs = useStore((s) => s.tabs);
  const tabs = allTabs.filter((x) => !x.chief);
  const servers = useStore((s) => s.servers);
  const settings = useStore((s) => s.settings);
  if (!tab) return null;
  const s = useStore.getState;
  const first = firstPane(tab.layout);
  const pinKey = tab.coord ? null : pinKeyOf(first, servers);
  const pins = pinnedList(settings?.pinnedServers);
  const folder = first.launchCwd || first.cwd;
  const index = tabs.findIndex((x) => x.id === tabId);
  const split = (dir: 'row' | 'col') => {
    s().setActive(tabId);
    s().splitActive(dir);
  };
  const forkItem = () => {
    const answer = buildForkRequest(s(), tabId);
    const active = findPane(tab.layout, tab.activePaneId);
    const blocked = !answer || ('block' in answer && answer.block.reason !== 'noHook');
    const title = !answer
      ? t('fork.noAgent')
      : 'block' in answer
        ? forkBlockText(s().locale, answer.block)
        : undefined;
    return (
      <Item
        close={close}
        label={t('fork.menu')}
        title={asSeen(title, true)}
        disabled={blocked}
        run={() => runForkAnswer(answer, active?.kind === 'ssh' ? active.serverId : undefined)}
      />
    );
  };
  const pinItem = () => {
    if (pinKey)
      return (
        <Item
          close={close}
          label={t(pins.includes(pinKey) ? 'tab.unpin' : 'tab.pin')}
          run={() => s().togglePin(pinKey)}
        />
      );
    if (!tab.coord && first.kind === 'local' && folder)
      return (
        <Item
          close={close}
          label={t('tab.pin')}
          title={t('tab.pinFolderH')}
          run={() =>
            void s()
              .pinFolderTab(tabId)
              .then(
                (name) =>
                  name
                    ? s().showToast(translate(s().locale, 'tab.pinFolderSaved', { name }), 5000, 'success')
                    : s().showToast(translate(s().locale, 'tab.pinFolderFail'), 6000, 'warn'),
                () => s().showToast(translate(s().locale, 'tab.pinFolderFail'), 6000, 'warn'),
              )
          }
        />
      );
    return (
      <Item
        close={close}
        disabled
        label={t('tab.pin')}
        title={t(tab.coord ? 'tab.pinHelper' : 'tab.pinUnsaved')}
        run={() => {}}
      />
    );
  };
  const taking = first.coordAllow ?? first.coordActive === true;
  const project = tab.workspaceId
    ? useStore.getState().workspaces.find((w) => w.id === tab.workspaceId)
    : undefined;
  return (
    <PopupMenu at={at} close={close} className="tab-menu">
      <Item close={close} label={t('tab.rename')} run={() => startRename(tabId)} />
      <Item close={close} label={t('tab.duplicate')} run={() => s().duplicateTab(tabId)} />
      {forkItem()}
      <Item close={close} label={t('rewind.menu')} run={() => open_rewind(tabId)} />
      {settings?.allowAdminPanes !== false && first.kind === 'local' && !first.admin && (
        <Item
          close={close}
          label={t('tab.duplicateAdmin')}
          run={() => s().duplicateTab(tabId, { admin: true })}
        />
      )}
      {pinItem()}
      <Item close={close} label={t('proj.tabMenu')} run={() => openSaveProject(saveRequestForTab(tabId))} />
      {project && (
        <Item
          close={close}
          label={t('proj.close', { name: asSeen(String(project.name ?? '')) })}
          run={() => void closeProjectConfirmed(String(project.id))}
        />
      )}
      <MoreHelperItems tabId={tabId} close={close} />
      <hr />
      <Item close={close} label={t('tab.splitRight')} run={() => split('row')} />
      <Item close={close} label={t('tab.splitDown')} run={() => split('col')} />
      <hr />
      <Item
        close={close}
        label={t('tab.worktreeCleanup')}
        run={() => s().openWorktreeCleanup({ tabId, paneId: first.id })}
      />
      <Item close={close} label={t('review.menu')} run={() => openReviewFromMenu(tabId)} />
      <Item
        close={close}
        label={t('gh.createMenu')}
        run={() => open_github_dialog({ kind: 'create', tabId })}
      />
      <Item
        close={close}
        label={t('gh.issuesMenu')}
        run={() => open_github_dialog({ kind: 'issues', tabId })}
      />
      <hr />
      <Item
        close={close}
        label={t(taking ? 'tab.coordAllowOff' : 'tab.coordAllowOn')}
        run={() => s().setPane(tabId, first.id, { coordAllow: !taking })}
      />
      <ConnectItems tabId={tabId} close={close} />
      <hr />
      <Item close={close} label={t('tab.close')} run={() => void closeTabGuarded(tabId)} />
      <Item
        close={close}
        label={t('tab.closeOthers')}
        disabled={tabs.length < 2}
        run={() => s().closeOthers(tabId)}
      />
      <Item
        close={close}
        label={t('tab.closeRight')}
        disabled={index === tabs.length - 1}
        run={() => s().closeTabsToRight(tabId)}
      />
      <Item close={close} label={t('tab.closeAll')} run={() => s().closeAllTabs()} />
    </PopupMenu>
  );
}

/** Which open tabs a tidy action would close, and how many it keeps for their own reasons. */
export function tidyClasses(
  tabs: readonly Tab[],
  pins: readonly string[],
  servers: Parameters<typeof pinKeyOf>[1],
) {
  const shown = tabs.filter((t) => !t.chief);
  const leads = new Set(shown.flatMap((t) => [t.link?.leadPaneId, t.coord?.leadPaneId]).filter(Boolean));
  const kept = (tab: Tab) => {
    const panes = panesOf(tab.layout);
    return (
      panes.some((p) => p.agentState === 'working') ||
      panes.some((p) => p.sessionId && isTyping(p.sessionId)) ||
      !!tab.peerHelper ||
      panes.some((p) => leads.has(p.id))
    );
  };
  const finished = (tab: Tab) =>
    panesOf(tab.layout).every(
      (p) => (p.agentProc || p.sawAgent || p.agentSession) && p.agentState === 'done',
    );
  const dropped = (tab: Tab) =>
    panesOf(tab.layout).every((p) => p.status === 'closed' || p.status === 'error');
  const unpinned = (tab: Tab) => {
    const key = tab.coord ? null : pinKeyOf(firstPane(tab.layout), servers);
    return key === null || !pins.includes(key);
  };
  const of = (test: (t: Tab) => boolean) => {
    const all = shown.filter(test);
    return { close: all.filter((t) => !kept(t)).map((t) => t.id), kept: all.filter(kept).length };
  };
  return { done: of(finished), dropped: of(dropped), unpinned: of(unpinned) };
}

const hhmm = (ms: number) => {
  const d = new Date(ms);
  return `${String(d.getHours()).padStart(2, '0')}:${String(d.getMinutes()).padStart(2, '0')}`;
};

/** The right-click menu of the bar's empty space. */
export function TabBarMenu({ at, close }: { at: { x: number; y: number }; close: () => void }) {
  const t = useTranslate();
  const seenName = useNameSeen();
  const tabs = useStore((s) => s.tabs);
  const closed = useStore((s) => s.closedTabs);
  const servers = useStore((s) => s.servers);
  const settings = useStore((s) => s.settings);
  useEffect(() => countFeature('tabbar_menu'), []);
  const s = useStore.getState;
  const toast = (key: string, params?: Record<string, string | number>) =>
    s().showToast(translate(s().locale, key, params), 5000, 'success');
  const pins = pinnedList(settings?.pinnedServers);
  const waiting = tabs
    .flatMap((x) => panesOf(x.layout))
    .filter((p) => p.status === 'connected' && p.agentState === 'waiting').length;
  const fresh = undo && Date.now() - undo.at < UNDO_MS ? undo : null;
  const undoTabs = fresh?.tabs?.filter((key) => closed.some((e) => e.key === key)) ?? [];
  const tidy = tidyClasses(tabs, pins, servers);
  const openKeys = [
    ...new Set(
      tabs
        .filter((x) => !x.chief && !x.coord)
        .map((x) => pinKeyOf(firstPane(x.layout), servers))
        .filter((k): k is string => !!k),
    ),
  ];
  const unpinnedOpen = openKeys.filter((k) => !pins.includes(k));
  const sameAsOpen = pins.length === openKeys.length && openKeys.every((k) => pins.includes(k));

  const runTidy = (ids: string[], kept: number) => {
    const before = new Set(s().closedTabs.map((e) => e.key));
    s().closeTabs(ids);
    undo = {
      at: Date.now(),
      tabs: s()
        .closedTabs.filter((e) => !before.has(e.key))
        .map((e) => e.key),
    };
    if (kept > 0) toast('tabbar.closedKept', { n: ids.length, kept });
    else toast('tabbar.closedN', { n: ids.length });
  };
  const setPins = (next: string[], key: string, params: Record<string, string | number>) => {
    undo = { at: Date.now(), pins };
    s().updateSettings({ pinnedServers: next });
    toast(key, params);
  };
  const linkedCount = tabs.filter((x) => !x.chief && x.link).length;

  return (
    <PopupMenu at={at} close={close} className="tab-menu tabbar-menu">
      <Item close={close} label={`＋ ${t('tabbar.newLocal')}`} run={() => s().openLocalTab()} />
      <Item
        close={close}
        label={`◆ ${t('chief.palette')}`}
        title={t('chief.paletteHint')}
        run={openChiefFromMenu}
      />
      {closed.length > 0 && (
        <Item
          close={close}
          label={`↶ ${t('tabbar.reopen', { name: seenName(closed[0].title) })}`}
          run={() => void s().reopenClosedTab()}
        />
      )}
      {closed.length >= 2 && (
        <Flyout label={`↶ ${t('tabbar.recentClosed', { n: closed.length })}`}>
          <div className="menu-head">{t('tabbar.recentClosedHead')}</div>
          {closed.map((entry) => (
            <Item
              key={entry.key}
              close={close}
              label={`${seenName(entry.title)}  ${hhmm(entry.at)}`}
              run={() => void s().reopenClosedTab(entry.key)}
            />
          ))}
        </Flyout>
      )}
      {undoTabs.length > 0 && (
        <Item
          close={close}
          label={`↶ ${t('tabbar.undoClose', { n: undoTabs.length })}`}
          run={() =>
            void (async () => {
              undo = null;
              for (const key of undoTabs) await s().reopenClosedTab(key);
            })()
          }
        />
      )}
      {waiting > 0 && (
        <>
          <hr />
          <Item
            close={close}
            label={`⏳ ${t('tabbar.gotoWaiting', { n: waiting })}`}
            run={() => s().gotoWaitingPane()}
          />
        </>
      )}
      {(tidy.done.close.length > 0 || tidy.dropped.close.length > 0 || tidy.unpinned.close.length > 0) && (
        <>
          <hr />
          <Flyout label={`🧹 ${t('tabbar.tidy')}`}>
            {tidy.done.close.length > 0 && (
              <Item
                close={close}
                label={t('tabbar.closeDone', { n: tidy.done.close.length })}
                run={() => runTidy(tidy.done.close, tidy.done.kept)}
              />
            )}
            {tidy.dropped.close.length > 0 && (
              <Item
                close={close}
                label={t('tabbar.closeDropped', { n: tidy.dropped.close.length })}
                run={() => runTidy(tidy.dropped.close, tidy.dropped.kept)}
              />
            )}
            {tidy.unpinned.close.length > 0 && (
              <Item
                close={close}
                label={t('tabbar.closeUnpinned', { n: tidy.unpinned.close.length })}
                run={() => runTidy(tidy.unpinned.close, tidy.unpinned.kept)}
              />
            )}
            <div className="menu-note">{t('tabbar.tidyNote')}</div>
          </Flyout>
        </>
      )}
      {(unpinnedOpen.length > 0 || pins.length > 0 || fresh?.pins) && (
        <Flyout label={`📌 ${t('tabbar.pins')}`}>
          {unpinnedOpen.length > 0 && (
            <Item
              close={close}
              label={t('tabbar.pinAll', { n: unpinnedOpen.length })}
              run={() =>
                setPins([...pins, ...unpinnedOpen], 'tabbar.pinnedAllDone', { n: unpinnedOpen.length })
              }
            />
          )}
          {pins.length > 0 && (
            <Item
              close={close}
              label={t('tabbar.unpinAll', { n: pins.length })}
              run={() =>
                startupModeOf(settings) === 'pinned' && linkedCount > 0
                  ? setPins([], 'tabbar.unpinnedAllLinked', { n: pins.length, k: linkedCount })
                  : setPins([], 'tabbar.unpinnedAllDone', { n: pins.length })
              }
            />
          )}
          {openKeys.length > 0 && !sameAsOpen && (
            <Item
              close={close}
              label={t('tabbar.pinOnlyOpen', { n: openKeys.length })}
              run={() => setPins(openKeys, 'tabbar.pinOnlyDone', { n: openKeys.length })}
            />
          )}
          {fresh?.pins && (
            <Item
              close={close}
              label={`↶ ${t('tabbar.undoPins')}`}
              run={() => {
                const previous = fresh.pins ?? [];
                undo = null;
                s().updateSettings({ pinnedServers: previous });
                toast('tabbar.pinsRestored');
              }}
            />
          )}
          <div className="menu-note">{t('tabbar.pinsNote')}</div>
        </Flyout>
      )}
    </PopupMenu>
  );
}

export { findPane };
