// One pane's terminal: the xterm widget and everything that hangs on it —
// connecting the pane's session, writing its output and acknowledging it once
// processed, sending typed input and sizes, saving and restoring the
// scrollback, ending or reconnecting on a close, and the pane's own keys.
// The React view renders the overlays from `ui`.

import { FitAddon } from '@xterm/addon-fit';
import { SerializeAddon } from '@xterm/addon-serialize';
import type { ITerminalOptions } from '@xterm/xterm';
import type { EnvVar, Server } from '../../api/records';
import { bytesOf, textOf, type Exact } from '../../api/exact';
import { translate, type MessageParams } from '../../i18n/translate';
import { bytesToBase64, textToBase64 } from '../../ipc/base64';
import { backendApi } from '../../ipc/backend_api';
import { noteStartStage } from '../../ipc/bridge';
import { registerQuitFlusher, unregisterQuitFlusher } from '../../store/quit_flushers';
import { createStore } from '../../store/create_store';
import { useStore } from '../../store/main_access';
import type { Pane } from '../../store/tab_types';
import type { MainStore, ToastVariant } from '../../store/types';
import { copyText, readClipboardText } from '../../ui/clipboard';
import { askConfirm } from '../../ui/question_cards';
import { openUrl } from '../../ipc/shell_dialogs';
import { AgentStateMachine, type AgentSettings, type HookState } from '../agents/agent_state';
import { registerStateGetter, registerTextSource } from '../agents/transcript';
import { BufferLines } from './buffer_reader';
import { bufferLines, lastLines } from './screen_lines';
import { agentInputVisible } from '../agents/screen_tests';
import { notifyUser, queueWebhook } from '../alerts/notify_user';
import { runAction, snippetCount } from '../keys/actions';
import { chordOf, keybindsOf, resolveTerminalKey, tabNumberOf } from '../keys/chords';
import { findPane } from '../tabs/layout';
import { launchFolderOf } from '../tabs/pane_folder';
import {
  paneEnd,
  readConnectError,
  reconnectDelay,
  RECONNECT_MAX_ATTEMPTS,
  stopsReconnect,
} from './connect_errors';
import { handleBridgeEscape } from '../remote/bridge_requests';
import { CompositionHold } from './composition_hold';
import { copyModeKey, copyModeStart, copySelection, terminalView, type CopyCursor } from './copy_mode';
import { FreshWatch, RootRefusalWatch } from './fresh_watch';
import { fittedSize } from './first_size';
import { OscState } from './osc';
import { registerPaneView, tapOutput } from './pane_registry';
import { FramePacer, realClock } from './frame_pacing';
import { OutputBacklog, SampledScan } from './output_pacing';
import { PaneRenderer } from './renderer';
import { PaneTerminal } from './pane_terminal';
import { paneLinks } from './terminal_links';
import { fitOverlappingGlyphs } from './glyph_fit';
import { capScrollback, cutAtOpenAltScreen, MODE_RESET } from './scrollback_text';
import { shellIntegrationEnv } from './shell_integration';
import { snippetText } from './snippet_card';
import { StartupTyping } from './startup_typing';
import { LIGATURES, num, terminalOptions, txt } from './terminal_options';
import {
  attachPaneClosed,
  attachPaneOutput,
  countPaneAck,
  detachPane,
  forgetPromptTime,
  isTyping,
  lastPromptTime,
  noteDraftInput,
  notePromptTyped,
} from './transport';
import { typeIfNotAsking } from '../coord/pane_typing';
import { inPaneFolder, resumeCommand } from './startup_lines';
import {
  blankText,
  firstUploadHintDue,
  NOTICE_MS,
  pasteClipboardImage,
  pasteEventFile,
  pasteEventImage,
  readWebClipboardImage,
  type ImagePaste,
} from './paste_flow';
import { preparePaste, quoteKindFor, typedPathList } from './typed_text';
import { applyCellWidths } from './unicode_widths';

const SERIALIZE_LINES = 2000;
const SAVE_INTERVAL_MS = 30000;
const SIZE_RECORD_DELAY_MS = 150;
const divider = (text: string) => `\r\n\u001b[0m\u001b[2m── ${text} ──\u001b[0m\r\n`;
const grey = (text: string) => `\r\n\u001b[90m[${text}]\u001b[0m\r\n`;
const red = (text: string) => `\r\n\u001b[31m${text}\u001b[0m\r\n`;
const yellow = (text: string) => `\r\n\u001b[33m${text}\u001b[0m\r\n`;

/** Local shells that ended recently, for telling a system shutdown from a single `exit`. */
const recentShellEnds: number[] = [];

const ALERT_KEYS = { waiting: 'notify.waiting', stalled: 'notify.stalled', done: 'notify.done' } as const;

/** A daemon session a local pane may take back, and where its output resumes. */
interface DaemonResume {
  candidate: string | null;
  since: number | null;
}

export interface AuthPrompt {
  server: Server;
  jump: boolean;
  retry: boolean;
}

export interface ViewUi {
  findOpen: boolean;
  findQuery: string;
  findFocusNonce: number;
  copyMode: boolean;
  retryAttempt: number | null;
  auth: AuthPrompt | null;
  menu: { x: number; y: number; selection: string } | null;
  appMouse: boolean;
  altScrollHint: boolean;
  logging: boolean;
  /** Text on its way to becoming a snippet (the save card is open). */
  snippet: { text: string; agentLive: boolean } | null;
  linkTip: { x: number; y: number; uri: string } | null;
  /** The pane's paste notice (an image on its way, stored, or failed). */
  notice: string | null;
}

const onWindows = () => navigator.userAgent.includes('Windows');

/** A server entry's environment list, as the backend reads it: named entries only. */
function envList(value: unknown): EnvVar[] {
  if (!Array.isArray(value)) return [];
  return value
    .map((e: Record<string, unknown> | null) => ({ key: txt(e?.key), value: txt(e?.value) }))
    .filter((e) => e.key);
}

export class TerminalSession {
  readonly term: PaneTerminal;
  readonly ui = createStore<ViewUi>({
    findOpen: false,
    findQuery: '',
    findFocusNonce: 0,
    copyMode: false,
    retryAttempt: null,
    auth: null,
    menu: null,
    appMouse: false,
    altScrollHint: false,
    logging: false,
    snippet: null,
    linkTip: null,
    notice: null,
  });
  private readonly fit = new FitAddon();
  private readonly serializer = new SerializeAddon();
  private readonly renderer: PaneRenderer;
  /** Output written and not yet parsed; a flood paces the frames and the agent scan. */
  private readonly backlog = new OutputBacklog();
  private readonly pacer: FramePacer;
  private readonly agentScan: SampledScan;
  readonly osc: OscState;
  readonly agent: AgentStateMachine;
  private lastStatus: Pane['status'] | undefined;
  private readonly typing: StartupTyping;
  private liveSession: string | null = null;
  private daemonSession: string | null = null;
  /** Settles once whether the daemon holds the live session is known. */
  private daemonKnown: Promise<void> = Promise.resolve();
  private streamPosition = 0;
  private restoredScrollback = false;
  /** The first connect's daemon lookup, started while the saved text loads. */
  private earlyResume: Promise<DaemonResume> | null = null;
  private earlyFolder: { folder: Exact; exists: Promise<boolean> } | null = null;
  private scrollbackDirty = false;
  private unmounted = false;
  /** Whether the constructor finished: a start begun by one that threw goes no further. */
  private built = false;
  private replayBlocked = false;
  /**
   * The widget is written again what it was written before it kept a short
   * scrollback: its answers to what it reads go nowhere, the person's keys go on.
   */
  private rebuilding = false;
  private readonly composition = new CompositionHold((chunks) => {
    const sid = this.liveSession;
    if (sid) for (const chunk of chunks) this.writeChunk(sid, chunk);
  });
  private retry: { n: number; active: boolean; timer: ReturnType<typeof setTimeout> | null } = {
    n: 0,
    active: false,
    timer: null,
  };
  private timers = new Set<ReturnType<typeof setTimeout>>();
  private saveTimer: ReturnType<typeof setTimeout> | null = null;
  private saving: Promise<void> | null = null;
  /** The buffer's text for readers of all of it, a slice a task. */
  private readonly text: BufferLines;
  private sizeTimer: ReturnType<typeof setTimeout> | null = null;
  private teardowns: Array<() => void> = [];
  private rememberedSelection = '';
  private copyTimer: ReturnType<typeof setTimeout> | null = null;
  private noticeTimer: ReturnType<typeof setTimeout> | null = null;
  private copyCursor: CopyCursor | null = null;
  private onScreen = false;
  /** Frames the widget has drawn, for telling a pane that draws from one that only parses. */
  private framesDrawn = 0;
  private ligatureJoiner: number | null = null;
  private lastSettings: MainStore['settings'] = null;
  private lastTheme = '';
  /** What the widget was last drawn with (its options, the theme, ligatures), as one text. */
  private lastLook = '';
  private pendingFit = false;
  private autoTakeArmed = false;
  private readonly fresh: FreshWatch;
  private freshDecoder = new TextDecoder();
  private rootRefusalShown = false;
  private readonly rootRefusal = new RootRefusalWatch();

