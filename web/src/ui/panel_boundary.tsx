import { Component, type ErrorInfo, type ReactNode } from 'react';
import { translate } from '../i18n/translate';
import { useStore } from '../store/main_access';

/**
 * Keeps a crashing region from taking the window down: the region is
 * reported once and renders nothing until the boundary is created anew.
 */
export class PanelBoundary extends Component<{ name: string; children?: ReactNode }, { failed: boolean }> {
  state = { failed: false };

  static getDerivedStateFromError() {
    return { failed: true };
  }

  componentDidCatch(error: unknown, info: ErrorInfo) {
    console.error(`[${this.props.name}] crashed`, error, info.componentStack);
    const { locale, showToast } = useStore.getState();
    showToast(translate(locale, 'common.panelCrashed', { name: this.props.name }), 8000, 'warn');
  }

  render() {
    return this.state.failed ? null : this.props.children;
  }
}
