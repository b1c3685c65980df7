// A stand-in for the desktop program behind the page bridge, for Vitest and
// for the browser tests (which load this file as a plain script, so it
// imports nothing). It answers calls the way the native side does: JSON text
// of {"ok":true,"value":V} or {"ok":false,"error":"text"}, and delivers events
// through window.__corvellaEvent in the order they were sent.

export type FakeHandler = (args: any) => unknown;

export interface FakeCall {
  cmd: string;
  args: any;
}

interface Listener {
  id: number;
  event: string;
  target: { kind: string; label?: string };
  handler: number;
}

export interface FakeWindowState {
  visible: boolean;
  minimized: boolean;
  maximized: boolean;
  decorations: boolean;
  title: string;
  scaleFactor: number;
  position: { x: number; y: number };
  /** Physical pixels. */
  innerSize: { width: number; height: number };
  monitors: Array<{
    name: string | null;
    position: { x: number; y: number };
    size: { width: number; height: number };
    scaleFactor: number;
  }>;
  destroyed: boolean;
  zoom: number;
}

export interface FakeTrayState {
  /** The icon, while one exists. */
  icon: { tooltip: string; menu: Array<{ id: string; text: string }> } | null;
  /** Whether a tray host shows icons. */
  hostAvailable: boolean;
}

export interface FakeBackendOptions {
  /** This window's label. */
  label?: string;
  commands?: Record<string, FakeHandler>;
  clipboard?: string | null;
}

export interface FakeBackend {
  readonly calls: FakeCall[];
  readonly window: FakeWindowState;
  readonly tray: FakeTrayState;
  clipboard: string | null;
  /** Sets or replaces the handler of one command. */
  on(cmd: string, handler: FakeHandler): void;
  /** Calls of one command, in order. */
  callsOf(cmd: string): any[];
  /**
   * What the panes were sent, in order, as [sessionId, text]: each ssh_send's
   * bytes, and each type_prompt as the program types it, its text then its Enter.
   */
  paneInput(): Array<[string, string]>;
  /** An event sent by the native side to this window. */
  push(event: string, payload: unknown): void;
  /** Events emitted to other windows. */
  readonly sentElsewhere: Array<{ target: unknown; event: string; payload: unknown }>;
  listenerCount(event?: string): number;
  /** Until the returned function runs, listen calls get no answer. */
  holdListens(): () => void;
  uninstall(): void;
}