  constructor(
    readonly host: HTMLElement,
    readonly tabId: string,
    readonly paneId: string,
    private readonly store = useStore,
  ) {
    // The session's first requests (its saved text, whether its folder is
    // still there, a daemon session to take back) go out before the terminal
    // is built, so that their answers come back while it is.
    void this.start();
    const state = store.getState();
    this.lastSettings = state.settings;
    this.lastTheme = state.themeId;
    const options = terminalOptions(state.settings, state.themeId);
    this.lastLook = lookOf(options, state.settings, state.themeId);
    const links = paneLinks({
      linkClick: () => this.settings().linkClick,
      // A refusal is said: the link looked like one to open.
      open: (uri) =>
        void openUrl(uri).catch((err) =>
          this.toast('term.linkRefused', 6000, 'warn', { cause: errorText(err) }),
        ),
      tip: (linkTip) => this.ui.setState({ linkTip }),
    });
    this.term = new PaneTerminal({ ...options, ...fittedSize(host, options), linkHandler: links.hyperlinks });
    this.term.open(host);
    this.teardowns.push(fitOverlappingGlyphs(host));
    for (const addon of [this.fit, this.serializer]) this.term.loadAddon(addon);
    applyCellWidths(this.term);
    this.term.loadAddon(links.webLinks);
    this.renderer = new PaneRenderer(this.term);
    this.term.onRender(() => this.framesDrawn++);
    // A pane not shown draws nothing: what it would draw, its scroll area
    // and its selection wait for the pane to be shown.
    this.pacer = new FramePacer(
      this.term,
      () => this.backlog.flooding,
      realClock,
      () => !this.onScreen,
    );
    this.applyLigatures();
    this.osc = new OscState(this.term, {
      pane: () => this.pane(),
      setPane: (patch) => this.setPane(patch),
      autoNameTab: (name) => this.store.getState().autoNameTab(this.tabId, name),
      copy: (text) => void copyText(text).then(() => this.toast('term.copied', 1200, 'success')),
      serverStartup: () => txt(this.server()?.startup),
      oldHooks: () => showOldHooksOnce(() => this.toast('term.oldHooks', 9000, 'info')),
      agentLive: (reason) => this.agent.onHookStatus(reason.replace(/^hook:/, '') as HookState, Date.now()),
      promptSeen: () => this.agent.clearLive(),
      mouseModeChanged: () => this.noteMouseMode(),
      inputBoxVisible: () => agentInputVisible(this.screenRows()),
      bridgeRequest: (data) =>
        handleBridgeEscape(
          data,
          {
            sessionId: () => this.liveSession,
            savedServerId: () => this.savedServerId(),
            send: (text) => this.sendToSession(text),
            replyLost: (cause) => this.toast('term.bridgeReplyLost', 12000, 'warn', { cause }),
          },
          backendApi,
        ),
    });
    this.osc.install();
    this.agent = this.createAgentMachine();
    this.agentScan = new SampledScan({
      scan: (bytes) => this.agent.onOutput(bytes, Date.now()),
      unread: () => this.agent.onOutputUnread(),
      later: realClock.later,
    });
    this.typing = new StartupTyping({
      sessionId: () => this.liveSession,
      mounted: () => !this.unmounted,
      readOnly: () => this.pane()?.readOnly === true,
      cursorLine: () => {
        const b = this.term.buffer.active;
        return b.getLine(b.baseY + b.cursorY)?.translateToString(true, 0, b.cursorX) ?? '';
      },
      send: (text) => this.sendToSession(text),
      local: this.pane()?.kind !== 'ssh',
      windows: onWindows(),
    });
    this.fresh = new FreshWatch({
      now: () => Date.now(),
      later: (fn, ms) => this.later(fn, ms),
      announce: () => this.toast('term.freshStart', 5000, 'info'),
      type: (cmd) => {
        if (!this.unmounted && this.liveSession && this.pane()?.readOnly !== true)
          this.typing.typeWhenReady(cmd);
      },
    });
    this.installInput();
    this.teardowns.push(
      registerPaneView({
        paneId,
        sessionId: () => this.liveSession,
        readScreenLines: (n) => this.readScreenLines(n),
        selection: () => this.term.getSelection(),
        lastCommandOutput: () => this.osc.lastCommandOutput(),
        openSearch: (query) =>
          this.ui.setState((u) => ({
            findOpen: true,
            findQuery: query,
            findFocusNonce: u.findFocusNonce + 1,
          })),
        atPrompt: () => this.osc.atPrompt(),
        focus: () => this.focus(),
        enterCopyMode: () => {
          this.enterCopyMode();
          this.focus();
        },
        renderer: () => this.renderer.name,
        fontSize: () => this.term.options.fontSize ?? 0,
        framesDrawn: () => this.framesDrawn,
      }),
    );
    this.text = new BufferLines(this.term);
    this.teardowns.push(
      registerStateGetter(paneId, () => this.agent.debugState()),
      registerTextSource(paneId, this.text),
      () => this.text.dispose(),
    );
    this.lastStatus = this.pane()?.status;
    this.agent.start();
    this.teardowns.push(() => this.agent.stop());
    registerQuitFlusher(paneId, () => this.saveScrollback());
    this.teardowns.push(() => unregisterQuitFlusher(paneId));
    this.teardowns.push(store.subscribe((s) => this.onStoreChange(s)));
    const onVisibility = () => {
      if (document.visibilityState === 'hidden') void this.saveScrollback();
    };
    document.addEventListener('visibilitychange', onVisibility);
    this.teardowns.push(() => document.removeEventListener('visibilitychange', onVisibility));
    this.term.onResize(({ cols, rows }) => this.onResize(cols, rows));
    this.fitNow();
    // Built at its fitted size, the terminal may never resize: its size is noted all the same.
    this.recordSize(this.term.cols, this.term.rows);
    this.scheduleSaves();
    for (const ms of [1500, 3500]) this.later(() => this.fitNow(), ms);
    this.built = true;
  }

  // ---- store access -------------------------------------------------------

  pane(): Pane | undefined {
    const tab = this.store.getState().tabs.find((t) => t.id === this.tabId);
    return tab ? findPane(tab.layout, this.paneId) : undefined;
  }

  private settings(): Record<string, unknown> {
    return this.store.getState().settings ?? {};
  }

  /** The saved server of an SSH pane; undefined for local and ad-hoc panes. */
  private savedServerId(): string | undefined {
    const pane = this.pane();
    if (pane?.kind !== 'ssh' || !pane.serverId || pane.adhoc) return undefined;
    return this.store.getState().servers.some((s) => s.id === pane.serverId) ? pane.serverId : undefined;
  }

  private server(): Server | undefined {
    const pane = this.pane();
    if (!pane) return undefined;
    return this.store.getState().servers.find((s) => s.id === pane.serverId) ?? pane.adhoc;
  }

  setPane(patch: Partial<Pane>): void {
    this.store.getState().setPane(this.tabId, this.paneId, patch);
  }

  private t(key: string, params?: MessageParams): string {
    return translate(this.store.getState().locale, key, params);
  }

