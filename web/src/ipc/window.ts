import { subscribe } from './events';
import { invokeCommand } from './invoke';

export interface PhysicalPosition {
  x: number;
  y: number;
}

export interface WindowSize {
  width: number;
  height: number;
}

export interface Monitor {
  name: string | null;
  position: PhysicalPosition;
  size: WindowSize;
  scaleFactor: number;
}

/** Events the shell sends to a window about itself. */
export const WINDOW_EVENTS = {
  moved: 'corvella://move',
  resized: 'corvella://resize',
  focus: 'corvella://focus',
  blur: 'corvella://blur',
  closeRequested: 'corvella://close-requested',
  scaleChange: 'corvella://scale-change',
  dragDrop: 'corvella://drag-drop',
} as const;

/** Files dragged from the desktop over a window, and dropped on it. */
export const DRAG_EVENTS = {
  enter: 'corvella://drag-enter',
  over: 'corvella://drag-over',
  leave: 'corvella://drag-leave',
  drop: WINDOW_EVENTS.dragDrop,
} as const;

/**
 * Operations on one window of the program. Without a label they act on the
 * caller's own window.
 */
export class AppWindow {
  constructor(readonly label?: string) {}

  private op<T = null>(name: string, args: Record<string, unknown> = {}): Promise<T> {
    const withLabel = this.label === undefined ? args : { label: this.label, ...args };
    return invokeCommand<T>(`plugin:window|${name}`, withLabel);
  }

  show() {
    return this.op('show');
  }
  hide() {
    return this.op('hide');
  }
  setFocus() {
    return this.op('set_focus');
  }
  unminimize() {
    return this.op('unminimize');
  }
  minimize() {
    return this.op('minimize');
  }
  maximize() {
    return this.op('maximize');
  }
  /** Maximizes a normal window and restores a maximized one. */
  toggleMaximize() {
    return this.op('toggle_maximize');
  }
  /** Asks to close, as the title-bar button does. */
  close() {
    return this.op('close');
  }
  /** Closes at once, without a close request. */
  destroy() {
    return this.op('destroy');
  }
  setDecorations(decorations: boolean) {
    return this.op('set_decorations', { decorations });
  }
  setAlwaysOnTop(alwaysOnTop: boolean) {
    return this.op('set_always_on_top', { alwaysOnTop });
  }
  setTitle(title: string) {
    return this.op('set_title', { title });
  }
  isVisible() {
    return this.op<boolean>('is_visible');
  }
  isMinimized() {
    return this.op<boolean>('is_minimized');
  }
  isMaximized() {
    return this.op<boolean>('is_maximized');
  }
  scaleFactor() {
    return this.op<number>('scale_factor');
  }
  outerPosition() {
    return this.op<PhysicalPosition>('outer_position');
  }
  innerPosition() {
    return this.op<PhysicalPosition>('inner_position');
  }
  /** Physical pixels. */
  innerSize() {
    return this.op<WindowSize>('inner_size');
  }
  outerSize() {
    return this.op<WindowSize>('outer_size');
  }
  /** Physical pixels, as outerPosition answers them. */
  setPosition(position: PhysicalPosition) {
    return this.op('set_position', { ...position });
  }
  /** Logical pixels. */
  setSize(size: WindowSize) {
    return this.op('set_size', { ...size });
  }
  availableMonitors() {
    return this.op<Monitor[]>('available_monitors');
  }
  currentMonitor() {
    return this.op<Monitor | null>('current_monitor');
  }
  primaryMonitor() {
    return this.op<Monitor | null>('primary_monitor');
  }

  /** Each returns a tear-down; see `subscribe`. */
  onMoved(handler: (position: PhysicalPosition) => void) {
    return subscribe(WINDOW_EVENTS.moved, handler);
  }
  onResized(handler: (size: WindowSize) => void) {
    return subscribe(WINDOW_EVENTS.resized, handler);
  }
  onFocus(handler: () => void) {
    return subscribe(WINDOW_EVENTS.focus, handler);
  }
  onBlur(handler: () => void) {
    return subscribe(WINDOW_EVENTS.blur, handler);
  }
  /**
   * While this listener exists the window no longer closes by itself: the
   * page decides and calls destroy().
   */
  onCloseRequested(handler: () => void) {
    return subscribe(WINDOW_EVENTS.closeRequested, handler);
  }
}

/** The page's own window. */
export const currentWindow = new AppWindow();
