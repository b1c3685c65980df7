// Per terminal view: is an agent running in the pane, and is it working,
// waiting for the user, stalled, done or idle. The agent's own hook signals
// win while they are fresh; otherwise the output classifier and the screen
// decide. The result goes into the pane record and drives attention,
// notifications, webhooks and the typing of queued prompts.

import type { AgentState, Pane } from '../../store/tab_types';
import { paneReadyForTyping } from '../coord/agent_ready';
import {
  agentIdleVisible,
  agentInputVisible,
  approvalCueVisible,
  choiceMenuVisible,
  shellPromptVisible,
} from './screen_tests';
import {
  DONE_QUIET_MS,
  HOOK_FRESH_MS,
  STALLED_MS,
  WORKING_WINDOW_MS,
  classifyChunk,
  invalidateText,
  lastQuestionLine,
  rollWindows,
  stripAnsi,
} from './transcript';

export const TICK_MS = 1_500;
/** Screen probes after the pane kind is known, then every 4 s (local) or 10 s (SSH). */
export const PROBE_DELAYS_MS = [1_500, 3_000, 5_000] as const;
export const PROBE_EVERY_LOCAL_MS = 4_000;
export const PROBE_EVERY_SSH_MS = 10_000;

const LIVE_MARK_EVERY_LOCAL_MS = 3_000;
const LIVE_MARK_EVERY_SSH_MS = 30_000;
const PROC_SETTLED_MS = 5_000;
const LIVE_LOCAL_MS = 20_000;
const LIVE_SSH_MS = 600_000;
const SSH_PROBE_SKIP_MS = 300_000;

export type HookState = 'working' | 'waiting' | 'done';

/** The hook signals of the view, as the escape-sequence handlers keep them. */
export interface HookSignals {
  hookState: HookState | undefined;
  hookAt: number;
}

export interface AgentSettings {
  agentDetect?: boolean;
  notifyEnabled?: boolean;
  notifyAgentsOnly?: boolean;
  webhookUrl?: string;
  webhookDelayMin?: number;
  webhookRepeatMin?: number;
}

export type AlertKind = 'waiting' | 'stalled' | 'done';

/** What one view's state machine needs of its surroundings. */
export interface AgentViewDeps {
  paneId: string;
  pane(): Pane | undefined;
  setPane(patch: Partial<Pane>): void;
  /** The last screen rows, as many as the terminal has. */
  screenRows(): string[];
  hook: HookSignals;
  settings(): AgentSettings;
  promptAt(sessionId: string): number;
  forgetPrompt(sessionId: string): void;
  coordForget(sessionId: string): void;
  isTyping(sessionId: string): boolean;
  /** Hands a parked text over; false when the pane could not take it now (it stays parked). */
  typePrompt(sessionId: string, text: string): unknown;
  windowFocused(): boolean;
  tabActive(): boolean;
  tabTitle(): string;
  /** The localised alert title: "Waiting for input", "Stalled (2min+ silent)", "Task complete". */
  alertText(kind: AlertKind): string;
  notify(title: string, body: string, tag: string): void;
  queueWebhook(url: string, text: string): void;
}

/** Whether the pane runs an agent now, by the process table or a recent live mark. */
export function isAgentLive(pane: Pane, now: number): boolean {
  const liveAt = typeof pane.agentLiveAt === 'number' ? pane.agentLiveAt : 0;
  if (pane.kind === 'ssh') return liveAt > 0 && now - liveAt < LIVE_SSH_MS;
  const procAt = typeof pane.agentProcAt === 'number' ? pane.agentProcAt : undefined;
  if (pane.agentProc && procAt !== undefined && now - procAt >= PROC_SETTLED_MS) return true;
  return liveAt > 0 && now - liveAt < LIVE_LOCAL_MS;
}

/** Whether a prompt may be typed into the pane now. */
export function readyForPrompt(pane: Pane, state: AgentState, now: number): boolean {
  if (!isAgentLive(pane, now)) return false;
  if (state === 'idle' || state === 'done') return true;
  if (state !== 'working') return false;
  // Claude and Codex queue a prompt typed while they work.
  return (
    pane.kind !== 'local' || !pane.agentProc || pane.agentProc === 'claude' || pane.agentProc === 'codex'
  );
}

