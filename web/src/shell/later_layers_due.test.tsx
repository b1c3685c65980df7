import { act, cleanup, render } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { useStore } from '../app/main_store';
import { openSurfaceWhenMounted } from '../features/keys/actions';
import { useDropState } from './file_drop';
import { useLaterLayersDue } from './later_layers_due';
import { useShellState } from './shell_state';

function Probe() {
  return useLaterLayersDue() ? <div className="later-due" /> : null;
}
const due = () => document.querySelector('.later-due') !== null;

// The window of a start with no tabs to restore: no pane ever draws a first
// usable frame.
beforeEach(() => {
  vi.useFakeTimers();
  useStore.setState({
    tabs: [],
    settings: { startupMode: 'none' },
    toastMsg: null,
    settingsOpen: false,
    onboardOpen: false,
  });
  useShellState.setState({ firstPaint: false, quitConfirm: null });
  useDropState.setState({ message: null });
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  useStore.setState({ toastMsg: null, settingsOpen: false });
  useShellState.setState({ firstPaint: false, quitConfirm: null });
  useDropState.setState({ message: null });
});

describe('the later layers of a window without a pane', () => {
  test.each([
    ['after the first paint', true],
    // A web view that is not drawn runs no animation frames, so the first
    // paint may never be marked.
    ['while no frame is drawn', false],
  ])('come %s', (_, painted) => {
    render(<Probe />);
    act(() => useShellState.setState({ firstPaint: painted }));
    act(() => vi.advanceTimersByTime(60_000));
    expect(due()).toBe(true);
  });

  test.each([
    ['a toast', () => useStore.setState({ toastMsg: 'Port must be between 1 and 65535.' })],
    ['the settings panel', () => useStore.setState({ settingsOpen: true })],
    ['the quit confirmation', () => useShellState.setState({ quitConfirm: 2 })],
    ['a drop message', () => useDropState.setState({ message: 'Uploaded' })],
    ['a key for the settings', () => void openSurfaceWhenMounted('settings', () => {})],
  ])('come at once for %s, and stay when it is gone', (_, need) => {
    render(<Probe />);
    expect(due()).toBe(false);
    act(need);
    expect(due()).toBe(true);
    act(() => {
      useStore.setState({ toastMsg: null, settingsOpen: false });
      useShellState.setState({ quitConfirm: null });
      useDropState.setState({ message: null });
    });
    expect(due()).toBe(true);
  });
});
