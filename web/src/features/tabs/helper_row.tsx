// The second row under the tab strip: the helper tabs of the lead being
// looked at (or of every lead), and the helpers linked PCs run for it. It
// folds to its toggle; a new helper opens it when it belongs to the active
// tab's team, and a lead's new-helper count goes 5 s after the person is
// in that team.

import './team.css';
import { useEffect, useRef } from 'react';
import { useTranslate } from '../../ui/use_translate';
import { useStore } from '../../store/main_access';
import { clearNewHelper, useHelperReveal } from '../coord/helper_reveal';
import { usePeerStore } from '../peers/peer_store';
import { PeerHelperStrip } from '../peers/peer_helper_strip';
import { pickLead, setFolded, setRowCollapsed, useHelperRowUi } from './helper_row_state';
import { TabButton, useTabReorder, useTabView } from './tab_button';
import type { Arrangement } from './tab_look';
import { peerHelperGroups, rowHelpers, shownLead } from './tab_roles';

const CLEAR_AFTER_MS = 5_000;

const rootOf = (tree: Arrangement, tabId: string | null) =>
  tabId ? (tree.rootOf.get(tabId) ?? tabId) : null;

/**
 * For the life of the bar: forgets the picked lead when the active tab
 * changes, opens what a new helper asks to open, and clears the active
 * team's new-helper count after a while.
 */
export function useHelperReveals(vertical: boolean): void {
  const { arrangement } = useTabView();
  const activeTabId = useStore((s) => s.activeTabId);
  const reveal = useHelperReveal((s) => s.reveal);
  const activeRoot = rootOf(arrangement, activeTabId);
  const counted = useHelperReveal((s) => (activeRoot ? (s.byLead[activeRoot] ?? 0) : 0));
  const seenReveal = useRef(reveal);

  useEffect(() => pickLead(null), [activeTabId]);

  useEffect(() => {
    if (reveal === seenReveal.current) return;
    seenReveal.current = reveal;
    const { byLead } = useHelperReveal.getState();
    if (vertical) {
      for (const lead of useHelperRowUi.getState().folded) if (byLead[lead]) setFolded(lead, false);
    } else if (activeRoot && byLead[activeRoot] && useHelperRowUi.getState().collapsed) {
      setRowCollapsed(false);
    }
  }, [reveal, vertical, activeRoot]);

  useEffect(() => {
    if (!activeRoot || counted === 0) return;
    const timer = setTimeout(() => clearNewHelper(activeRoot), CLEAR_AFTER_MS);
    return () => clearTimeout(timer);
  }, [activeRoot, counted]);
}

export function HelperRow() {
  const t = useTranslate();
  const view = useTabView();
  const { arrangement, tabs } = view;
  const activeTabId = useStore((s) => s.activeTabId);
  const all = useStore((s) => s.settings?.helperRowAllTabs === true);
  const { collapsed, picked } = useHelperRowUi();
  const peers = usePeerStore((s) => s.peers);
  const strip = useRef<HTMLDivElement>(null);
  const { dragId, pressHandler } = useTabReorder(arrangement, 'x');
  const lead = shownLead(arrangement, activeTabId, picked);
  const helpers = rowHelpers(arrangement, lead, all);
  const groups = peerHelperGroups(peers, tabs, arrangement).filter(
    (g) => all || (g.tabId !== null && g.tabId === lead),
  );
  const n = helpers.length + groups.reduce((k, g) => k + g.panes.length, 0);
  if (n === 0) return null;
  const scroll = (dir: -1 | 1) => {
    const el = strip.current;
    if (el) el.scrollBy({ left: dir * el.clientWidth * 0.6, behavior: 'smooth' });
  };
  return (
    <div className={`helper-row${collapsed ? ' collapsed' : ''}`}>
      <button
        type="button"
        className="helper-row-toggle"
        title={t(collapsed ? 'tab.helperRowShow' : 'tab.helperRowHide', { n })}
        onClick={() => setRowCollapsed(!collapsed)}
      >
        {collapsed ? '▸' : '▾'} {n}
      </button>
      {!collapsed && (
        <>
          <button
            type="button"
            className="tab-edge left"
            title={t('tab.scrollLeft')}
            aria-label={t('tab.scrollLeft')}
            onClick={() => scroll(-1)}
          >
            ‹
          </button>
          <div className="helper-row-strip" ref={strip} role="tablist">
            {helpers.map((tab) => (
              <TabButton
                key={tab.id}
                tab={tab}
                helper
                view={view}
                title={view.titleOf(tab)}
                active={tab.id === activeTabId}
                family={arrangement.colour.get(arrangement.rootOf.get(tab.id) ?? '')}
                dragging={dragId === tab.id}
                onPress={pressHandler(tab.id)}
              />
            ))}
            {groups.map((g) => (
              <PeerHelperStrip key={g.linkId} group={g} />
            ))}
          </div>
          <button
            type="button"
            className="tab-edge right"
            title={t('tab.scrollRight')}
            aria-label={t('tab.scrollRight')}
            onClick={() => scroll(1)}
          >
            ›
          </button>
        </>
      )}
    </div>
  );
}