export class AgentStateMachine {
  rawWindow = '';
  squeezedWindow = '';
  lastWorkingAt = 0;
  lastWorkingCueAt = 0;
  waitingFlag = false;
  sawAgentHere = false;
  sawTuiHere = false;
  viewState: AgentState = 'idle';
  agentReason = '';
  liveMarkAt = 0;
  needSince = 0;
  lastWebhookAt = 0;
  coordSession: string | undefined;
  /** The hook said working since the last decision. */
  workedSinceTick = false;

  private decoder = new TextDecoder('utf-8');
  private tickTimer: ReturnType<typeof setInterval> | null = null;
  private probeTimers: Array<ReturnType<typeof setTimeout>> = [];
  private probeInterval: ReturnType<typeof setInterval> | null = null;

  constructor(private readonly deps: AgentViewDeps) {}

  /** Starts (or restarts, when the pane's status changed) the 1.5 s tick and the screen probes. */
  start(): void {
    this.stop();
    this.tickTimer = setInterval(() => this.tick(Date.now()), TICK_MS);
    const every = this.deps.pane()?.kind === 'ssh' ? PROBE_EVERY_SSH_MS : PROBE_EVERY_LOCAL_MS;
    for (const delay of PROBE_DELAYS_MS)
      this.probeTimers.push(setTimeout(() => this.probeScreen(Date.now()), delay));
    const last = PROBE_DELAYS_MS[PROBE_DELAYS_MS.length - 1];
    this.probeTimers.push(
      setTimeout(() => {
        this.probeInterval = setInterval(() => this.probeScreen(Date.now()), every);
      }, last),
    );
  }

  stop(): void {
    if (this.tickTimer) clearInterval(this.tickTimer);
    if (this.probeInterval) clearInterval(this.probeInterval);
    this.tickTimer = null;
    this.probeInterval = null;
    for (const t of this.probeTimers.splice(0)) clearTimeout(t);
  }

  /** One output chunk of the pane, as the terminal received it. */
  onOutput(bytes: Uint8Array, now: number): void {
    invalidateText(this.deps.paneId);
    if (this.deps.settings().agentDetect === false) return;
    const text = this.decoder.decode(bytes, { stream: true });
    [this.rawWindow, this.squeezedWindow] = rollWindows(this.rawWindow, this.squeezedWindow, stripAnsi(text));
    const verdict = classifyChunk(text, this.rawWindow, this.squeezedWindow);
    if (verdict.reason) this.agentReason = verdict.reason;
    if (verdict.live) this.markLive(now);
    if (verdict.strong) this.noteAgentSeen();
    if (verdict.spinner || verdict.strong) this.noteTuiSeen();
    if (verdict.working) {
      this.lastWorkingAt = now;
      this.lastWorkingCueAt = now;
      this.waitingFlag = false;
    }
    if (verdict.waiting && !this.hookFresh(now)) this.waitingFlag = true;
  }

  /** Output arrived that is read later (or not at all, in the middle of a flood). */
  onOutputUnread(): void {
    invalidateText(this.deps.paneId);
  }

  /** Keys, a paste or a lone ESC from the user. */
  onUserInput(now: number): void {
    this.waitingFlag = false;
    if (this.deps.hook.hookState === 'waiting') this.deps.hook.hookState = undefined;
    this.rawWindow = '';
    this.squeezedWindow = '';
    if (this.sawTuiHere) this.lastWorkingAt = now;
  }

  /** A quick-reply or stall button sent its keys. */
  onQuickReply(now: number): void {
    this.waitingFlag = false;
    this.rawWindow = '';
    this.squeezedWindow = '';
    this.lastWorkingAt = now;
    if (this.viewState === 'waiting' || this.viewState === 'stalled') {
      this.viewState = 'working';
      this.deps.setPane({ agentState: 'working' });
    }
  }

  /** A status from the agent's hook (after the handlers recorded its state and time). */
  onHookStatus(state: HookState, now: number): void {
    this.agentReason = `hook:${state}`;
    this.sawAgentHere = true;
    this.markLive(now);
    if (state === 'working') {
      this.lastWorkingAt = now;
      this.workedSinceTick = true;
    }
    if (state === 'working' || state === 'done') this.waitingFlag = false;
  }