  toast(key: string, ms: number, variant: ToastVariant = 'plain', params?: MessageParams): void {
    this.store.getState().showToast(this.t(key, params), ms, variant);
  }

  private later(fn: () => void, ms: number): void {
    const timer = setTimeout(() => {
      this.timers.delete(timer);
      if (!this.unmounted) fn();
    }, ms);
    this.timers.add(timer);
  }

  private onStoreChange(s: MainStore): void {
    if (s.settings !== this.lastSettings || s.themeId !== this.lastTheme) {
      const themeChanged = s.themeId !== this.lastTheme;
      this.lastSettings = s.settings;
      this.lastTheme = s.themeId;
      // Most settings say nothing about how a terminal draws (a counter, a
      // notification choice); setting the widget's options again measures its
      // font, lays the page out and redraws every row, in every pane at once.
      const options = terminalOptions(s.settings, s.themeId);
      const look = lookOf(options, s.settings, s.themeId);
      if (look !== this.lastLook) {
        this.lastLook = look;
        this.term.setOptions(options);
        this.applyLigatures();
        if (themeChanged) this.renderer.refresh();
        this.fitNow();
        this.term.refresh(0, this.term.rows - 1);
      }
    }
    // One pane at a time is in copy mode: the store names it, and any other leaves.
    if (this.ui.getState().copyMode && s.copyModePane !== this.paneId) this.exitCopyMode();
    const pane = this.pane();
    const readOnly = pane?.readOnly === true;
    if (this.term.options.disableStdin !== readOnly) this.term.options.disableStdin = readOnly;
    if (pane && pane.status !== this.lastStatus) {
      this.lastStatus = pane.status;
      this.agent.start();
    }
    if (pane?.autoResume && this.liveSession && pane.status === 'connected') this.autoTakeOffer();
    this.ui.setState({ logging: !!this.liveSession && s.loggingSessions.includes(this.liveSession) });
  }

  private applyLigatures(): void {
    const on = this.settings().ligatures === true;
    // The DOM renderer draws text with the browser, which joins a coding
    // font's own ligatures unless told not to; the property is inherited by
    // the rows. The joiner below only decides what the WebGL renderer joins.
    this.host.style.fontVariantLigatures = on ? '' : 'none';
    if (on && this.ligatureJoiner === null) {
      this.ligatureJoiner = this.term.registerCharacterJoiner((text) => {
        const ranges: [number, number][] = [];
        for (let i = 0; i < text.length;) {
          const hit = LIGATURES.find((l) => text.startsWith(l, i));
          if (hit) {
            ranges.push([i, i + hit.length]);
            i += hit.length;
          } else {
            i++;
          }
        }
        return ranges;
      });
    } else if (!on && this.ligatureJoiner !== null) {
      this.term.deregisterCharacterJoiner(this.ligatureJoiner);
      this.ligatureJoiner = null;
    }
  }

  // ---- agent state -----------------------------------------------------------

  private createAgentMachine(): AgentStateMachine {
    const state = () => this.store.getState();
    const tab = () => state().tabs.find((t) => t.id === this.tabId);
    return new AgentStateMachine({
      paneId: this.paneId,
      pane: () => this.pane(),
      setPane: (patch) => this.setPane(patch),
      screenRows: () => this.screenRows(),
      hook: this.osc,
      settings: () => this.settings() as AgentSettings,
      promptAt: lastPromptTime,
      forgetPrompt: forgetPromptTime,
      coordForget: (sessionId) => void backendApi.coordForget(sessionId).catch(() => {}),
      isTyping: (sessionId) => isTyping(sessionId),
      typePrompt: (sessionId, text) => typeIfNotAsking({ road: 'queued-prompt', sessionId, text }),
      windowFocused: () => document.hasFocus(),
      tabActive: () => state().activeTabId === this.tabId,
      tabTitle: () => tab()?.title ?? '',
      alertText: (kind) => this.t(ALERT_KEYS[kind]),
      notify: notifyUser,
      queueWebhook,
    });
  }

  /** The lines the screen shows now, top to bottom, wrapped rows joined, trailing blanks removed. */
  private screenRows(): string[] {
    const b = this.term.buffer.active;
    return bufferLines(b, b.baseY, b.baseY + this.term.rows);
  }

  // ---- visibility and size -------------------------------------------------

  /** The view's tab is shown (or not) and whether its pane has the focus. */
  setShown(shown: boolean, focused: boolean): void {
    this.onScreen = shown;
    this.renderer.setOnScreen(shown);
    this.term.setHidden(!shown, {
      start: () => {
        this.rebuilding = true;
        this.osc.beginReplay();
      },
      end: () => {
        this.osc.endReplay();
        this.rebuilding = false;
        // The mouse mode is the one it had before, not the last the rebuild passed through.
        this.noteMouseMode();
        // The widget holds more than a save made while it kept fewer lines.
        this.scrollbackDirty = true;
      },
    });
    if (!shown) return;
    requestAnimationFrame(() => {
      if (this.unmounted) return;
      if (!this.backlog.flooding) this.pacer.release();
      this.fitNow();
      this.term.refresh(0, this.term.rows - 1);
      // A field the user is typing in (the palette, a picker, a dialog that
      // opened while the tab was mounting) keeps the keyboard.
      if (focused && !typingElsewhere()) this.focus();
    });
  }

  fitNow(): void {
    if (this.unmounted || this.host.clientHeight === 0) return;
    if (this.term.hasSelection()) {
      this.pendingFit = true;
      return;
    }
    try {
      this.fit.fit();
    } catch {
      // A host without layout yet is fitted at the next chance.
    }
  }

  private onResize(cols: number, rows: number): void {
    if (this.liveSession) backendApi.sshResize(this.liveSession, cols, rows).catch(() => {});
    this.recordSize(cols, rows);
  }

  /** Notes the pane's size in the store (the status bar shows it) once it has held a moment. */
  private recordSize(cols: number, rows: number): void {
    if (this.sizeTimer) clearTimeout(this.sizeTimer);
    this.sizeTimer = setTimeout(() => {
      this.sizeTimer = null;
      if (!this.unmounted) this.setPane({ cols, rows });
    }, SIZE_RECORD_DELAY_MS);
  }

  rendererName(): 'webgl' | 'dom' {
    return this.renderer.name;
  }

  // ---- connect ---------------------------------------------------------------

  private async start(): Promise<void> {
    // Where a daemon session stands is asked while the saved text loads: the
    // two answers do not depend on each other, and each is a round trip
    // through a page that is busy drawing every restored pane.
    const pane = this.pane();
    this.earlyResume = pane && pane.kind !== 'ssh' ? this.daemonResume(pane) : null;
    // So is whether a local pane's folder is still there.
    const folder = pane && pane.kind === 'local' ? launchFolderOf(pane) : undefined;
    this.earlyFolder = folder ? { folder, exists: folderExists(folder) } : null;
    await this.restoreScrollback();
    if (this.unmounted || !this.built) return;
    try {
      await this.connect();
    } catch (err) {
      await this.connectionError(errorText(err));
    }
  }

  private async restoreScrollback(): Promise<void> {
    if (this.settings().persistScrollback === false) return;
    let b64: string | null = null;
    try {
      b64 = await backendApi.scrollbackLoad(this.paneId);
    } catch {
      return;
    }
    if (!b64 || this.unmounted || !this.built) return;
    let text: string;
    try {
      text = new TextDecoder().decode(Uint8Array.from(atob(b64), (c) => c.charCodeAt(0)));
    } catch {
      return;
    }
    text = cutAtOpenAltScreen(text);
    if (!text.trim()) return;
    // Not waited for: the widget writes in order, so whatever the session
    // sends later lands below the saved text all the same, while waiting
    // kept a re-attached pane "connecting" over text already on the screen
    // until a busy page got round to parsing it.
    this.replayBlocked = true;
    this.term.write(text + MODE_RESET, () => {
      this.replayBlocked = false;
    });
    this.restoredScrollback = true;
  }

