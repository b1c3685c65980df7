import { asSeen } from './shown_text';
import { Component, Fragment, type ErrorInfo, type ReactNode } from 'react';
import { loadLocale, translate } from '../i18n/translate';
import { useStore } from '../store/main_access';

/** What failed, in a line a person can read and pass on. */
export function failureText(error: unknown): string {
  let text: string;
  try {
    text = error instanceof Error ? `${error.name}: ${error.message}` : String(error);
  } catch {
    text = 'unknown error';
  }
  return text.length > 300 ? `${text.slice(0, 300)}…` : text;
}

// The language of the texts a failure shows: the store's where it is
// still sound, else the stored choice.
function localeNow(): string {
  try {
    return useStore.getState().locale ?? loadLocale();
  } catch {
    return loadLocale();
  }
}

type BoundaryProps = {
  name: string;
  /**
   * A panel shows what failed in its place, with a button that opens it
   * anew; without, the region (a dialog, an overlay) closes and a toast
   * says so.
   */
  show?: boolean;
  children?: ReactNode;
};
type BoundaryState = { failed: boolean; error: string; round: number };

/**
 * Keeps a crashing region from taking the window down: only the region is
 * lost, and it is reported.
 */
export class PanelBoundary extends Component<BoundaryProps, BoundaryState> {
  state: BoundaryState = { failed: false, error: '', round: 0 };

  static getDerivedStateFromError(error: unknown): Partial<BoundaryState> {
    return { failed: true, error: failureText(error) };
  }

  componentDidCatch(error: unknown, info: ErrorInfo) {
    console.error(`[${this.props.name}] crashed`, error, info.componentStack);
    if (this.props.show) return;
    const { showToast } = useStore.getState();
    showToast(translate(localeNow(), 'common.panelCrashed', { name: this.props.name }), 8000, 'warn');
  }

  private reopen = () => this.setState((s) => ({ failed: false, error: '', round: s.round + 1 }));

  render() {
    // A reopened region is a new one: none of the state it failed with is kept.
    if (!this.state.failed) return <Fragment key={this.state.round}>{this.props.children}</Fragment>;
    if (!this.props.show) return null;
    const locale = localeNow();
    return (
      <div className="panel-failed" role="alert">
        <div className="panel-failed-title">
          {translate(locale, 'common.panelFailed', { name: asSeen(this.props.name) })}
        </div>
        <div className="panel-failed-error">{this.state.error}</div>
        <button type="button" className="panel-failed-reopen" onClick={this.reopen}>
          {translate(locale, 'common.reopen')}
        </button>
      </div>
    );
  }
}

/** What a window shows when its page can draw nothing else. */
export function windowFailedTexts(): { message: string; reload: string } {
  let locale = 'en';
  try {
    locale = localeNow();
    return {
      message: translate(locale, 'common.windowFailed'),
      reload: translate(locale, 'common.reloadWindow'),
    };
  } catch {
    return {
      message:
        'This window hit an error it could not recover from. Your tabs and their sessions keep running.',
      reload: 'Reload window',
    };
  }
}

/** Loads the window's page again; its panes live on in the back end, and its tabs come back. */
export function reloadWindow(): void {
  window.location.reload();
}

/**
 * The window's outermost boundary: a failure no panel caught leaves the
 * window with what failed and a way to load it again, never blank.
 */
export class WindowBoundary extends Component<{ children?: ReactNode }, { error: string | null }> {
  state = { error: null as string | null };

  static getDerivedStateFromError(error: unknown) {
    return { error: failureText(error) };
  }

  componentDidCatch(error: unknown, info: ErrorInfo) {
    console.error('[window] crashed', error, info.componentStack);
  }

  render() {
    if (this.state.error === null) return this.props.children;
    const texts = windowFailedTexts();
    return (
      <div className="window-failed" role="alert">
        <div className="window-failed-message">{texts.message}</div>
        <div className="panel-failed-error">{this.state.error}</div>
        <button type="button" className="panel-failed-reopen" onClick={reloadWindow}>
          {texts.reload}
        </button>
      </div>
    );
  }
}

/**
 * The root is gone (React unmounted it after a failure nothing caught):
 * the same offer is drawn with the page's own elements, so the window
 * still says what happened and can be loaded again.
 */
export function drawRootGone(host: HTMLElement, error: unknown): void {
  if (host.childElementCount > 0) return;
  const texts = windowFailedTexts();
  const box = document.createElement('div');
  box.className = 'window-failed';
  box.setAttribute('role', 'alert');
  const message = document.createElement('div');
  message.className = 'window-failed-message';
  message.textContent = texts.message;
  const detail = document.createElement('div');
  detail.className = 'panel-failed-error';
  detail.textContent = failureText(error);
  const button = document.createElement('button');
  button.type = 'button';
  button.className = 'panel-failed-reopen';
  button.textContent = texts.reload;
  button.addEventListener('click', () => reloadWindow());
  box.append(message, detail, button);
  host.append(box);
}
