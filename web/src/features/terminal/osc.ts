// Operating-system commands that shells, agents and our own scripts print
// into a pane, turned into pane facts: the working folder (OSC 7), clipboard
// writes (OSC 52), prompt marks and command output (OSC 133), and the
// program's own markers and agent-hook status (OSC 9999), and remote-bridge
// requests (OSC 9998).

import type { IDisposable, IMarker, Terminal } from '@xterm/xterm';
import { base64ToBytes } from '../../ipc/base64';
import type { ConversationRef, Pane } from '../../store/tab_types';
import { isHomeFolder, lastComponent } from '../tabs/pane_rules';
import { flagsFromCommand, isValidSessionId } from './startup_lines';
import { readRows } from './buffer_reader';

const PERMISSION_MODES = new Set(['default', 'plan', 'acceptEdits', 'auto', 'dontAsk', 'bypassPermissions']);
const AGENTS = new Set(['claude', 'codex', 'gemini', 'opencode']);
const HOOK_STATES = new Set(['working', 'waiting', 'done']);
const MAX_MARKS = 600;
const KEEP_MARKS = 500;
const MAX_REGIONS = 100;
const KEEP_REGIONS = 80;
const AGENT_SESSION_STALE_MS = 60000;

/** The folder of an OSC 7 report; "bad" for a malformed escape; null when it holds none. */
export function parseOsc7(data: string): string | null | 'bad' {
  if (!data.startsWith('file://')) return null;
  const rest = data.slice('file://'.length);
  const slash = rest.indexOf('/');
  if (slash < 0) return null;
  let path: string;
  try {
    path = decodeURIComponent(rest.slice(slash));
  } catch {
    return 'bad';
  }
  if (/^\/[A-Za-z]:/.test(path)) path = path.slice(1);
  return path || null;
}

export interface HookMeta {
  version: number;
  mode?: string;
  agent?: string;
}

export function parseHookMeta(data: string): HookMeta | null {
  if (data.length > 128 || !data.startsWith('corvella-meta;')) return null;
  const [version, mode, agent] = data.slice('corvella-meta;'.length).split(';');
  if (!/^\d+$/.test(version ?? '') || Number(version) < 1) return null;
  const out: HookMeta = { version: Number(version) };
  const m = (mode ?? '').trim();
  if (PERMISSION_MODES.has(m)) out.mode = m;
  const a = (agent ?? '').trim();
  if (AGENTS.has(a)) out.agent = a;
  return out;
}

export interface AgentStatus {
  state: 'working' | 'waiting' | 'done';
  sessionId?: string;
  cwd?: string;
}

export function parseAgentStatus(data: string): AgentStatus | null {
  if (data.length > 1024 || !data.startsWith('corvella;')) return null;
  const [state, session, ...rest] = data.slice('corvella;'.length).split(';');
  const s = (state ?? '').trim();
  if (!HOOK_STATES.has(s)) return null;
  const out: AgentStatus = { state: s as AgentStatus['state'] };
  const id = (session ?? '').trim();
  if (isValidSessionId(id)) out.sessionId = id;
  const folder = rest.join(';').trim();
  if (folder && folder.length <= 512 && !/[\u0000-\u001f\u007f]/.test(folder))
    out.cwd = folder.replace(/\\\\/g, '\\');
  return out;
}

/** What the handlers need of their view. */
export interface OscContext {
  pane(): Pane | undefined;
  setPane(patch: Partial<Pane>): void;
  autoNameTab(name: string): void;
  copy(text: string): void;
  /** The start-up command of the pane's server, for SSH panes. */
  serverStartup(): string;
  /** Shows the outdated-hooks notice (once per page). */
  oldHooks(): void;
  /** Agent-state hooks: the agent is live; a prompt (or a local pane's folder report) ended it. */
  agentLive(reason: string): void;
  promptSeen(): void;
  /** Mouse reporting changed; the toolbar looks again. */
  mouseModeChanged(): void;
  /** Whether the hook's "waiting" turned out to be the agent's idle input box. */
  inputBoxVisible(): boolean;
  /** A remote-bridge request; false when the text is not one. */
  bridgeRequest(data: string): boolean;
}

export class OscState {
  promptMarks: IMarker[] = [];
  outputStart: IMarker | null = null;
  outputRegions: Array<{ start: IMarker; endLine: number }> = [];
  hookVersion = 0;
  hookAgent = 'claude';
  hookMode: string | undefined;
  hookState: 'working' | 'waiting' | 'done' | undefined;
  hookAt = 0;
  resumedFrom: ConversationRef | undefined;
  private statusSeen = false;
  /**
   * The widget is being written again what it was written before: the
   * marks come back with their lines, and nothing is done a second time.
   */
  private replaying = false;
  private waitTimer: ReturnType<typeof setTimeout> | null = null;
  private disposables: IDisposable[] = [];