  /** Connects (or re-attaches) the pane's session; an error is thrown to the caller. */
  async connect(password?: string): Promise<void> {
    this.fitNow();
    const pane = this.pane();
    if (!pane) return;
    const sizeBefore = `${this.term.cols}x${this.term.rows}`;
    const cols = this.term.cols;
    const rows = this.term.rows;
    let sessionId: string | null = null;
    let reattached = false;
    if (pane.kind === 'ssh') {
      sessionId = await this.connectSsh(pane, cols, rows, password);
      if (!sessionId) return;
    } else {
      const early = this.earlyResume;
      this.earlyResume = null;
      const { candidate, since } = await (early ?? this.daemonResume(pane));
      if (candidate && (await this.reattach(candidate, since))) {
        sessionId = candidate;
        reattached = true;
      }
      if (!sessionId) sessionId = await this.connectLocal(pane, cols, rows);
    }
    if (this.restoredScrollback) {
      this.restoredScrollback = false;
      if (!reattached) this.term.write(divider(this.t('term.previousSession')));
    }
    if (this.unmounted) {
      backendApi.sshDisconnect(sessionId).catch(() => {});
      return;
    }
    this.liveSession = sessionId;
    this.setPane({
      sessionId,
      status: 'connected',
      cols: this.term.cols,
      rows: this.term.rows,
      error: undefined,
    });
    if (reattached || sizeBefore !== `${this.term.cols}x${this.term.rows}`)
      backendApi.sshResize(sessionId, this.term.cols, this.term.rows).catch(() => {});
    const startup = pane.launchStartup;
    if (pane.kind === 'local' && !pane.admin && !reattached && startup) {
      this.fresh.arm(startup);
      this.typing.typeWhenReady(startup, { fresh: true });
    }
    const sid = sessionId;
    attachPaneOutput(sid, (chunk) => this.onOutput(sid, chunk));
    attachPaneClosed(sid, (reason) => void this.onClosed(sid, reason));
    this.ui.setState({ logging: this.store.getState().loggingSessions.includes(sid) });
    this.autoTakeOffer();
  }

  private async daemonCandidate(pane: Pane): Promise<string | null> {
    if (pane.admin) return null;
    if (pane.daemonSessionId) return pane.daemonSessionId;
    if (!pane.pinKey) return null;
    try {
      return (await backendApi.scrollbackSession(pane.id, pane.pinKey)) || null;
    } catch {
      return null;
    }
  }

  /** The daemon session the pane may take back, and the position to resume it from. */
  private async daemonResume(pane: Pane): Promise<DaemonResume> {
    const candidate = await this.daemonCandidate(pane);
    if (!candidate) return { candidate, since: null };
    if (this.daemonSession === candidate && this.streamPosition > 0)
      return { candidate, since: this.streamPosition };
    const since = await backendApi.scrollbackPosition(this.paneId, candidate).catch(() => null);
    return { candidate, since };
  }

  private async reattach(candidate: string, since: number | null): Promise<boolean> {
    try {
      const info = await backendApi.localReattach(candidate, since);
      this.streamPosition = info.from;
      if (info.lost) {
        this.term.write(divider(this.t('term.outputLost')));
        this.toast('term.outputLost', 7000, 'warn');
      }
      this.daemonSession = candidate;
      this.setPane({ daemonSessionId: candidate });
      return true;
    } catch {
      return false;
    }
  }

  private async connectLocal(pane: Pane, cols: number, rows: number): Promise<string> {
    const settings = this.settings();
    const shell = txt(settings.defaultShell);
    const entry = this.store.getState().servers.find((s) => s.id === pane.serverId);
    const own = envList(entry?.env);
    const env = [...shellIntegrationEnv(shell || this.store.getState().localShellName), ...own];
    const cwd = await this.existingFolder(launchFolderOf(pane));
    this.term.write(MODE_RESET);
    const id = await backendApi.localConnect(
      {
        cols,
        rows,
        startup: pane.admin ? (pane.launchStartup ?? null) : null,
        shell: shell || null,
        env,
        admin: pane.admin === true,
      },
      cwd,
    );
    this.streamPosition = 0;
    this.setPane({ localShell: shell });
    // Whether the daemon holds the session matters only later (to save the
    // pane's place in its stream, or to leave the shell running when the
    // window goes): the shell's first output is not held up by the answer.
    // A view removed before the answer still takes it: whether the page's
    // end may leave the shell running depends on it.
    this.daemonKnown = backendApi
      .sessionIsDaemon(id)
      .then((daemon) => {
        if (!daemon) return;
        this.daemonSession = id;
        if (!this.unmounted) this.setPane({ daemonSessionId: id });
      })
      .catch(() => {});
    return id;
  }

  /**
   * The pane's saved folder when it is still there. A shell cannot start in
   * a folder that was deleted or unmounted since, so the pane opens in the
   * home folder instead and says why. When the check itself fails the
   * folder is tried as it is.
   */
  private async existingFolder(folder: Exact | undefined): Promise<Exact | null> {
    if (!folder) return null;
    const early = this.earlyFolder;
    this.earlyFolder = null;
    const same = (a: Exact, b: Exact) => textOf(a) === textOf(b) && bytesOf(a) === bytesOf(b);
    if (await (early && same(early.folder, folder) ? early.exists : folderExists(folder))) return folder;
    this.term.write(grey(this.t('term.folderGone', { path: textOf(folder) })));
    return null;
  }

  private async connectSsh(
    pane: Pane,
    cols: number,
    rows: number,
    password?: string,
  ): Promise<string | null> {
    const server = this.server();
    if (!server) throw this.t('term.serverMissing');
    const servers = this.store.getState().servers;
    const known = password || pane.password;
    const needs = async (s: Server) =>
      s.auth === 'password' && !(await backendApi.hasSecret(s.id).catch(() => true));
    if (!known && (await needs(server))) {
      this.openAuth({ server, jump: false, retry: false });
      return null;
    }
    const seen = new Set<string>([server.id]);
    for (let jumpId = txt(server.jump); jumpId && !seen.has(jumpId);) {
      seen.add(jumpId);
      const jump = servers.find((s) => s.id === jumpId);
      if (!jump) break;
      if (await needs(jump)) {
        this.openAuth({ server: jump, jump: true, retry: false });
        return null;
      }
      jumpId = txt(jump.jump);
    }
    this.term.write(MODE_RESET);
    const settings = this.settings();
    return backendApi.sshConnect(
      {
      host: server.host,
      port: num(server.port, 22),
      user: txt(server.user),
      auth: txt(server.auth),
      serverId: server.id,
      password: known ?? null,
      keyPath: txt(server.keyRef) || null,
      term: txt(server.term) || null,
      cols,
      rows,
      startup: pane.launchStartup || txt(server.startup) || null,
      applyDralPreset: server.applyDralPreset === true,
      shellIntegration: settings.sshShellIntegration === true,
      jumpServerId: txt(server.jump) || null,
      forwards: Array.isArray(server.forwards) ? server.forwards : [],
      env: envList(server.env),
      },
      launchFolderOf(pane) ?? (txt(server.cwd) || null),
    );
  }

  private openAuth(prompt: AuthPrompt): void {
    this.stopRetry();
    this.setPane({ status: 'closed', agentState: undefined });
    this.ui.setState({ auth: prompt });
  }

  // ---- output and close ----------------------------------------------------

  private onOutput(sessionId: string, chunk: Uint8Array): void {
    if (!this.composition.hold(chunk)) this.writeChunk(sessionId, chunk);
  }

  private writeChunk(sessionId: string, chunk: Uint8Array): void {
    const n = chunk.length;
    this.backlog.written(n);
    this.term.write(chunk, () => {
      const floodEnded = this.backlog.parsed(n);
      if (floodEnded) this.pacer.release();
      if (this.liveSession !== sessionId) return;
      noteFirstOutputDrawn();
      this.streamPosition += n;
      countPaneAck(sessionId, n);
      tapOutput(this.paneId, chunk);
      this.agentScan.feed(chunk, this.backlog.flooding);
    });
    this.scrollbackDirty = true;
    // Only the start-up waits look at the text, and only while they wait.
    if (this.typing.waiting) this.typing.noteOutput(latin1(chunk));
    if (this.fresh.armed) this.fresh.onOutput(this.freshDecoder.decode(chunk, { stream: true }));
    if (!this.rootRefusalShown && this.rootRefusal.seen(chunk)) this.showRootRefusal();
  }

