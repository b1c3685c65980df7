// Claude Code reachable from the phone: while the setting is on, its
// remote-control key is kept on in the settings file of this PC and of
// every server with a connected pane, and switched off again where it was
// switched on; `/remote-control` typed into resting Claude panes on
// request; and the remote-control status a pane's screen shows.

import { useEffect } from 'react';
import type { Server } from '../../api/records';
import { translate } from '../../i18n/translate';
import { backendApi } from '../../ipc/backend_api';
import { typeOrThrow } from '../coord/pane_typing';
import { createStore } from '../../store/create_store';
import { readText, writeText } from '../../ipc/local_storage';
import { useStore } from '../../store/main_access';
import { panesOf, type Pane, type Tab } from '../../store/tab_types';
import { isAgentLive } from '../agents/agent_state';
import { paneScreenLines } from '../alerts/approvals';
import { countFeature } from '../stats/count_feature';
import { activePaneOf, tabDisplayTitle } from '../tabs/tab_look';
import { isTyping } from '../terminal/transport';

export const STORED_KEY = 'corvella.phoneRemote.on';
export const SYNC_MS = 15_000;
export const MARK_MS = 5_000;
const TITLE_MAX = 60;

export type RcStatus = 'active' | 'connecting' | 'failed' | 'none';

/** The remote-control status a screen's text shows; the first rule that matches wins. */
export function remoteControlStatusOf(text: string): RcStatus {
  if (/\/rc active|\/remote-control is active|· \/rc\s*$/m.test(text)) return 'active';
  if (/\/rc (connecting|reconnecting)/.test(text)) return 'connecting';
  if (/\/rc failed|Remote Control failed/i.test(text)) return 'failed';
  return 'none';
}

/** The targets switched on and not switched off since, as stored; anything unreadable is none. */
export function readStoredTargets(raw: string | null): string[] {
  try {
    const value: unknown = JSON.parse(raw ?? '');
    return Array.isArray(value) ? value.filter((x): x is string => typeof x === 'string') : [];
  } catch {
    return [];
  }
}

export function isClaudePane(pane: Pane): boolean {
  if (pane.kind === 'local') return pane.agentProc === 'claude';
  const ref = pane.agentSession;
  return !!ref && ref.via === 'hook' && (!ref.agent || ref.agent === 'claude');
}

/** Every server with a connected SSH pane, once each, in order of first appearance. */
export function connectedServerIds(tabs: readonly Tab[]): string[] {
  const out: string[] = [];
  for (const tab of tabs)
    for (const pane of panesOf(tab.layout))
      if (pane.kind === 'ssh' && pane.serverId && pane.status === 'connected' && !out.includes(pane.serverId))
        out.push(pane.serverId);
  return out;
}

/**
 * A tab title as typed after /remote-control: it may come from a server's
 * terminal title, and if the agent has just left, the shell reads it; so
 * anything but letters, digits, blanks and a few marks becomes a blank.
 */
export function typedTitle(title: string): string {
  return title.replace(/[^\p{L}\p{N} _.:·-]/gu, ' ').slice(0, TITLE_MAX);
}

export interface PhoneDeps {
  setRc(target: string, on: boolean): Promise<unknown>;
  send(sessionId: string, text: string): Promise<unknown>;
  warn(text: string): void;
  tabs(): readonly Tab[];
  servers(): readonly Server[];
  setting(): boolean;
  locale(): string;
  screen(pane: Pane, lines: number): string[];
  typing(sessionId: string): boolean;
  live(pane: Pane): boolean;
  titleOf(tab: Tab): string;
  wait(ms: number): Promise<void>;
  readStored(): string | null;
  writeStored(text: string): void;
}

export class PhoneRemote {
  readonly requested = new Map<string, boolean>();
  readonly failureShown = new Set<string>();
  readonly typed = new Set<string>();
  constructor(private readonly deps: PhoneDeps) {}

  private stored(): string[] {
    return readStoredTargets(this.deps.readStored());
  }

  private store(target: string, on: boolean): void {
    const list = this.stored().filter((x) => x !== target);
    if (on) list.push(target);
    this.deps.writeStored(JSON.stringify(list));
  }

  async apply(target: string, on: boolean): Promise<void> {
    if (this.requested.get(target) === on) return;
    this.requested.set(target, on);
    try {
      await this.deps.setRc(target, on);
      this.failureShown.delete(target);
      this.store(target, on);
    } catch (e) {
      this.requested.delete(target);
      if (this.failureShown.has(target)) return;
      this.failureShown.add(target);
      const locale = this.deps.locale();
      const name =
        target === 'local'
          ? translate(locale, 'phone.thisPc')
          : this.deps.servers().find((s) => s.id === target)?.name || target;
      const why = e instanceof Error ? e.message : String(e);
      this.deps.warn(`📱 ${translate(locale, 'phone.failed', { name, why })}`);
    }
  }

  /** The switch turned: every target at once. */
  async toggle(on: boolean): Promise<void> {
    countFeature('phone_remote_toggle');
    const targets = new Set(['local', ...connectedServerIds(this.deps.tabs()), ...this.requested.keys()]);
    await Promise.all([...targets].map((t) => this.apply(t, on)));
  }

