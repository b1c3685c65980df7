import { cleanup, render, waitFor } from '@testing-library/react';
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
  installFakeBackend();
  useStore.setState({ locale: 'en' as never, settings: {} as never, tabs: [] });
});
afterEach(cleanup);

test("the panel's module is loaded and its chat warmed while the window is idle, before the panel first opens", async () => {
  render(<AssistantLayer />);
  expect(useAssistant.getState().panelOpen).toBe(false);
  await waitFor(() => expect(panel.warmChat).toHaveBeenCalledTimes(1), { timeout: 60_000 });
  expect(panel.drawn).not.toHaveBeenCalled();
});