  private async onClosed(sessionId: string, reason: string): Promise<void> {
    if (this.liveSession !== sessionId || this.unmounted) return;
    const pane = this.pane();
    if (!pane) return;
    const store = this.store.getState();
    const end = paneEnd(reason, pane.kind, store.settings?.autoReconnect);
    if (end.kind === 'shellExited') {
      const now = Date.now();
      recentShellEnds.push(now);
      while (recentShellEnds.length && recentShellEnds[0] < now - 8000) recentShellEnds.shift();
      if (await backendApi.osShuttingDown().catch(() => false)) return store.freezeTabSaves();
      await new Promise((r) => setTimeout(r, 1500));
      if (await backendApi.osShuttingDown().catch(() => false)) return store.freezeTabSaves();
      if (this.unmounted) return;
      const together = recentShellEnds.filter((t) => Math.abs(t - now) <= 4000).length;
      if (together >= 2) this.setPane({ status: 'closed', agentState: undefined });
      else this.store.getState().closePane(this.tabId, this.paneId);
      return;
    }
    if (end.kind === 'close') {
      store.closePane(this.tabId, this.paneId);
      return;
    }
    if (end.shown) this.term.write(red(this.t('term.sessionLost', { err: end.shown })));
    if (end.reconnect) this.startRetry();
    else if (end.shown) this.setPane({ status: 'error', error: end.shown, agentState: undefined });
    else this.setPane({ status: 'closed', agentState: undefined });
  }

  private dropSession(): void {
    const sid = this.liveSession;
    if (!sid) return;
    this.liveSession = null;
    detachPane(sid);
    backendApi.sshDisconnect(sid).catch(() => {});
    backendApi.coordForget(sid).catch(() => {});
    forgetPromptTime(sid);
  }

  // ---- reconnect ---------------------------------------------------------------

  async reconnect(password?: string): Promise<void> {
    this.stopRetry();
    this.dropSession();
    this.setPane({ status: 'connecting' });
    this.term.write(grey(this.t('term.reconnecting')));
    try {
      await this.connect(password);
      this.focus();
    } catch (err) {
      await this.connectionError(errorText(err));
    }
  }

  startRetry(): void {
    if (this.retry.active) return;
    this.retry = { n: 0, active: true, timer: null };
    void this.retryAttempt();
  }

  stopRetry(): void {
    if (this.retry.timer) clearTimeout(this.retry.timer);
    this.retry = { n: this.retry.n, active: false, timer: null };
    this.ui.setState({ retryAttempt: null });
  }

  cancelRetry(): void {
    this.stopRetry();
    this.setPane({ status: 'closed', agentState: undefined });
  }

  private async retryAttempt(): Promise<void> {
    const loop = this.retry;
    loop.n++;
    this.ui.setState({ retryAttempt: loop.n });
    this.setPane({ status: 'connecting' });
    // A local pane's session is the daemon's: there is no server to wait for.
    const waitsFor = this.pane()?.kind === 'ssh' ? 'term.reconnectAttempt' : 'term.reconnectAttemptLocal';
    this.term.write(grey(this.t(waitsFor, { n: loop.n })));
    this.dropSession();
    try {
      await this.connect();
      if (!loop.active || this.unmounted) {
        if (this.liveSession) this.dropSession();
        if (!this.unmounted) this.setPane({ status: 'closed' });
        return;
      }
      this.stopRetry();
      this.focus();
    } catch (err) {
      const text = errorText(err);
      if (!loop.active) return;
      if (stopsReconnect(text) || loop.n >= RECONNECT_MAX_ATTEMPTS) {
        this.stopRetry();
        await this.connectionError(text);
        return;
      }
      loop.timer = setTimeout(() => void this.retryAttempt(), reconnectDelay(loop.n));
    }
  }

  private async connectionError(text: string): Promise<void> {
    if (this.unmounted) return;
    const error = readConnectError(text);
    if (error.kind === 'hostChanged') {
      this.setPane({ status: 'error', error: this.t('term.hostKeyChanged') });
      this.term.write(red(this.t('term.hostKeyChangedLine')));
      if (error.fingerprint) this.term.write(red(this.t('term.hostKeyOffered', { fp: error.fingerprint })));
      let ask = this.t('term.hostKeyChangedAsk', { host: error.host });
      if (error.fingerprint) ask += `\n\n${this.t('term.hostKeyOffered', { fp: error.fingerprint })}`;
      if (await askConfirm(ask)) {
        await backendApi.forgetHostKey(error.host, Number(error.port) || 22).catch(() => {});
        await this.reconnect();
      }
      return;
    }
    if (error.kind === 'hostUnknown') {
      this.setPane({ status: 'error', error: this.t('term.hostUnknown') });
      this.term.write(yellow(this.t('term.hostUnknownLine', { host: error.host })));
      if (await askConfirm(this.t('term.hostUnknownAsk', { fp: error.fingerprint }))) {
        await backendApi
          .trustHostKey(error.host, Number(error.port) || 22, error.fingerprint)
          .catch(() => {});
        await this.reconnect();
      }
      return;
    }
    this.setPane({ status: 'error', error: error.shown, agentState: undefined });
    this.term.write(red(this.t('term.connectFailed', { err: error.shown })));
    const pane = this.pane();
    if (error.passwordRefused && pane?.kind === 'ssh') {
      const jump = error.jumpServerId
        ? this.store.getState().servers.find((s) => s.id === error.jumpServerId)
        : undefined;
      const server = jump ?? this.server();
      if (server) this.ui.setState({ auth: { server, jump: !!jump, retry: true } });
    }
  }

  async submitPassword(secret: string, save: boolean): Promise<void> {
    const prompt = this.ui.getState().auth;
    if (!prompt || !secret) return;
    if (prompt.jump || save) await backendApi.setSecret(prompt.server.id, secret).catch(() => {});
    this.ui.setState({ auth: null });
    if (prompt.jump) {
      await this.reconnect();
    } else {
      this.setPane({ password: secret });
      await this.reconnect(secret);
    }
  }

  // ---- input -------------------------------------------------------------------

  private noteMouseMode(): void {
    this.ui.setState({ appMouse: this.term.modes.mouseTrackingMode !== 'none' });
  }

