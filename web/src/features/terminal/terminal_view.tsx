import '@xterm/xterm/css/xterm.css';
import { useEffect, useRef, useState, type ReactNode } from 'react';
import { useTranslate } from '../../ui/use_translate';
import { useStore } from '../../store/main_access';
import type { Pane } from '../../store/tab_types';
import { findPane } from '../tabs/layout';
import { isHomeFolder, lastComponent } from '../tabs/pane_rules';
import { AgentControls, agentControlsFor } from './agent_controls';
import { FindBar } from './find_bar';
import { PaneMenu } from './pane_menu';
import { PasswordCard } from './password_card';
import { SnippetCard } from './snippet_card';
import { PaneToolbar } from './pane_toolbar';
import { inPaneFolder, resumeCommand, skipsPermissions } from './startup_lines';
import { commandInsideTmux, installAndRun, pathAndRetry, TMUX_INSTALL } from './tool_pills';
import { forgetTerminalSession, setTerminalSession } from './session_registry';
import { TerminalSession } from './terminal_session';
import { asSeen } from '../../ui/shown_text';

let pageUnloading = false;
window.addEventListener('pagehide', () => {
  pageUnloading = true;
});

export interface TerminalViewProps {
  tabId: string;
  paneId: string;
  tabActive: boolean;
  focused: boolean;
  multi: boolean;
}

/** One pane: its terminal and the overlays over it. */
export function TerminalView({ tabId, paneId, tabActive, focused, multi }: TerminalViewProps) {
  const hostRef = useRef<HTMLDivElement>(null);
  const [session, setSession] = useState<TerminalSession | null>(null);
  const pane = useStore((s) => {
    const tab = s.tabs.find((x) => x.id === tabId);
    return tab ? findPane(tab.layout, paneId) : undefined;
  });
  const zoomed = useStore((s) => s.zoomedPaneId === paneId);
  const quickApprove = useStore((s) => s.settings?.quickApprove);

  useEffect(() => {
    const host = hostRef.current;
    if (!host) return;
    const created = new TerminalSession(host, tabId, paneId);
    setTerminalSession(paneId, created);
    setSession(created);
    return () => {
      forgetTerminalSession(paneId, created);
      created.dispose(pageUnloading);
    };
  }, [tabId, paneId]);

  useEffect(() => {
    session?.setShown(tabActive, focused);
  }, [session, tabActive, focused]);

  useEffect(() => {
    if (!session || !hostRef.current) return;
    const observer = new ResizeObserver(() => session.fitNow());
    observer.observe(hostRef.current);
    return () => observer.disconnect();
  }, [session]);

  const status = pane?.status ?? 'connecting';
  const connected = status === 'connected';
  return (
    <div
      className={`term-view${focused && multi ? ' focused' : ''}`}
      data-pane-id={paneId}
      data-session-id={connected && pane?.sessionId ? pane.sessionId : undefined}
    >
      <div className="term-host" ref={hostRef} />
      {session && pane && (
        <>
          <PaneToolbar session={session} tabId={tabId} pane={pane} multi={multi} zoomed={zoomed} />
          <Overlays session={session} tabActive={tabActive} />
          {connected && <OfferPills session={session} />}
          <AgentControls
            kind={agentControlsFor(pane, quickApprove)}
            onSend={(keys) => session.quickReply(keys)}
            onReconnect={() => void session.reconnect()}
          />
          {status !== 'connected' && tabActive && (
            <StatusOverlay status={status} error={pane.error} onReconnect={() => void session.reconnect()} />
          )}
        </>
      )}
    </div>
  );
}

function Overlays({ session, tabActive }: { session: TerminalSession; tabActive: boolean }) {
  const t = useTranslate();
  const ui = session.ui();
  return (
    <>
      {ui.findOpen && <FindBar session={session} />}
      {ui.copyMode && (
        <div className="term-banner copy-mode">
          <b>{t('term.copyMode')}</b> <span>{t('term.copyModeKeys')}</span>
        </div>
      )}
      {ui.retryAttempt !== null && (
        <div className="term-pill retry-pill">
          <span className="spinner" />
          {t('term.retryPill', { n: ui.retryAttempt })}
          <button type="button" className="btn small" onClick={() => session.cancelRetry()}>
            {t('term.retryCancel')}
          </button>
        </div>
      )}
      {ui.altScrollHint && <div className="term-hint">{t('term.altScroll')}</div>}
      {ui.notice && (
        <div className="paste-toast" role="status">
          {ui.notice}
        </div>
      )}
      {ui.menu && <PaneMenu session={session} at={ui.menu} />}
      {ui.snippet && (
        <SnippetCard
          text={ui.snippet.text}
          agentLive={ui.snippet.agentLive}
          close={() => session.ui.setState({ snippet: null })}
        />
      )}
      {ui.linkTip && <LinkTip at={ui.linkTip} />}
      {ui.auth && tabActive && <PasswordCard session={session} prompt={ui.auth} />}
    </>
  );
}

function LinkTip({ at }: { at: { x: number; y: number; uri: string } }) {
  const t = useTranslate();
  const ctrlOnly = useStore((s) => s.settings?.linkClick === 'ctrl');
  return (
    <div
      className="term-link-tip"
      style={{ left: Math.min(at.x + 12, window.innerWidth - 320), top: at.y + 14 }}
    >
      {`${asSeen(at.uri)}  ·  ${t(ctrlOnly ? 'term.linkCtrlClick' : 'term.linkClick')}`}
    </div>
  );
}

