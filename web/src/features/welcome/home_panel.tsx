// The empty window's centre: start an agent in a folder (with a note on
// the agents this PC lacks), reopen a recent project, connect to a saved
// server, or open a folder.

import './home.css';
import { useEffect, useRef, useState } from 'react';
import type { Server } from '../../api/records';
import { backendApi } from '../../ipc/backend_api';
import { openDialog } from '../../ipc/shell_dialogs';
import { useTranslate } from '../../ui/use_translate';
import { useStore } from '../../store/main_access';
import { usePaletteOpener } from '../palette/actions';
import { checkSetup } from '../setup/setup_check';
import {
  HOME_AGENTS,
  ageOf,
  availabilityOf,
  homeAgent,
  homeServers,
  lastPart,
  recentProjects,
  serverAddress,
  useLocalSetup,
  usePickedAgent,
  type Availability,
  type RecentProject,
} from './home_model';
import { asSeen } from '../../ui/shown_text';

async function pickFolder(title: string): Promise<string | null> {
  const picked = await openDialog({ directory: true, multiple: false, title }).catch(() => null);
  return typeof picked === 'string' && picked ? picked : null;
}

/** Which agents this PC has: the last check at once, then this mount's own. */
function useAgentAvailability(): (id: string) => Availability {
  useEffect(() => {
    let live = true;
    checkSetup(null, { coordEnabled: useStore.getState().settings?.coordEnabled !== false })
      .then((check) => {
        if (live) useLocalSetup.setState({ items: check.items });
      })
      .catch(() => {
        // A failed check adds nothing: the agents stay as last known, else unknown, with no warning.
      });
    return () => {
      live = false;
    };
  }, []);
  const items = useLocalSetup((s) => s.items);
  return (id) => availabilityOf(items, id);
}

/** The radio group of agents: arrows move the pick and the focus, wrapping around. */
function AgentPicker(props: { availability: (id: string) => Availability }) {
  const t = useTranslate();
  const { id, pick } = usePickedAgent();
  const buttons = useRef<Array<HTMLButtonElement | null>>([]);
  const move = (step: number) => {
    const at = HOME_AGENTS.findIndex((a) => a.id === id);
    const next = (at + step + HOME_AGENTS.length) % HOME_AGENTS.length;
    pick(HOME_AGENTS[next].id);
    buttons.current[next]?.focus();
  };
  return (
    <div className="home-agents" role="radiogroup" aria-label={t('start.agentPick')}>
      {HOME_AGENTS.map((a, i) => (
        <button
          key={a.id}
          ref={(el) => {
            buttons.current[i] = el;
          }}
          type="button"
          role="radio"
          aria-checked={a.id === id}
          tabIndex={a.id === id ? 0 : -1}
          className={`home-agent${a.id === id ? ' picked' : ''}`}
          title={
            props.availability(a.id) === 'missing'
              ? t('start.needInstallTip', { agent: asSeen(a.name) })
              : asSeen(a.name)
          }
          onClick={() => pick(a.id)}
          onKeyDown={(e) => {
            if (e.key === 'ArrowRight' || e.key === 'ArrowDown') {
              e.preventDefault();
              move(1);
            } else if (e.key === 'ArrowLeft' || e.key === 'ArrowUp') {
              e.preventDefault();
              move(-1);
            }
          }}
        >
          <span className={`home-mark ag-${a.id}`}>{a.mark}</span>
          {asSeen(a.name)}
          {props.availability(a.id) === 'missing' && (
            <span className="home-missing">{t('start.needInstall')}</span>
          )}
        </button>
      ))}
    </div>
  );
}

