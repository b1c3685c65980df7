import { act, cleanup, render } from '@testing-library/react';
import { afterEach, beforeAll, expect, test, vi } from 'vitest';
import { startAssistantGuest } from '../../features/assistant/assistant_link';
import { useAssistant } from '../../features/assistant/assistant_store';
import { loadMessages } from '../../i18n/translate';
import AssistantRoot from './assistant_root';

// What the window sends the main window, through a link of the real kind.
const sent: Array<[string, string, unknown]> = [];
vi.mock('../../features/assistant/assistant_window', () => ({
  startAssistantWindow: () =>
    startAssistantGuest({
      emitTo: async (label: string, event: string, payload: unknown) =>
        void sent.push([label, event, payload]),
      listen: () => () => {},
      storage: localStorage,
      closeWindow: () => {},
    }),
}));

beforeAll(() => loadMessages('en'));
afterEach(cleanup);

test('the window draws the assistant, and the status its panel asks for on opening goes to the main window', async () => {
  useAssistant.setState({ status: null });
  const { container } = render(<AssistantRoot />);
  await act(async () => {});
  expect(container.querySelector('[data-testid=assistant-panel]')).not.toBeNull();
  expect(sent).toContainEqual(['main', 'as:hello', null]);
  expect(sent).toContainEqual(['main', 'as:call', { fn: 'refreshStatus', args: [] }]);
});
