// The right-side conversations panel: four view buttons, the host picker
// the Sessions, Files and Agents views share, and the chosen view. Its
// state outlives the panel (see sessions_store), so closing only hides it.

import { useEffect, useState } from 'react';
import { ActivityView } from '../coord/activity_view';
import { coordText } from '../coord/coord_texts';
import { FilesView } from '../sftp/files_view';
import { useTranslate } from '../../ui/use_translate';
import { useStore } from '../../store/main_access';
import { AgentsView } from './agents_view';
import { HostPicker, usePanelHost } from './host_picker';
import { needsYouCount } from './sessions_rules';
import { loadConversations, setAgentsLayout, useSessionsPanel, type PanelView } from './sessions_store';
import { SessionsView } from './sessions_view';
import '../sftp/sftp.css';
import './sessions.css';

const VIEWS: PanelView[] = ['sessions', 'files', 'agents', 'activity'];
const VIEW_KEYS: Record<PanelView, string> = {
  sessions: 'sessions.viewSessions',
  files: 'sessions.viewFiles',
  agents: 'sessions.viewAgents',
  activity: 'sessions.viewActivity',
};

/** Where Escape counts for the panel: inside it, or on nothing in particular. */
const escapeIsOurs = (panel: Element | null) => {
  const at = document.activeElement;
  return !at || at === document.body || (panel !== null && panel.contains(at));
};

export function SessionsPanel() {
  const t = useTranslate();
  const locale = useStore((s) => s.locale);
  const width = useStore((s) => s.rightPanelWidth);
  const badge = useStore((s) => needsYouCount(s.tabs));
  const view = useSessionsPanel((s) => s.view);
  const { host } = usePanelHost();
  const [hostMenu, setHostMenu] = useState(false);

  useEffect(() => {
    if (view === 'sessions') void loadConversations(host);
  }, [view, host]);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape' || e.isComposing || e.defaultPrevented) return;
      if (!escapeIsOurs(document.querySelector('.sessions-panel'))) return;
      // A popup menu or dialog of the panel answers Escape itself first.
      if (document.querySelector('.modal-backdrop, [role="menu"]')) return;
      if (hostMenu) return setHostMenu(false);
      useStore.getState().toggleSessions(false);
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [hostMenu]);

  const label = (id: PanelView) => (id === 'activity' ? coordText(locale, VIEW_KEYS[id]) : t(VIEW_KEYS[id]));
  const startDrag = (e: React.PointerEvent) => {
    e.preventDefault();
    const move = (ev: PointerEvent) => useStore.getState().setRightPanelWidth(window.innerWidth - ev.clientX);
    const up = () => {
      window.removeEventListener('pointermove', move);
      window.removeEventListener('pointerup', up);
    };
    window.addEventListener('pointermove', move);
    window.addEventListener('pointerup', up);
  };
  return (
    <aside className="sessions-panel" aria-label={t('sessions.title')} style={{ width }}>
      <div className="sessions-drag" onPointerDown={startDrag} />
      <div className="sessions-views" role="tablist">
        {VIEWS.map((id) => (
          <button
            key={id}
            type="button"
            role="tab"
            data-view={id}
            aria-selected={view === id}
            className={`sessions-view${view === id ? ' active' : ''}`}
            onClick={() => useSessionsPanel.setState({ view: id })}
          >
            {label(id)}
            {id === 'agents' && badge > 0 && <span className="badge">{badge}</span>}
          </button>
        ))}
      </div>
      {view !== 'activity' && <HostPicker menuOpen={hostMenu} setMenuOpen={setHostMenu} />}
      {view === 'sessions' && <SessionsView />}
      {view === 'files' && <FilesView />}
      {view === 'agents' && <AgentsView />}
      {view === 'activity' && <ActivityView />}
    </aside>
  );
}

/** Opens the panel on the agents view, as a list or a board (the assistant's open_ui). */
export function openSessionsPanel(layout: 'list' | 'board'): void {
  setAgentsLayout(layout);
  useStore.getState().toggleSessions(true);
}