  private installInput(): void {
    this.term.onData((data) => this.sendTyped(data));
    this.term.onBinary((data) => {
      if (this.replayBlocked || this.rebuilding || !this.liveSession) return;
      const bytes = Uint8Array.from(data, (c) => c.charCodeAt(0) & 0xff);
      backendApi.sshSend(this.liveSession, bytesToBase64(bytes)).catch(() => {});
    });
    this.term.attachCustomKeyEventHandler((e) => this.onKey(e));
    this.term.onSelectionChange(() => this.onSelection());

    const textarea = this.term.textarea;
    const onPaste = (e: ClipboardEvent) => {
      // Every paste goes through our own road, so no paste keeps an ESC.
      e.preventDefault();
      e.stopImmediatePropagation();
      if (this.pane()?.readOnly) return;
      const image = this.imagePasteOn() ? pasteEventImage(e.clipboardData) : null;
      if (image) {
        void pasteEventFile(this.imagePaste(), image);
        return;
      }
      const text = e.clipboardData?.getData('text/plain') ?? '';
      if (text) this.term.paste(preparePaste(text, false));
    };
    const onCompositionStart = () => this.composition.composed();
    const onCompositionEnd = () => this.composition.ended();
    // WebKitGTK commits some input-method text (an emoji, for one) with a
    // compositionend that no compositionstart opened. The text has gone as
    // typed input already, and xterm.js would send it again from a stale
    // place in its text area, so such an end is kept from it (caught on the
    // way down, before any listener of the text area hears it).
    let opened = false;
    const onOpened = (e: Event) => {
      if (e.target === textarea) opened = true;
    };
    const onOrphanEnd = (e: Event) => {
      if (e.target !== textarea) return;
      if (!opened) e.stopPropagation();
      opened = false;
    };
    this.host.addEventListener('compositionstart', onOpened, true);
    this.host.addEventListener('compositionupdate', onOpened, true);
    this.host.addEventListener('compositionend', onOrphanEnd, true);
    textarea?.addEventListener('paste', onPaste, true);
    textarea?.addEventListener('compositionstart', onCompositionStart);
    textarea?.addEventListener('compositionupdate', onCompositionStart);
    textarea?.addEventListener('compositionend', onCompositionEnd);
    this.teardowns.push(() => {
      this.host.removeEventListener('compositionstart', onOpened, true);
      this.host.removeEventListener('compositionupdate', onOpened, true);
      this.host.removeEventListener('compositionend', onOrphanEnd, true);
      textarea?.removeEventListener('paste', onPaste, true);
      textarea?.removeEventListener('compositionstart', onCompositionStart);
      textarea?.removeEventListener('compositionupdate', onCompositionStart);
      textarea?.removeEventListener('compositionend', onCompositionEnd);
    });

    const onMouseDown = (e: MouseEvent) => {
      const pane = this.pane();
      const tab = this.store.getState().tabs.find((t) => t.id === this.tabId);
      if (
        pane &&
        tab &&
        (tab.activePaneId !== this.paneId || this.store.getState().activeTabId !== this.tabId)
      )
        this.store.getState().setActivePane(this.tabId, this.paneId);
      if (e.button === 2) {
        const sel = this.term.getSelection();
        if (sel) this.rememberedSelection = sel;
        e.stopPropagation();
      } else if (e.button === 0) {
        this.rememberedSelection = '';
        this.ui.setState({ menu: null });
      }
    };
    const onContextMenu = (e: MouseEvent) => void this.onContextMenu(e);
    const onWheel = () => {
      if (this.term.buffer.active.type !== 'alternate') return;
      this.ui.setState({ altScrollHint: true });
      this.later(() => this.ui.setState({ altScrollHint: false }), 900);
    };
    this.host.addEventListener('mousedown', onMouseDown, true);
    this.host.addEventListener('contextmenu', onContextMenu);
    this.host.addEventListener('wheel', onWheel, { passive: true });
    this.teardowns.push(() => {
      this.host.removeEventListener('mousedown', onMouseDown, true);
      this.host.removeEventListener('contextmenu', onContextMenu);
      this.host.removeEventListener('wheel', onWheel);
    });
  }

  private sendTyped(data: string): void {
    const pane = this.pane();
    if (!pane || pane.readOnly || this.replayBlocked) return;
    const isUser = data === '\u001b' || data.startsWith('\u001b[200~') || !data.startsWith('\u001b');
    if (this.rebuilding && !isUser) return;
    if (isUser && this.liveSession) {
      if (data.includes('\r')) notePromptTyped(this.liveSession);
      noteDraftInput(this.liveSession, data);
    }
    if (isUser) this.agent.onUserInput(Date.now());
    const b64 = textToBase64(data);
    const s = this.store.getState();
    const targets = s.broadcast ? s.broadcastTargets() : this.liveSession ? [this.liveSession] : [];
    for (const id of targets) backendApi.sshSend(id, b64).catch(() => {});
  }

  /** A quick-reply or stall button: its keys as they are, without an added Enter. */
  quickReply(keys: string): void {
    if (!this.liveSession || this.pane()?.readOnly) return;
    this.sendToSession(keys);
    this.agent.onQuickReply(Date.now());
  }

  /** Sends to this pane's session only (pastes and typed paths never broadcast). */
  sendToSession(text: string): void {
    if (!this.liveSession) return;
    backendApi.sshSend(this.liveSession, textToBase64(text)).catch(() => {});
  }

  private onKey(e: KeyboardEvent): boolean {
    if (e.type !== 'keydown' || e.isComposing || e.keyCode === 229) return true;
    const take = () => {
      e.preventDefault();
      e.stopPropagation();
      return false;
    };
    if (this.ui.getState().copyMode) {
      this.copyModeKey(e);
      return take();
    }
    const ctrl = e.ctrlKey || e.metaKey;
    const chord = chordOf(e);
    if (ctrl && e.shiftKey && !e.altKey) {
      if (e.code === 'KeyU' || chord === 'ctrl+shift+u') {
        this.enterCopyMode();
        return take();
      }
      if (e.key === 'ArrowUp' || e.key === 'ArrowDown') {
        this.osc.jumpToPrompt(e.key === 'ArrowUp' ? 'up' : 'down');
        return take();
      }
      if (e.key === 'Enter') {
        this.store.getState().toggleZoom(this.paneId);
        return take();
      }
      if (chord === 'ctrl+shift+o') {
        void this.copyLastOutput();
        return take();
      }
    }
    const n = tabNumberOf(e);
    if (n !== null) {
      this.store.getState().gotoTab(n);
      return take();
    }
    const action = resolveTerminalKey(e, keybindsOf(this.settings()), snippetCount);
    if (action) {
      runAction(action, this.store);
      return take();
    }
    if (chord === 'ctrl+shift+c') {
      void this.copySelection(1800);
      return take();
    }
    if (chord === 'ctrl+shift+v') {
      void this.pasteFromClipboard();
      return take();
    }
    if (chord === 'ctrl+f') {
      this.ui.setState((u) => ({ findOpen: true, findFocusNonce: u.findFocusNonce + 1 }));
      return take();
    }
    if (
      chord === 'ctrl+=' ||
      chord === 'ctrl++' ||
      chord === 'ctrl+shift++' ||
      chord === 'ctrl+-' ||
      chord === 'ctrl+0'
    ) {
      const size = num(this.settings().fontSize, 14);
      const next = chord === 'ctrl+0' ? 14 : Math.min(30, Math.max(8, size + (chord === 'ctrl+-' ? -1 : 1)));
      this.store.getState().updateSettings({ fontSize: next });
      return take();
    }
    return true;
  }

  private onSelection(): void {
    const sel = this.term.getSelection();
    if (!sel) {
      if (this.pendingFit) {
        this.pendingFit = false;
        this.fitNow();
      }
      return;
    }
    this.rememberedSelection = sel;
    const s = this.settings();
    if (s.copyOnSelect !== true && (s.rightClick ?? 'smart') !== 'smart') return;
    if (this.copyTimer) clearTimeout(this.copyTimer);
    this.copyTimer = setTimeout(() => {
      this.copyTimer = null;
      const now = this.term.getSelection();
      if (now) void copyText(now).then(() => this.toast('term.copied', 1200, 'success'));
    }, 250);
  }

  async copySelection(ms: number): Promise<void> {
    const text = this.term.getSelection() || this.rememberedSelection;
    if (!text) return;
    await copyText(text);
    this.toast('term.copied', ms, 'success');
  }

  private async onContextMenu(e: MouseEvent): Promise<void> {
    e.preventDefault();
    const selection = this.term.getSelection() || this.rememberedSelection;
    const mode = this.settings().rightClick ?? 'smart';
    if (e.shiftKey || (mode !== 'paste' && mode !== 'smart')) {
      this.ui.setState({ menu: { x: e.clientX, y: e.clientY, selection } });
      return;
    }
    this.focus();
    if (mode === 'paste') return this.pasteFromClipboard();
    if (selection) {
      await copyText(selection);
      this.term.clearSelection();
      this.rememberedSelection = '';
      this.toast('term.copied', 1200, 'success');
      return;
    }
    this.toast('term.pasted', 1200);
    await this.pasteFromClipboard();
  }

  /** Ctrl+Shift+V, the menu's Paste, right-click paste: to this pane only. */
  async pasteFromClipboard(): Promise<void> {
    const pane = this.pane();
    if (!pane || pane.readOnly || !this.liveSession) return;
    const text = await readClipboardText();
    if (this.imagePasteOn() && blankText(text) && (await pasteClipboardImage(this.imagePaste()))) return;
    if (!text) return;
    const bracketed = this.term.modes.bracketedPasteMode;
    if (this.settings().pasteWarnMultiline === true && !bracketed) {
      const lines = text.split(/\r\n|\r|\n/).filter((l) => l !== '').length;
      if (lines >= 2 && !(await askConfirm(this.t('term.pasteLines', { n: lines })))) return;
    }
    this.sendToSession(preparePaste(text, bracketed));
  }