  constructor(
    private readonly term: Terminal,
    private readonly ctx: OscContext,
  ) {}

  install(): void {
    const t = this.term;
    this.disposables.push(
      t.parser.registerOscHandler(7, (data) => (this.replaying ? this.replayMark() : this.onOsc7(data))),
      t.parser.registerOscHandler(52, (data) => this.replaying || this.onOsc52(data)),
      t.parser.registerOscHandler(133, (data) => this.onOsc133(data)),
      t.parser.registerOscHandler(9999, (data) => this.replaying || this.onOsc9999(data)),
      t.parser.registerOscHandler(9998, (data) => this.replaying || this.ctx.bridgeRequest(data)),
      t.parser.registerCsiHandler({ prefix: '?', final: 'h' }, (params) => this.onPrivateMode(params)),
      t.parser.registerCsiHandler({ prefix: '?', final: 'l' }, (params) => this.onPrivateMode(params)),
    );
  }

  /** The widget was reset to be written its text again: its marks go with the old lines. */
  beginReplay(): void {
    this.replaying = true;
    this.promptMarks = [];
    this.outputStart = null;
    this.outputRegions = [];
  }

  endReplay(): void {
    this.replaying = false;
  }

  dispose(): void {
    if (this.waitTimer) clearTimeout(this.waitTimer);
    for (const d of this.disposables.splice(0)) d.dispose();
  }

  private markPrompt(): void {
    const marker = this.term.registerMarker(0);
    if (!marker) return;
    const newest = this.promptMarks.at(-1);
    if (newest && !newest.isDisposed && newest.line === marker.line) {
      marker.dispose();
      return;
    }
    this.promptMarks.push(marker);
    if (this.promptMarks.length > MAX_MARKS)
      this.promptMarks = this.promptMarks.filter((m) => !m.isDisposed).slice(-KEEP_MARKS);
  }

  private onOsc7(data: string): boolean {
    const path = parseOsc7(data);
    if (path === 'bad' || path === null) return true;
    const pane = this.ctx.pane();
    if (path !== pane?.cwd) this.ctx.setPane({ cwd: path });
    // A remote folder report may come from the agent's own tools; only a
    // local one means the shell is back.
    if (pane?.kind === 'local') this.ctx.promptSeen();
    this.markPrompt();
    return true;
  }

  private replayMark(): boolean {
    this.markPrompt();
    return true;
  }

  private onOsc52(data: string): boolean {
    const semi = data.indexOf(';');
    const payload = semi >= 0 ? data.slice(semi + 1) : data;
    // The program never answers clipboard reads.
    if (payload === '' || payload === '?') return true;
    try {
      const text = new TextDecoder('utf-8', { fatal: true }).decode(base64ToBytes(payload));
      if (text) this.ctx.copy(text);
    } catch {
      // Not base64 or not UTF-8: nothing is copied.
    }
    return true;
  }

  private onOsc133(data: string): boolean {
    const kind = data[0];
    if ((kind === 'A' || kind === 'D') && !this.replaying) this.ctx.promptSeen();
    if (kind === 'A') {
      this.markPrompt();
    } else if (kind === 'C') {
      this.outputStart?.dispose();
      this.outputStart = this.term.registerMarker(0) ?? null;
    } else if (kind === 'D') {
      if (this.outputStart && !this.outputStart.isDisposed) {
        const buffer = this.term.buffer.active;
        this.outputRegions.push({ start: this.outputStart, endLine: buffer.baseY + buffer.cursorY });
        if (this.outputRegions.length > MAX_REGIONS)
          this.outputRegions = this.outputRegions.slice(-KEEP_REGIONS);
      }
      this.outputStart = null;
    }
    return true;
  }

  private onOsc9999(data: string): boolean {
    if (data === 'corvella;notmux') {
      this.ctx.setPane({ tmuxMissing: true });
      return true;
    }
    if (data.startsWith('corvella;nocmd;')) {
      this.ctx.setPane({ cmdMissing: data.slice('corvella;nocmd;'.length) });
      return true;
    }
    const meta = parseHookMeta(data);
    if (meta) {
      this.hookVersion = meta.version;
      this.hookAgent = meta.agent ?? 'claude';
      if (meta.mode) this.hookMode = meta.mode;
      return true;
    }
    const status = parseAgentStatus(data);
    if (!status) return false;
    this.onStatus(status);
    return true;
  }