function StatusOverlay(props: { status: string; error?: string; onReconnect: () => void }) {
  const t = useTranslate();
  if (props.status === 'connecting')
    return (
      <div className="term-status connecting">
        <span className="spinner" /> {t('status.connecting')}
      </div>
    );
  return (
    <div className="term-status ended">
      <div className="term-status-card">
        <b>{t(props.status === 'error' ? 'term.connectionError' : 'term.sessionEnded')}</b>
        {props.error && <div className="term-status-error">{props.error}</div>}
        <button type="button" className="btn primary" onClick={props.onReconnect}>
          {t('term.reconnect')}
        </button>
      </div>
    </div>
  );
}

/** The resume and re-run offers of a restored pane. */
export function OfferPills({ session }: { session: TerminalSession }) {
  const t = useTranslate();
  const pane = session.pane();
  const [ripe, setRipe] = useState(false);
  const kind = pane?.kind;
  useEffect(() => {
    const timer = setTimeout(() => setRipe(true), kind === 'ssh' ? 6000 : 3500);
    return () => clearTimeout(timer);
  }, [kind]);
  if (!pane) return null;
  const pills: ReactNode[] = [];
  const offer = pane.resumeOffer;
  if (offer && ripe) {
    const project = offer.cwd && !isHomeFolder(offer.cwd) ? lastComponent(offer.cwd) : '';
    pills.push(
      <div className="term-pill offer" key="resume">
        <button
          type="button"
          className="btn small primary"
          title={resumeCommand(offer)}
          onClick={() => session.resumeOffer(true)}
        >
          {t('term.resume')}
        </button>
        {project && <span className="offer-project">{project}</span>}
        {skipsPermissions(offer) && (
          <span title={t('term.skipsPermissionsTip')}>{t('term.skipsPermissions')}</span>
        )}
        <button
          type="button"
          className="btn small ghost"
          aria-label={t('term.dismiss')}
          onClick={() => session.setPane({ resumeOffer: undefined })}
        >
          ×
        </button>
      </div>,
    );
  } else if (pane.startupOffer && !offer) {
    pills.push(
      <div className="term-pill offer" key="startup">
        <button
          type="button"
          className="btn small primary"
          title={inPaneFolder(pane.kind, asSeen(pane.startupOffer.cwd), pane.startupOffer.cmd)}
          onClick={() => session.takeStartupOffer()}
        >
          {t('term.rerun')} <code>{pane.startupOffer.cmd}</code>
        </button>
        <button
          type="button"
          className="btn small ghost"
          aria-label={t('term.dismiss')}
          onClick={() => session.setPane({ startupOffer: undefined })}
        >
          ×
        </button>
      </div>,
    );
  }
  pills.push(...toolPills(session, pane, t));
  return pills.length ? <div className="term-pills">{pills}</div> : null;
}

/** The pills of a start-up command that could not run: no tmux, or no such program. */
function toolPills(
  session: TerminalSession,
  pane: Pane,
  t: (k: string, p?: Record<string, string>) => string,
) {
  const startup = session.serverStartup();
  const dismiss = (patch: Partial<Pane>) => (
    <button
      type="button"
      className="btn small ghost"
      aria-label={t('term.dismiss')}
      onClick={() => session.setPane(patch)}
    >
      ×
    </button>
  );
  if (pane.tmuxMissing)
    return [
      <div className="term-pill warn tool-pill" key="tmux">
        <span title={`⚠ ${t('term.noTmux')}`}>{`⚠ ${t('term.noTmux')}`}</span>
        <button type="button" className="btn small" onClick={() => session.typeNow(TMUX_INSTALL)}>
          {t('term.installTmux')}
        </button>
        <button
          type="button"
          className="btn small"
          disabled={!startup}
          onClick={() => session.typeNow(startup)}
        >
          {t('term.retryStartup')}
        </button>
        <button
          type="button"
          className="btn small"
          disabled={!startup}
          onClick={() => {
            session.setPane({ tmuxMissing: undefined });
            session.typeNow(commandInsideTmux(startup));
          }}
        >
          {t('term.runWithoutTmux')}
        </button>
        {dismiss({ tmuxMissing: undefined })}
      </div>,
    ];
  if (!pane.cmdMissing) return [];
  const cmd = String(pane.cmdMissing);
  const install = installAndRun(cmd, startup);
  return [
    <div className="term-pill warn tool-pill" key="cmd">
      <span title={`⚠ ${t('term.cmdMissing', { cmd })}`}>{`⚠ ${t('term.cmdMissing', { cmd })}`}</span>
      {install && (
        <button
          type="button"
          className="btn small"
          onClick={() => {
            session.setPane({ cmdMissing: undefined });
            session.typeNow(install);
          }}
        >
          {t('term.installAndRun', { cmd: cmd.split(/[\\/]/).pop() ?? cmd })}
        </button>
      )}
      <button
        type="button"
        className="btn small"
        onClick={() => {
          session.setPane({ cmdMissing: undefined });
          session.typeNow(pathAndRetry(startup));
        }}
      >
        {t('term.pathRetry')}
      </button>
      {dismiss({ cmdMissing: undefined })}
    </div>,
  ];
}