  /** Pasted images are stored and typed while the setting is on (settings not yet loaded: off). */
  private imagePasteOn(): boolean {
    const settings = this.store.getState().settings;
    return settings !== null && settings.pasteUpload !== false && this.liveSession !== null;
  }

  /** The image paste of this pane: its server (or this PC), its typing and its notices. */
  private imagePaste(): ImagePaste {
    const ssh = this.pane()?.kind === 'ssh';
    return {
      // A pane of no saved server (quick connect) keeps its images on this PC.
      serverId: this.savedServerId() ?? null,
      uploadClipboardImage: (serverId) => backendApi.uploadClipboardImage(serverId),
      uploadImageBytes: (b64, ext, serverId) => backendApi.uploadImageBytes(b64, ext, serverId),
      webClipboardImage: readWebClipboardImage,
      typePath: (path) => void this.typePaths([path]),
      notice: (key, ms, params) => this.showNotice(this.t(key, params), ms),
      afterUpload: () => {
        this.showNotice(this.t(ssh ? 'paste.uploaded' : 'paste.savedLocal'), NOTICE_MS);
        if (firstUploadHintDue()) this.toast(ssh ? 'paste.firstRemote' : 'paste.firstLocal', 6000, 'info');
      },
    };
  }

  /** One notice in the pane; 0 keeps it until the next. */
  private showNotice(text: string, ms: number): void {
    if (this.noticeTimer) clearTimeout(this.noticeTimer);
    this.noticeTimer = null;
    this.ui.setState({ notice: text });
    if (ms > 0)
      this.noticeTimer = setTimeout(() => {
        this.noticeTimer = null;
        this.ui.setState({ notice: null });
      }, ms);
  }

  /** Types paths quoted for this pane's shell; a name with a control character is refused. */
  typePaths(paths: readonly string[]): boolean {
    const pane = this.pane();
    if (!pane || pane.readOnly || !this.liveSession) return false;
    const kind = quoteKindFor({
      ssh: pane.kind === 'ssh',
      windows: onWindows(),
      shell:
        txt(pane.localShell) || txt(this.settings().defaultShell) || this.store.getState().localShellName,
      startup: pane.launchStartup,
      cwd: pane.cwd,
    });
    const typed = typedPathList(paths, kind);
    if ('refused' in typed) {
      this.toast('term.unsafeName', 6000, 'warn', {
        name: typed.refused.replace(/[\u0000-\u001f\u007f-\u009f]/g, '?'),
      });
      return false;
    }
    this.sendToSession(preparePaste(typed.text, this.term.modes.bracketedPasteMode));
    return true;
  }

  async copyLastOutput(): Promise<void> {
    const text = await this.osc.lastCommandOutput();
    if (!text.trim()) {
      this.toast('term.noOutput', 2500, 'warn');
      return;
    }
    void copyText(text).then(() => this.toast('term.outputCopied', 1500, 'success'));
  }

  // ---- copy mode -----------------------------------------------------------------

  enterCopyMode(): void {
    this.copyCursor = copyModeStart(terminalView(this.term));
    this.ui.setState({ copyMode: true });
    this.store.getState().setCopyMode(this.paneId);
    this.showCopyCursor();
  }

  exitCopyMode(): void {
    this.copyCursor = null;
    this.term.clearSelection();
    this.ui.setState({ copyMode: false });
    if (this.store.getState().copyModePane === this.paneId) this.store.getState().setCopyMode(null);
  }

  private copyModeKey(e: KeyboardEvent): void {
    if (!this.copyCursor || ['Shift', 'Control', 'Alt', 'Meta'].includes(e.key)) return;
    const result = copyModeKey(e, this.copyCursor, terminalView(this.term));
    if (result.kind === 'exit') this.exitCopyMode();
    else if (result.kind === 'copy') {
      void this.copySelection(1800);
      this.exitCopyMode();
    } else if (result.kind === 'move') {
      this.copyCursor = result.cursor;
      this.showCopyCursor();
    }
  }

  private showCopyCursor(): void {
    if (!this.copyCursor) return;
    const range = copySelection(this.copyCursor, terminalView(this.term));
    this.term.select(range.col, range.row, range.length);
    const b = this.term.buffer.active;
    const row = this.copyCursor.row;
    if (row < b.viewportY) this.term.scrollToLine(row);
    else if (row >= b.viewportY + this.term.rows) this.term.scrollToLine(row - this.term.rows + 1);
  }

  // ---- screen text and scrollback ----------------------------------------------------

  readScreenLines(n: number): string[] {
    return lastLines(this.term.buffer.active, n);
  }

  private scheduleSaves(): void {
    const next = (ms: number) => {
      this.saveTimer = setTimeout(() => {
        void this.saveScrollback();
        next(SAVE_INTERVAL_MS);
      }, ms);
    };
    next(Math.random() * SAVE_INTERVAL_MS);
  }

  /**
   * Saves after any save on its way: a quit that found the pane clean while
   * a timer's save was still rebuilding its history would close the window
   * before that save was written.
   */
  saveScrollback(): Promise<void> {
    // With none on its way the save reads the pane now, as a closing pane
    // needs: what it reads is gone once the close has run.
    const save = this.saving ? this.saving.then(() => this.saveOnce()) : this.saveOnce();
    const held: Promise<void> = save
      .catch(() => {})
      .then(() => {
        if (this.saving === held) this.saving = null;
      });
    this.saving = held;
    return save;
  }

  private async saveOnce(): Promise<void> {
    const pane = this.pane();
    if (this.settings().persistScrollback === false || !this.liveSession || !this.scrollbackDirty || !pane)
      return;
    // A pane not shown that let go of lines it would save keeps its last
    // save while the daemon holds its session: the daemon gives back what
    // followed from that save's place in its output.
    if (this.daemonSession && this.term.holdsFewerThan(SERIALIZE_LINES)) return;
    this.scrollbackDirty = false;
    // Any other that let go of lines saves what its rebuild would give back:
    // the widget written its tail again, off the page.
    let text: string | null;
    const copy = new SerializeAddon();
    try {
      text = await this.term.whole(
        (term) => (term === this.term ? this.serializer : copy).serialize({ scrollback: SERIALIZE_LINES }),
        () => [copy],
        SERIALIZE_LINES,
      );
      // A tail inside a full-screen program's drawing: what the widget holds.
      text ??= this.serializer.serialize({ scrollback: SERIALIZE_LINES });
    } catch {
      return;
    }
    text = capScrollback(cutAtOpenAltScreen(text));
    if (!text.trim()) return;
    // The saved text names the daemon session it resumes from, once known.
    await this.daemonKnown;
    await backendApi
      .scrollbackSave(
        this.paneId,
        textToBase64(text),
        this.daemonSession,
        this.streamPosition,
        pane.pinKey ?? null,
      )
      .catch(() => {});
  }

  // ---- offers: resuming a conversation, re-running a start-up command ---------------

  /**
   * Whether an agent runs in the pane already: by the process table, a
   * live mark, or (for panes whose processes cannot be seen, when the
   * screen may be read) an agent's input area on the screen.
   */
  private agentAlreadyRunning(checkScreen = false): boolean {
    const pane = this.pane();
    if (!pane) return false;
    const onScreen = checkScreen && pane.kind !== 'local' && agentInputVisible(this.screenRows());
    const running = !!pane.agentProc || pane.agentLive === true || onScreen;
    if (!running) return false;
    this.agent.markLive(Date.now());
    if (this.pane()?.resumeOffer) this.setPane({ resumeOffer: undefined });
    return true;
  }

  /**
   * Claude refused to skip permissions as root: say why, and where the
   * start-up line is fixed. A local pane has no server settings: there the
   * way out is a line without the option or a program not run as root.
   */
  private showRootRefusal(): void {
    this.rootRefusalShown = true;
    const pane = this.pane();
    const server =
      pane?.kind === 'ssh' ? this.store.getState().servers.find((s) => s.id === pane.serverId) : undefined;
    this.store
      .getState()
      .showToast(
        this.t(pane?.kind === 'ssh' ? 'term.rootRefusal' : 'term.rootRefusalLocal'),
        15000,
        'warn',
        server
          ? { label: this.t('term.openServerSettings'), run: () => this.store.getState().openEditor(server) }
          : null,
      );
  }