  /** The agent shows itself: at most every 3 s (local) or 30 s (SSH). */
  markLive(now: number): void {
    const pane = this.deps.pane();
    if (!pane) return;
    const every = pane.kind === 'ssh' ? LIVE_MARK_EVERY_SSH_MS : LIVE_MARK_EVERY_LOCAL_MS;
    if (this.liveMarkAt > 0 && now - this.liveMarkAt < every) return;
    this.liveMarkAt = now;
    const patch: Partial<Pane> = { agentLiveAt: now };
    if (pane.kind === 'local') {
      this.sawAgentHere = true;
      if (!pane.sawAgent) patch.sawAgent = true;
    }
    if (pane.resumeOffer) {
      patch.resumeOffer = undefined;
      if (!pane.agentSession) patch.agentSession = pane.resumeOffer;
    }
    this.deps.setPane(patch);
  }

  /** The shell's prompt or folder report: a live-marked agent has exited. */
  clearLive(): void {
    if (this.liveMarkAt === 0) return;
    this.liveMarkAt = 0;
    this.deps.setPane({ agentLiveAt: undefined });
  }

  /** One look at the screen for an agent's input area or a shell prompt. */
  probeScreen(now: number): void {
    const pane = this.deps.pane();
    if (!pane) return;
    if (pane.kind === 'local' && pane.agentProc) return;
    const liveAt = typeof pane.agentLiveAt === 'number' ? pane.agentLiveAt : 0;
    if (pane.kind === 'ssh' && liveAt > 0 && now - liveAt < SSH_PROBE_SKIP_MS) return;
    const rows = this.deps.screenRows();
    if (agentInputVisible(rows)) this.markLive(now);
    else if (pane.kind === 'local' && this.liveMarkAt > 0 && shellPromptVisible(rows)) this.clearLive();
  }

  debugState() {
    return { buf: this.rawWindow, state: this.viewState, reason: this.agentReason };
  }

  /** The state decision, every 1.5 s while the view exists. */
  tick(now: number): void {
    const d = this.deps;
    const worked = this.workedSinceTick;
    this.workedSinceTick = false;
    const pane = d.pane();
    if (!pane) return;
    if (pane.status !== 'connected') {
      if (this.coordSession) this.forgetCoordSession();
      return;
    }
    const session = pane.sessionId;
    if (session !== this.coordSession) {
      if (this.coordSession) this.forgetCoordSession();
      this.coordSession = session;
    }
    const live = isAgentLive(pane, now);
    if (pane.agentLive !== live) d.setPane({ agentLive: live });

    const settings = d.settings();
    if (settings.agentDetect === false) {
      this.needSince = 0;
      this.lastWebhookAt = 0;
      if (this.viewState !== 'idle') {
        this.viewState = 'idle';
        d.setPane({ agentState: undefined });
      }
      return;
    }

    let rows: string[] | undefined;
    const screen = () => (rows ??= d.screenRows());
    const result = this.decide(now, session, screen);
    // A task the agent started and finished between two decisions still
    // passes through working, so the queue and the notices see it end
    // rather than a done that never changed.
    if (worked && result === 'done' && this.viewState !== 'working') {
      this.viewState = 'working';
      d.setPane({ agentState: 'working' });
    }
    this.webhookEpisode(result, pane, settings, now);
    // An SSH pane counts as live for minutes after its agent's last sign: a
    // briefing typed after the agent quit would run in the server's shell.
    const briefable = () =>
      pane.kind !== 'ssh' || (agentInputVisible(screen()) && !shellPromptVisible(screen()));
    if (
      pane.coordBrief &&
      session &&
      readyForPrompt(pane, result, now) &&
      briefable() &&
      !d.isTyping(session)
    ) {
      if (d.typePrompt(session, String(pane.coordBrief)) !== false) d.setPane({ coordBrief: undefined });
    }
    if (result === this.viewState) return;
    const previous = this.viewState;
    this.viewState = result;
    const line = result === 'waiting' || result === 'stalled' ? lastQuestionLine(screen().join('\n')) : '';
    d.setPane({ agentState: result, agentLastLine: line || undefined });
    if (
      result === 'done' &&
      pane.queuedPrompt &&
      session &&
      isAgentLive(pane, now) &&
      paneReadyForTyping(pane, screen)
    ) {
      if (d.typePrompt(session, String(pane.queuedPrompt)) !== false) d.setPane({ queuedPrompt: undefined });
    }
    this.alert(result, previous, line, pane, settings);
  }