  /** One turn of the synchronisation loop. */
  tick(): Promise<unknown> {
    const jobs: Array<Promise<void>> = [];
    const servers = connectedServerIds(this.deps.tabs());
    if (this.deps.setting()) {
      jobs.push(this.apply('local', true));
      for (const id of servers) jobs.push(this.apply(id, true));
    } else {
      for (const [target, on] of [...this.requested]) if (on) jobs.push(this.apply(target, false));
      const stored = this.stored();
      if (stored.includes('local')) jobs.push(this.apply('local', false));
      for (const id of servers) if (stored.includes(id)) jobs.push(this.apply(id, false));
    }
    return Promise.all(jobs);
  }

  status(pane: Pane): RcStatus {
    if (!pane.sessionId) return 'none';
    const lines = this.deps.screen(pane, 60);
    return lines.length ? remoteControlStatusOf(lines.join('\n')) : 'none';
  }

  /** Types /remote-control into every resting Claude pane not given it yet; answers how many. */
  sendToOpenTabs(): number {
    let n = 0;
    for (const tab of this.deps.tabs()) {
      for (const pane of panesOf(tab.layout)) {
        const id = pane.sessionId;
        if (pane.status !== 'connected' || !id || !isClaudePane(pane)) continue;
        if (this.deps.typing(id) || pane.agentState === 'working') continue;
        const state = pane.agentState ?? 'idle';
        if (!this.deps.live(pane) || (state !== 'idle' && state !== 'done')) continue;
        if (this.typed.has(id) || this.status(pane) !== 'none') continue;
        const title = typedTitle(
          this.deps.titleOf(tab) || (activePaneOf(tab).kind === 'ssh' ? 'SSH' : 'Local'),
        );
        this.typed.add(id);
        void this.deps.send(id, `/remote-control ${title}`).catch(() => {});
        void this.deps
          .wait(120)
          .then(() => this.deps.send(id, '\r'))
          .catch(() => {});
        void this.dismissDisconnectPrompt(pane);
        n++;
      }
    }
    return n;
  }

  async dismissDisconnectPrompt(pane: Pane): Promise<void> {
    for (let i = 0; i < 6; i++) {
      await this.deps.wait(500);
      const text = this.deps.screen(pane, 20).join('\n');
      if (text.includes('Disconnect this session') && /esc to continue/i.test(text)) {
        await this.deps.send(pane.sessionId!, '\u001b').catch(() => {});
        return;
      }
    }
  }

  /** The tabs with a connected pane whose screen shows remote control active. */
  markedTabs(): Set<string> {
    const out = new Set<string>();
    if (!this.deps.setting()) return out;
    for (const tab of this.deps.tabs())
      if (panesOf(tab.layout).some((p) => p.status === 'connected' && this.status(p) === 'active'))
        out.add(tab.id);
    return out;
  }
}

const storeDeps: PhoneDeps = {
  setRc: (target, on) =>
    target === 'local' ? backendApi.claudeRcLocal(on) : backendApi.claudeRcRemote(target, on),
  send: (sessionId, text) => typeOrThrow({ road: 'remote-control', sessionId, text, submit: false }),
  warn: (text) => useStore.getState().showToast(text, 8000, 'warn'),
  tabs: () => useStore.getState().tabs,
  servers: () => useStore.getState().servers,
  setting: () => useStore.getState().settings?.phoneRemote === true,
  locale: () => useStore.getState().locale,
  screen: (pane, lines) => paneScreenLines(pane, lines),
  typing: (sessionId) => isTyping(sessionId),
  live: (pane) => isAgentLive(pane, Date.now()),
  titleOf: (tab) => {
    const s = useStore.getState();
    return tabDisplayTitle(tab, s.servers, s.settings, '').trim();
  },
  wait: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
  readStored: () => readText(STORED_KEY),
  writeStored: (text) => writeText(STORED_KEY, text),
};

export const phoneRemote = new PhoneRemote(storeDeps);

export const togglePhoneRemote = (on: boolean) => phoneRemote.toggle(on);
export const sendRemoteControlToOpenTabs = () => phoneRemote.sendToOpenTabs();

let syncing = false;
/** Runs the synchronisation at once and every 15 seconds while the page lives; a second start does nothing. */
export function startPhoneRemoteSync(): void {
  if (syncing) return;
  syncing = true;
  void phoneRemote.tick();
  setInterval(() => void phoneRemote.tick(), SYNC_MS);
}

/** The tabs the bar marks as reachable from the phone. */
export const usePhoneMarks = createStore<{ tabs: ReadonlySet<string> }>({ tabs: new Set() });

/** While the setting is on, the bar's marks are computed at once and every 5 seconds. */
export function usePhoneMarkTimer(): void {
  const on = useStore((s) => s.settings?.phoneRemote === true);
  useEffect(() => {
    const look = () => usePhoneMarks.setState({ tabs: phoneRemote.markedTabs() });
    look();
    if (!on) return;
    const timer = setInterval(look, MARK_MS);
    return () => clearInterval(timer);
  }, [on]);
}