  /** Types the resume line of the offered conversation (by click or automatically). */
  resumeOffer(byClick: boolean, auto = false): void {
    const pane = this.pane();
    const offer = pane?.resumeOffer;
    if (!pane || !offer || !this.liveSession || pane.readOnly) return;
    if (this.agentAlreadyRunning(byClick)) {
      if (byClick) this.toast('term.agentRunning', 4000);
      return;
    }
    const line = resumeCommand(offer);
    const typed = inPaneFolder(pane.kind, offer.cwd, line);
    this.osc.resumedFrom = offer;
    this.typing.typeWhenReady(typed, { settle: auto, abort: () => this.agentAlreadyRunning() });
    this.setPane({ resumeOffer: undefined });
    if (byClick || !auto) this.focus();
    this.later(() => {
      const now = this.pane();
      if (
        now &&
        !now.resumeOffer &&
        !now.agentProc &&
        !now.agentState &&
        now.agentSession?.sessionId !== offer.sessionId
      )
        this.setPane({ resumeOffer: offer });
    }, 30000);
  }

  /** Types the offered start-up command. */
  takeStartupOffer(): void {
    const pane = this.pane();
    const offer = pane?.startupOffer;
    if (!pane || !offer || !this.liveSession) return;
    const line = inPaneFolder(pane.kind, offer.cwd, offer.cmd);
    this.fresh.arm(line);
    this.typing.typeWhenReady(line, { abort: () => this.agentAlreadyRunning() });
    this.setPane({ startupOffer: undefined });
    this.focus();
  }

  /**
   * A pane marked for automatic taking runs its offer once connected: a
   * restored pane at its first connect, and a connected one as soon as the
   * mark is set (the resume card's "Resume").
   */
  private autoTakeOffer(): void {
    const pane = this.pane();
    if (!pane?.autoResume || this.autoTakeArmed) return;
    this.autoTakeArmed = true;
    const wait = Math.max(pane.kind === 'ssh' ? 800 : 3500, (pane.autoResumeAt ?? 0) - Date.now());
    this.later(() => {
      this.autoTakeArmed = false;
      const now = this.pane();
      if (!now?.autoResume) return;
      this.setPane({ autoResume: undefined, autoResumeAt: undefined });
      if (now.resumeOffer) this.resumeOffer(false, true);
      else if (now.startupOffer && !now.autoResumeAt && !now.agentProc && now.agentLive !== true)
        this.takeStartupOffer();
    }, wait);
  }

  /** The saved server's start-up command ("" when none). */
  serverStartup(): string {
    return txt(this.server()?.startup);
  }

  /** Types a line and Enter at once (the missing-tool pills). */
  typeNow(line: string): void {
    if (!this.liveSession || this.pane()?.readOnly) return;
    this.sendToSession(`${line}\r`);
    this.focus();
  }

  /** Opens the snippet card with the selection, or with the clipboard's text when nothing is selected. */
  async saveAsSnippet(selection: string): Promise<void> {
    const text = snippetText(selection || (await readClipboardText()));
    if (!text) {
      this.toast('menu.saveSnippetEmpty', 3000, 'info');
      return;
    }
    this.ui.setState({ snippet: { text, agentLive: this.pane()?.agentLive === true } });
  }

  // ---- menu actions ----------------------------------------------------------------

  async toggleLogging(): Promise<void> {
    const sid = this.liveSession;
    if (!sid) return;
    const title = this.pane()?.title || 'session';
    try {
      const path = await backendApi.sessionLogToggle(sid, title);
      this.store.getState().setSessionLogging(sid, path !== null);
      if (path !== null) this.store.getState().showToast(this.t('menu.logStarted'), 5000, 'success');
      else this.store.getState().showToast(this.t('menu.logStopped'), 3000);
    } catch (err) {
      this.store.getState().showToast(errorText(err), 5000, 'warn');
    }
  }

  clearScreen(): void {
    this.term.clear();
    this.text.stale();
  }

  clearScrollback(): void {
    this.term.reset();
    this.text.stale();
  }

  /**
   * Gives the terminal the keyboard, unless the pane's password card is up:
   * keys typed there must never land in the shell behind it.
   */
  focus(): void {
    if (this.ui.getState().auth) return;
    this.term.focus();
  }

  // ---- removal -------------------------------------------------------------------

  /** Removes the view: saves, lets the session go and frees the widget. */
  dispose(pageUnloading = false): void {
    if (this.unmounted) return;
    void this.saveScrollback();
    this.unmounted = true;
    if (this.saveTimer) clearTimeout(this.saveTimer);
    if (this.sizeTimer) clearTimeout(this.sizeTimer);
    if (this.copyTimer) clearTimeout(this.copyTimer);
    if (this.noticeTimer) clearTimeout(this.noticeTimer);
    this.composition.dispose();
    if (this.retry.timer) clearTimeout(this.retry.timer);
    for (const timer of this.timers) clearTimeout(timer);
    this.timers.clear();
    for (const teardown of this.teardowns.splice(0)) teardown();
    const sid = this.liveSession;
    if (sid) {
      this.liveSession = null;
      detachPane(sid);
      // A daemon-hosted session outlives the page; the backend detaches it.
      // Only the page's end asks, so only then is the answer waited for.
      const disconnect = () => {
        if (!(pageUnloading && sid === this.daemonSession)) backendApi.sshDisconnect(sid).catch(() => {});
      };
      if (pageUnloading) void this.daemonKnown.then(disconnect);
      else disconnect();
    }
    this.typing.dispose();
    this.osc.dispose();
    this.agentScan.dispose();
    this.pacer.dispose();
    this.renderer.dispose();
    this.term.dispose();
  }

  get isOnScreen(): boolean {
    return this.onScreen;
  }
}

let oldHooksShown = false;
function showOldHooksOnce(show: () => void): void {
  if (oldHooksShown) return;
  oldHooksShown = true;
  show();
}

/** Bytes as one character each; enough for looking for ASCII escape sequences. */
function latin1(bytes: Uint8Array): string {
  let out = '';
  for (let i = 0; i < bytes.length; i += 8192)
    out += String.fromCharCode.apply(null, bytes.subarray(i, i + 8192) as unknown as number[]);
  return out;
}

function errorText(err: unknown): string {
  if (typeof err === 'string') return err;
  if (err instanceof Error) return err.message;
  return String(err);
}

/** Whether a folder is there; a check that fails counts as there (the shell is tried in it). */
function folderExists(folder: Exact): Promise<boolean> {
  return backendApi.pathsExist([folder]).then(
    ([exists]) => exists !== false,
    () => true,
  );
}

/** Whether the keyboard is in an editable field outside every terminal. */
export function typingElsewhere(doc: Document = document): boolean {
  const el = doc.activeElement as HTMLElement | null;
  if (!el || el === doc.body || el.closest('.xterm')) return false;
  return (
    el.tagName === 'INPUT' ||
    el.tagName === 'TEXTAREA' ||
    el.tagName === 'SELECT' ||
    el.isContentEditable === true
  );
}

/** The widget's options with what else decides its drawing, as one comparable text. */
function lookOf(options: ITerminalOptions, settings: MainStore['settings'], themeId: string): string {
  return JSON.stringify([options, settings?.ligatures === true, themeId]);
}

let firstOutputNoted = false;

/**
 * Tells the start-up benchmark when a pane's first output has been drawn:
 * xterm draws parsed output on the next animation frame, and the frame after
 * that one follows its paint. With the tab strip drawn beside it, that frame
 * is the first a person can use.
 */
function noteFirstOutputDrawn(): void {
  if (firstOutputNoted) return;
  firstOutputNoted = true;
  noteStartStage('first-output-parsed');
  requestAnimationFrame(() => requestAnimationFrame(() => noteStartStage('first-usable-frame')));
}
