// A read-only live view of a tab on a linked PC: its screen is fetched once
// a second and drawn as text. It covers the terminal area, or, docked, sits
// under the lead tab's terminal. Nothing typed here goes anywhere.

import './peers.css';
import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import { backendApi } from '../../ipc/backend_api';
import { useStore } from '../../store/main_access';
import { useTranslate } from '../../ui/use_translate';
import { peerError, usePeerStore, type PeerViewer as ViewerState } from './peer_store';
import { dockPercent, pcLabel, screenRows } from './peer_views_rules';
import { useNameSeen } from '../../ui/shown_text';

export const FETCH_GAP_MS = 1000;
const STALE_MS = 5000;
const TYPED_NOTE_MS = 3000;
const NEAR_BOTTOM_PX = 24;
const NARROW_PX = 520;

export const closeViewer = () => usePeerStore.setState({ viewer: null });

interface Screen {
  text: string | null;
  error: string;
  at: number;
  failed: boolean;
}

/** The other PC's screen, fetched one second after each fetch ends; skipped while the page is hidden. */
function useRemoteScreen(linkId: string, sid: string): Screen {
  const [screen, setScreen] = useState<Screen>({ text: null, error: '', at: 0, failed: false });
  useEffect(() => {
    let live = true;
    let timer: ReturnType<typeof setTimeout> | undefined;
    setScreen({ text: null, error: '', at: 0, failed: false });
    const fetchOnce = async () => {
      if (document.visibilityState !== 'hidden') {
        try {
          const text = await backendApi.peerScreen(linkId, sid);
          if (live)
            setScreen({
              text: typeof text === 'string' ? text : '',
              error: '',
              at: Date.now(),
              failed: false,
            });
        } catch (err) {
          if (live) setScreen((s) => ({ ...s, error: peerError(err), failed: true }));
        }
      }
      if (live) timer = setTimeout(() => void fetchOnce(), FETCH_GAP_MS);
    };
    void fetchOnce();
    return () => {
      live = false;
      clearTimeout(timer);
    };
  }, [linkId, sid]);
  return screen;
}

/** Closes a full view on a press on a tab, a tab-list entry or a sidebar row (helper rows excepted). */
function closesOnPress(target: Element, viewerEl: Element | null): boolean {
  if (viewerEl?.contains(target)) return false;
  if (target.closest('.peer-helper-strip, .peer-sub-row, [data-peer-helper]')) return false;
  return !!target.closest('[data-tab-id], .tab-list-row, .project-row, .srv-row, .srv-machine-head');
}

export function PeerViewer() {
  const viewer = usePeerStore((s) => s.viewer);
  const activeTabId = useStore((s) => s.activeTabId);
  const linkThere = usePeerStore((s) => !!viewer && s.peers.some((p) => p.linkId === viewer.linkId));
  const leadThere = useStore((s) => !viewer?.leadTabId || s.tabs.some((x) => x.id === viewer.leadTabId));
  // Hidden under another tab, a docked view still goes with its link or its lead tab.
  useEffect(() => {
    if (viewer && (!linkThere || (viewer.dock && !leadThere))) closeViewer();
  }, [viewer, linkThere, leadThere]);
  if (!viewer || (viewer.dock && viewer.leadTabId !== activeTabId)) return null;
  return <ViewerPane key={`${viewer.linkId}|${viewer.sid}`} viewer={viewer} />;
}

/**
 * The PC and the tab the viewer shows, named as the Linked PCs rows name
 * them: the PC by its label among the others, each name with the look-alike
 * mark of the names on screen. A viewer whose link is gone keeps the name it
 * was opened with ("PC:tab").
 */
function useViewerNames(viewer: ViewerState): { pc: string; shown: string } {
  const seenName = useNameSeen();
  const peers = usePeerStore((s) => s.peers);
  const link = peers.find((p) => p.linkId === viewer.linkId);
  const pane = link?.panes.find((p) => p.sid === viewer.sid);
  const cut = viewer.title.indexOf(':');
  const pcName = link?.name ?? (cut < 0 ? viewer.title : viewer.title.slice(0, cut));
  const paneName = pane?.name ?? (cut < 0 ? '' : viewer.title.slice(cut + 1));
  const pc = seenName(pcName, link ? pcLabel(link, peers) : pcName);
  return { pc, shown: paneName ? `${pc}:${seenName(paneName)}` : pc };
}