  private decide(now: number, session: string | undefined, screen: () => string[]): AgentState {
    const hook = this.deps.hook;
    const fresh = this.hookFresh(now);
    const seen = this.sawAgentHere;
    const promptAt = session ? this.deps.promptAt(session) : 0;
    let result: AgentState;
    if (fresh && hook.hookState) {
      if (hook.hookState === 'working')
        result = now - Math.max(this.lastWorkingAt, hook.hookAt) > STALLED_MS ? 'stalled' : 'working';
      else result = hook.hookState;
    } else if (this.waitingFlag) {
      result = 'waiting';
    } else if (now - this.lastWorkingAt < WORKING_WINDOW_MS) {
      result = 'working';
    } else if (this.sawTuiHere && promptAt > 0 && this.lastWorkingCueAt >= promptAt) {
      // The agent worked after the last prompt, and has gone quiet.
      result = now - this.lastWorkingAt >= DONE_QUIET_MS ? 'done' : 'working';
    } else if (seen && this.lastWorkingAt > 0 && now - this.lastWorkingAt > STALLED_MS) {
      result = 'stalled';
    } else {
      result = 'idle';
    }
    if (result !== 'waiting' && (seen || fresh) && choiceMenuVisible(screen())) result = 'waiting';
    if (result === 'waiting' && agentInputVisible(screen()) && !approvalCueVisible(screen())) {
      // The agent's idle input box, with no question on screen: it finished.
      this.waitingFlag = false;
      if (hook.hookState === 'waiting') hook.hookState = 'done';
      result = 'done';
    }
    if (result === 'stalled' && agentIdleVisible(screen())) result = 'idle';
    return result;
  }

  private notificationsApply(pane: Pane, settings: AgentSettings): boolean {
    return (
      settings.notifyEnabled !== false &&
      (settings.notifyAgentsOnly === false || this.sawAgentHere || pane.sawAgent === true) &&
      !pane.muteNotify
    );
  }

  /** Reminders while a pane needs the user and the window has no focus. */
  private webhookEpisode(result: AgentState, pane: Pane, settings: AgentSettings, now: number): void {
    if (result !== 'waiting' && result !== 'stalled') {
      this.needSince = 0;
      this.lastWebhookAt = 0;
      return;
    }
    if (this.needSince === 0) this.needSince = now;
    const url = (settings.webhookUrl ?? '').trim();
    if (!url || !this.notificationsApply(pane, settings) || this.deps.windowFocused()) return;
    const delay = (settings.webhookDelayMin ?? 0) * 60_000;
    const repeat = (settings.webhookRepeatMin ?? 0) * 60_000;
    const due =
      this.lastWebhookAt === 0
        ? now - this.needSince >= delay
        : repeat > 0 && now - this.lastWebhookAt >= repeat;
    if (!due) return;
    this.lastWebhookAt = now;
    this.deps.queueWebhook(url, `[Corvella] ${this.deps.tabTitle()} — ${this.deps.alertText(result)}`);
  }

  private alert(
    result: AgentState,
    previous: AgentState,
    line: string,
    pane: Pane,
    settings: AgentSettings,
  ): void {
    const d = this.deps;
    if (!this.notificationsApply(pane, settings)) return;
    if (d.windowFocused() && d.tabActive()) return;
    const title = d.tabTitle();
    const body = line ? `${title} — ${line}` : title;
    if (result === 'waiting' && previous !== 'waiting')
      d.notify(d.alertText('waiting'), body, `wait-${d.paneId}`);
    else if (result === 'stalled') d.notify(d.alertText('stalled'), body, `stall-${d.paneId}`);
    else if (result === 'done' && previous === 'working') {
      d.notify(d.alertText('done'), title, `done-${d.paneId}`);
      const url = (settings.webhookUrl ?? '').trim();
      if (url) d.queueWebhook(url, `[Corvella] ${title} — ${d.alertText('done')}`);
    }
  }

  private hookFresh(now: number): boolean {
    return this.deps.hook.hookAt > 0 && now - this.deps.hook.hookAt < HOOK_FRESH_MS;
  }

  private noteAgentSeen(): void {
    this.sawAgentHere = true;
    if (!this.deps.pane()?.sawAgent) this.deps.setPane({ sawAgent: true });
  }

  private noteTuiSeen(): void {
    this.sawTuiHere = true;
    if (!this.deps.pane()?.sawTui) this.deps.setPane({ sawTui: true });
  }

  private forgetCoordSession(): void {
    const old = this.coordSession as string;
    this.coordSession = undefined;
    this.deps.coordForget(old);
    this.deps.forgetPrompt(old);
  }
}