export function installFakeBackend(options: FakeBackendOptions = {}): FakeBackend {
  const label = options.label ?? 'main';
  const handlers: Record<string, FakeHandler> = { ...(options.commands ?? {}) };
  const listeners = new Map<number, Listener>();
  let nextListenerId = 1;
  let held: Array<() => void> | null = null;
  const calls: FakeCall[] = [];
  const sentElsewhere: FakeBackend['sentElsewhere'] = [];
  const win: FakeWindowState = {
    visible: false,
    minimized: false,
    maximized: false,
    decorations: true,
    title: '',
    scaleFactor: 1,
    position: { x: 100, y: 80 },
    innerSize: { width: 1280, height: 800 },
    monitors: [
      { name: 'screen-0', position: { x: 0, y: 0 }, size: { width: 1920, height: 1080 }, scaleFactor: 1 },
    ],
    destroyed: false,
    zoom: 1,
  };
  const tray: FakeTrayState = { icon: null, hostAvailable: true };

  const deliver = (event: string, payload: unknown, matches: (l: Listener) => boolean) => {
    const targets = [...listeners.values()].filter((l) => l.event === event && matches(l));
    // Each event is delivered after the current task, and events keep the
    // order in which they were sent.
    Promise.resolve().then(() => {
      for (const l of targets) {
        if (!listeners.has(l.id)) continue;
        window.__corvellaEvent?.(l.handler, { event, id: l.id, payload });
      }
    });
  };
  const hearsThisWindow = (l: Listener) => l.target.kind === 'Any' || l.target.label === label;

  const shellOps: Record<string, FakeHandler> = {
    'plugin:event|listen': (a) => {
      const id = nextListenerId++;
      const listener = { id, event: a.event, target: a.target, handler: a.handler };
      if (!held) {
        listeners.set(id, listener);
        return id;
      }
      const queue = held;
      return new Promise((resolve) =>
        queue.push(() => {
          listeners.set(id, listener);
          resolve(id);
        }),
      );
    },
    'plugin:event|unlisten': (a) => {
      listeners.delete(a.eventId);
      return null;
    },
    'plugin:event|emit': (a) => {
      deliver(a.event, a.payload, hearsThisWindow);
      sentElsewhere.push({ target: { kind: 'Any' }, event: a.event, payload: a.payload });
      return null;
    },
    'plugin:event|emit_to': (a) => {
      if (a.target?.label === label || a.target?.kind === 'Any') deliver(a.event, a.payload, hearsThisWindow);
      else sentElsewhere.push({ target: a.target, event: a.event, payload: a.payload });
      return null;
    },
    'plugin:window|show': () => {
      win.visible = true;
      return null;
    },
    'plugin:window|hide': () => {
      win.visible = false;
      return null;
    },
    'plugin:window|set_focus': () => null,
    'plugin:window|unminimize': () => {
      win.minimized = false;
      return null;
    },
    'plugin:window|minimize': () => {
      win.minimized = true;
      return null;
    },
    'plugin:window|maximize': () => {
      win.maximized = true;
      return null;
    },
    'plugin:window|toggle_maximize': () => {
      win.maximized = !win.maximized;
      return null;
    },
    'plugin:window|destroy': () => {
      win.destroyed = true;
      win.visible = false;
      return null;
    },
    'plugin:window|close': () => {
      if (listeners.size && [...listeners.values()].some((l) => l.event === 'corvella://close-requested'))
        deliver('corvella://close-requested', null, hearsThisWindow);
      else win.destroyed = true;
      return null;
    },
    'plugin:window|set_decorations': (a) => {
      win.decorations = a.decorations;
      return null;
    },
    'plugin:window|set_title': (a) => {
      win.title = a.title;
      return null;
    },
    'plugin:window|is_visible': () => win.visible,
    'plugin:window|is_minimized': () => win.minimized,
    'plugin:window|is_maximized': () => win.maximized,
    'plugin:window|scale_factor': () => win.scaleFactor,
    'plugin:window|outer_position': () => ({ ...win.position }),
    'plugin:window|inner_position': () => ({ ...win.position }),
    'plugin:window|inner_size': () => ({ ...win.innerSize }),
    'plugin:window|outer_size': () => ({ ...win.innerSize }),
    'plugin:window|set_position': (a) => {
      win.position = { x: a.x, y: a.y };
      return null;
    },
    'plugin:window|set_size': (a) => {
      win.innerSize = { width: a.width * win.scaleFactor, height: a.height * win.scaleFactor };
      return null;
    },
    'plugin:window|available_monitors': () => win.monitors,
    'plugin:window|current_monitor': () => win.monitors[0] ?? null,
    'plugin:window|primary_monitor': () => win.monitors[0] ?? null,
    'plugin:webview|set_webview_zoom': (a) => {
      win.zoom = a.value;
      return null;
    },
    'plugin:tray|new': (a) => {
      tray.icon = { tooltip: a.tooltip, menu: a.menu };
      return a.id;
    },
    'plugin:tray|set_menu': (a) => {
      if (!tray.icon) throw `tray ${a.id} not found`;
      tray.icon.menu = a.menu;
      return null;
    },
    'plugin:tray|set_tooltip': (a) => {
      if (!tray.icon) throw `tray ${a.id} not found`;
      tray.icon.tooltip = a.tooltip;
      return null;
    },
    'plugin:tray|remove_by_id': () => {
      tray.icon = null;
      return null;
    },
    'plugin:tray|get_by_id': (a) => (tray.icon ? { id: a.id, hostAvailable: tray.hostAvailable } : null),
    'plugin:app|version': () => '2.40.3',
    'plugin:clipboard-manager|read_text': () => fake.clipboard,
    'plugin:clipboard-manager|write_text': (a) => {
      fake.clipboard = a.text;
      return null;
    },
  };

  const answer = async (message: string): Promise<string> => {
    const { cmd, args } = JSON.parse(message);
    calls.push({ cmd, args });
    const handler = handlers[cmd] ?? shellOps[cmd];
    try {
      if (!handler) throw `Command ${cmd} not found`;
      const value = await handler(args);
      return JSON.stringify({ ok: true, value: value === undefined ? null : value });
    } catch (err) {
      const error = typeof err === 'string' ? err : err instanceof Error ? err.message : String(err);
      return JSON.stringify({ ok: false, error });
    }
  };

  const previous = (window as any).webkit;
  (window as any).webkit = { messageHandlers: { corvella: { postMessage: answer } } };

  const fake: FakeBackend = {
    calls,
    window: win,
    tray,
    clipboard: options.clipboard ?? null,
    sentElsewhere,
    on(cmd, handler) {
      handlers[cmd] = handler;
    },
    callsOf(cmd) {
      return calls.filter((c) => c.cmd === cmd).map((c) => c.args);
    },
    paneInput() {
      const decode = (b64: string) =>
        new TextDecoder().decode(Uint8Array.from(atob(b64), (ch) => ch.charCodeAt(0)));
      return calls.flatMap(({ cmd, args }): Array<[string, string]> => {
        if (cmd === 'ssh_send') return [[args.sessionId, decode(args.b64)]];
        if (cmd === 'type_prompt')
          return [
            [args.sessionId, args.text],
            [args.sessionId, '\r'],
          ];
        return [];
      });
    },
    push(event, payload) {
      deliver(event, payload, hearsThisWindow);
    },
    listenerCount(event) {
      return [...listeners.values()].filter((l) => event === undefined || l.event === event).length;
    },
    holdListens() {
      held = [];
      return () => {
        const queue = held ?? [];
        held = null;
        for (const release of queue) release();
      };
    },
    uninstall() {
      (window as any).webkit = previous;
    },
  };
  return fake;
}
