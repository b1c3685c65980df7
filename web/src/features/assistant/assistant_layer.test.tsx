import { cleanup, render } from '@testing-library/react';
import { afterEach, beforeEach, expect, test, vi } from 'vitest';
import { useStore } from '../../app/main_store';
import { installFakeBackend } from '../../testing/fake_backend';
import { AssistantLayer } from './assistant_layer';
import { useAssistant } from './assistant_store';

const panel = vi.hoisted(() => ({ warmChat: vi.fn(), drawn: vi.fn() }));
vi.mock('./assistant_panel', () => ({
  warmChat: panel.warmChat,
  AssistantPanel: () => {
    panel.drawn();
    return null;
  },
}));

beforeEach(() => {
  vi.useFakeTimers();
  panel.warmChat.mockClear();
  panel.drawn.mockClear();
  installFakeBackend();
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

test.each([
  ['on', 1, {}],
  ['off', 0, { assistantEnabled: false }],
])(
  "with the assistant %s, the panel's chat is warmed %i time(s) while the window is idle, and the panel stays closed",
  async (_what, warmed, settings) => {
    useStore.setState({ locale: 'en' as never, settings: settings as never, tabs: [] });
    render(<AssistantLayer />);
    await vi.runAllTimersAsync();
    await vi.dynamicImportSettled();
    expect(panel.warmChat).toHaveBeenCalledTimes(warmed);
    expect(useAssistant.getState().panelOpen).toBe(false);
    expect(panel.drawn).not.toHaveBeenCalled();
  },
);