function RecentList() {
  const t = useTranslate();
  const [list, setList] = useState<RecentProject[] | null>(null);
  useEffect(() => {
    let live = true;
    void Promise.all([
      backendApi.claudeSessionsLocal().catch(() => []),
      backendApi.localHomeDir().catch(() => null),
    ]).then(([conversations, home]) => live && setList(recentProjects(conversations, home)));
    return () => {
      live = false;
    };
  }, []);
  if (list === null) return <div className="home-empty">…</div>;
  if (list.length === 0) return <div className="home-empty">{t('start.recentNone')}</div>;
  const now = Date.now();
  return (
    <>
      {list.map((r) => {
        const age = ageOf(r.mtimeMs, now);
        const resume = homeAgent(r.agent).resume;
        return (
          <div key={r.path} className="home-row">
            <button
              type="button"
              className="home-open"
              title={`${asSeen(r.path)}\n${t('start.openFolderSub')}`}
              onClick={() => useStore.getState().openLocalTabInFolder(r.path, null)}
            >
              <span className="home-icon">▸</span>
              <b>{asSeen(r.name)}</b>
              <code>{asSeen(r.path)}</code>
              <span className="home-age">{t(age.key, { n: age.n })}</span>
            </button>
            <button
              type="button"
              className="home-continue"
              title={resume}
              aria-label={`${t('start.continue')} — ${asSeen(r.name)}`}
              onClick={() => useStore.getState().openLocalTab(r.name, { cwd: r.path, startup: resume })}
            >
              {t('start.continue')}
            </button>
          </div>
        );
      })}
    </>
  );
}

function ServerList() {
  const t = useTranslate();
  const servers = useStore((s) => s.servers);
  const pinned = useStore((s) => s.settings?.pinnedServers);
  const list = homeServers(servers, pinned);
  if (list.length === 0) return <div className="home-empty">{t('start.serversNone')}</div>;
  return (
    <>
      {list.map((s: Server) => (
        <button
          key={s.id}
          type="button"
          className="home-row home-server"
          onClick={() => void useStore.getState().connectEntry(s)}
        >
          <span className="home-icon" style={typeof s.color === 'string' ? { color: s.color } : undefined}>
            {s.kind === 'local' ? '▸' : '⛁'}
          </span>
          <b>{asSeen(s.name) || asSeen(s.host) || asSeen(String(s.path ?? ''))}</b>
          <code>{serverAddress(s)}</code>
        </button>
      ))}
    </>
  );
}

export function HomePanel() {
  const t = useTranslate();
  const agent = homeAgent(usePickedAgent((s) => s.id));
  const availability = useAgentAvailability();
  const peer = usePaletteOpener('peer-invite');
  const assistant = usePaletteOpener('assistant');
  const startAgent = async () => {
    const folder = await pickFolder(t('start.pickAgentFolder', { agent: agent.name }));
    if (folder) useStore.getState().openLocalTab(lastPart(folder), { cwd: folder, startup: agent.start });
  };
  const openFolder = async () => {
    const folder = await pickFolder(t('start.pickFolder'));
    if (folder) useStore.getState().openLocalTabInFolder(folder, null);
  };
  return (
    <div className="home">
      <section className="home-hero" aria-labelledby="home-hero-title">
        <h2 id="home-hero-title">{t('start.agent')}</h2>
        <p>{t('start.agentSub')}</p>
        <AgentPicker availability={availability} />
        <div className="home-go">
          <button type="button" className="btn primary home-start" onClick={() => void startAgent()}>
            {t('start.agentGo', { agent: asSeen(agent.name) })}
          </button>
          {availability(agent.id) === 'missing' && (
            <span className="home-missing-tip">
              {t('start.needInstallTip', { agent: asSeen(agent.name) })}
            </span>
          )}
        </div>
      </section>
      <div className="home-actions">
        <button
          type="button"
          className="btn"
          title={t('start.openFolderSub')}
          onClick={() => void openFolder()}
        >
          {t('start.openFolder')}
        </button>
        <button
          type="button"
          className="btn"
          title={t('start.addServerSub')}
          onClick={() => useStore.getState().openEditor(null)}
        >
          {t('start.addServer')}
        </button>
        {peer && (
          <button
            type="button"
            className="btn"
            title={t('connect.peerTip')}
            onClick={() => peer(useStore.getState())}
          >
            {t('start.peer')}
          </button>
        )}
      </div>
      <div className="home-lists">
        <div className="home-list">
          <h3>{t('start.recent')}</h3>
          <RecentList />
        </div>
        <div className="home-list">
          <h3>{t('start.servers')}</h3>
          <ServerList />
        </div>
      </div>
      {assistant && (
        <button type="button" className="home-ask" onClick={() => assistant(useStore.getState())}>
          ✦ {t('start.askAssistant')}
        </button>
      )}
    </div>
  );
}