function ViewerPane({ viewer }: { viewer: ViewerState }) {
  const t = useTranslate();
  const names = useViewerNames(viewer);
  const root = useRef<HTMLDivElement>(null);
  const body = useRef<HTMLDivElement>(null);
  const screen = useRemoteScreen(viewer.linkId, viewer.sid);
  const dockPct = usePeerStore((s) => s.dockPct);
  const activeTabId = useStore((s) => s.activeTabId);
  const font = useStore((s) => (typeof s.settings?.font === 'string' && s.settings.font) || 'JetBrains Mono');
  const fontSize = useStore((s) => (typeof s.settings?.fontSize === 'number' && s.settings.fontSize) || 14);
  const [shownText, setShownText] = useState<string | null>(null);
  const [now, setNow] = useState(() => Date.now());
  const [typed, setTyped] = useState(false);
  const [narrow, setNarrow] = useState(false);
  const holding = useRef(false);
  const firstActive = useRef(activeTabId);

  useEffect(() => {
    if (!viewer.dock && activeTabId !== firstActive.current) closeViewer();
  }, [activeTabId, viewer.dock]);
  useEffect(() => {
    if (viewer.dock) return;
    const onDown = (e: PointerEvent) => {
      if (e.target instanceof Element && closesOnPress(e.target, root.current)) closeViewer();
    };
    document.addEventListener('pointerdown', onDown, true);
    return () => document.removeEventListener('pointerdown', onDown, true);
  }, [viewer.dock]);

  // A new screen waits while the person selects in the old one.
  const selecting = () => {
    const sel = window.getSelection();
    return holding.current || (!!sel && !sel.isCollapsed && !!body.current?.contains(sel.anchorNode));
  };
  useEffect(() => {
    if (screen.text !== null && !selecting()) setShownText(screen.text);
  }, [screen.text]);
  useEffect(() => {
    const release = () => {
      holding.current = false;
      if (!selecting() && screen.text !== null) setShownText(screen.text);
    };
    document.addEventListener('pointerup', release);
    document.addEventListener('selectionchange', release);
    return () => {
      document.removeEventListener('pointerup', release);
      document.removeEventListener('selectionchange', release);
    };
  }, [screen.text]);

  // Stays at the bottom when it was there, and starts there.
  const nearBottom = useRef(true);
  useLayoutEffect(() => {
    const el = body.current;
    if (el && nearBottom.current) el.scrollTop = el.scrollHeight;
  }, [shownText]);

  useEffect(() => {
    const timer = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(timer);
  }, []);
  useEffect(() => {
    if (!typed) return;
    const timer = setTimeout(() => setTyped(false), TYPED_NOTE_MS);
    return () => clearTimeout(timer);
  }, [typed]);
  useEffect(() => {
    const el = root.current;
    if (!el) return;
    const look = () => setNarrow(el.clientWidth > 0 && el.clientWidth < NARROW_PX);
    look();
    const observer = typeof ResizeObserver === 'function' ? new ResizeObserver(look) : null;
    observer?.observe(el);
    return () => observer?.disconnect();
  }, []);

  // A full view holds the keyboard; focus that wanders into a terminal comes back.
  useEffect(() => {
    if (viewer.dock) return;
    const before = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    root.current?.focus();
    const back = (e: FocusEvent) => {
      if (e.target instanceof Element && e.target.closest('.xterm')) root.current?.focus();
    };
    document.addEventListener('focusin', back);
    return () => {
      document.removeEventListener('focusin', back);
      if (document.activeElement === document.body || !document.activeElement) before?.focus();
    };
  }, [viewer.dock]);

  const pc = names.pc;
  const freshness = screen.error
    ? `⚠ ${screen.error}`
    : !screen.at
      ? t('peer.viewLoading')
      : now - screen.at > STALE_MS
        ? t('peer.viewStale')
        : t('peer.viewFresh');
  const setDock = (dock: boolean) => {
    usePeerStore.setState({ viewer: { ...viewer, dock } });
    if (dock && viewer.leadTabId) useStore.getState().setActive(viewer.leadTabId);
  };
  const dragEdge = (e: React.PointerEvent) => {
    if (e.button !== 0) return;
    const area = root.current?.parentElement?.getBoundingClientRect();
    if (!area) return;
    e.preventDefault();
    const move = (ev: PointerEvent) =>
      usePeerStore.setState({ dockPct: dockPercent(ev.clientY, area.top, area.height) });
    const up = () => {
      document.removeEventListener('pointermove', move);
      document.removeEventListener('pointerup', up);
    };
    document.addEventListener('pointermove', move);
    document.addEventListener('pointerup', up);
  };

  return (
    <div
      ref={root}
      className={`peer-viewer${viewer.dock ? ' docked' : ''}`}
      style={viewer.dock ? { height: `${dockPct}%` } : undefined}
      tabIndex={-1}
      role="region"
      aria-label={t('peer.viewTitle', { name: names.shown })}
      data-peer-viewer={viewer.sid}
      onKeyDown={(e) => {
        if (e.key === 'Escape') {
          e.stopPropagation();
          closeViewer();
        } else if (e.key.length === 1 && !e.ctrlKey && !e.altKey && !e.metaKey) setTyped(true);
      }}
    >
      {viewer.dock && <div className="peer-viewer-edge" onPointerDown={dragEdge} />}
      <div className="peer-viewer-head">
        <span aria-hidden>🔗</span>
        <b>{names.shown}</b>
        <span className="peer-chip">{t('peer.viewReadOnly')}</span>
        <span
          className={`prompt-hint${screen.error ? ' peer-row-error' : ''}${screen.at && now - screen.at > STALE_MS ? ' stale' : ''}`}
        >
          {freshness}
        </span>
        <span className="peer-viewer-space" />
        {viewer.leadTabId &&
          (viewer.dock ? (
            <button
              type="button"
              className="btn"
              title={t('peer.viewFullTip')}
              onClick={() => setDock(false)}
            >
              {t('peer.viewFull')}
            </button>
          ) : (
            <button type="button" className="btn" title={t('peer.viewDockTip')} onClick={() => setDock(true)}>
              {t('peer.viewDock')}
            </button>
          ))}
        <button type="button" className="btn icon" title={t('common.close')} onClick={closeViewer}>
          ×
        </button>
      </div>
      <div
        ref={body}
        className="peer-viewer-body"
        style={{
          fontFamily: `"${font}", Menlo, Consolas, monospace`,
          fontSize: narrow ? Math.min(12, fontSize) : fontSize,
        }}
        onPointerDown={() => {
          holding.current = true;
        }}
        onScroll={(e) => {
          const el = e.currentTarget;
          nearBottom.current = el.scrollHeight - el.scrollTop - el.clientHeight <= NEAR_BOTTOM_PX;
        }}
      >
        {shownText === null ? (
          <div className="peer-viewer-wait">
            <div className="peer-viewer-pcs">
              <span>🖥 {t('peer.viewThisPc')}</span>
              <span className="peer-viewer-wire" />
              <span>🖥 {pc}</span>
            </div>
            <div>{t(screen.failed ? 'peer.viewRetrying' : 'peer.viewFetching', { pc })}</div>
            <div className="prompt-hint">{t('peer.viewFetchingSub')}</div>
          </div>
        ) : (
          screenRows(shownText).map((row, i) =>
            row.rule ? <hr key={i} className="peer-viewer-rule" /> : <div key={i}>{row.text}</div>,
          )
        )}
      </div>
      <div className="peer-viewer-foot prompt-hint">
        {typed
          ? t(viewer.dock ? 'peer.viewTypedDock' : 'peer.viewTyped')
          : t(viewer.dock ? 'peer.viewNoteDock' : 'peer.viewNote')}
      </div>
    </div>
  );
}