  private onStatus(status: AgentStatus): void {
    if (status.sessionId && this.hookVersion === 0) this.ctx.oldHooks();
    this.hookAt = Date.now();
    this.ctx.agentLive(`hook:${status.state}`);
    const patch: Partial<Pane> = {};
    if (!this.statusSeen) {
      this.statusSeen = true;
      patch.sawAgent = true;
      patch.hookSeen = true;
    }
    const pane = this.ctx.pane();
    if (status.sessionId && pane) {
      const old = pane.agentSession;
      const agent = this.hookAgent;
      const stale =
        !old ||
        old.sessionId !== status.sessionId ||
        (old.agent || 'claude') !== agent ||
        (status.cwd !== undefined && status.cwd !== old.cwd) ||
        (agent === 'claude' && this.hookMode !== undefined && this.hookMode !== old.mode) ||
        Date.now() - (old.at ?? 0) > AGENT_SESSION_STALE_MS;
      if (stale) {
        let flags: string | undefined;
        if (old && old.sessionId === status.sessionId && (old.agent || 'claude') === agent) flags = old.flags;
        else if (this.resumedFrom)
          flags = this.resumedFrom.sessionId === status.sessionId ? this.resumedFrom.flags : undefined;
        else if (!old) {
          const startup =
            pane.kind === 'ssh' ? pane.launchStartup || this.ctx.serverStartup() : (pane.launchStartup ?? '');
          flags = flagsFromCommand(startup, agent) || undefined;
        }
        const next: ConversationRef = {
          sessionId: status.sessionId,
          cwd: status.cwd ?? old?.cwd,
          at: Date.now(),
          agent,
          via: 'hook',
        };
        if (flags) next.flags = flags;
        if (agent === 'claude' && this.hookMode) next.mode = this.hookMode;
        patch.agentSession = next;
        if (pane.resumeOffer) patch.resumeOffer = undefined;
        if (status.cwd && !isHomeFolder(status.cwd)) this.ctx.autoNameTab(lastComponent(status.cwd));
      }
    }
    if (Object.keys(patch).length) this.ctx.setPane(patch);
    if (this.waitTimer) clearTimeout(this.waitTimer);
    this.waitTimer = null;
    this.hookState = status.state;
    if (status.state === 'waiting') {
      this.waitTimer = setTimeout(() => {
        this.waitTimer = null;
        if (this.hookState === 'waiting' && this.ctx.inputBoxVisible()) this.hookState = 'done';
      }, 400);
    }
  }

  private onPrivateMode(params: (number | number[])[]): boolean {
    if (params.some((p) => p === 9 || p === 1000 || p === 1002 || p === 1003))
      setTimeout(() => this.ctx.mouseModeChanged(), 0);
    return false;
  }

  /**
   * Whether the shell sits at its prompt: the cursor on the newest prompt
   * mark's line, no command started after it, and the normal screen (an
   * editor or a full-screen program has the alternate one).
   */
  atPrompt(): boolean {
    const buffer = this.term.buffer.active;
    if (buffer.type !== 'normal' || this.outputStart) return false;
    const mark = this.promptMarks.at(-1);
    return !!mark && !mark.isDisposed && mark.line === buffer.baseY + buffer.cursorY;
  }

  /** Scrolls to the nearest prompt above (up) or below (down) the viewport's top line. */
  jumpToPrompt(direction: 'up' | 'down'): void {
    this.promptMarks = this.promptMarks.filter((m) => !m.isDisposed).sort((a, b) => a.line - b.line);
    const top = this.term.buffer.active.viewportY;
    const target =
      direction === 'up'
        ? [...this.promptMarks].reverse().find((m) => m.line < top)
        : this.promptMarks.find((m) => m.line > top);
    if (target) this.term.scrollToLine(target.line);
  }

  /** The text of the last command's output ("" when there is none). */
  async lastCommandOutput(): Promise<string> {
    const buffer = this.term.buffer.active;
    const read = async (from: number, to: number) =>
      (await readRows(this.term, from, to))
        .join('\n')
        .replace(/[ \t]+$/gm, '')
        .replace(/\n+$/, '');
    this.outputRegions = this.outputRegions.filter((r) => !r.start.isDisposed);
    const region = this.outputRegions.at(-1);
    if (region) return read(region.start.line, region.endLine);
    const marks = this.promptMarks.filter((m) => !m.isDisposed).sort((a, b) => a.line - b.line);
    if (marks.length >= 2) return read(marks[marks.length - 2].line + 1, marks[marks.length - 1].line);
    if (marks.length === 1) return read(marks[0].line + 1, buffer.baseY + buffer.cursorY);
    return '';
  }
}
