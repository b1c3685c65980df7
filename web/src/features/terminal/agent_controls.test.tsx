import { fireEvent, render, screen } from '@testing-library/react';
import { beforeAll, describe, expect, test, vi } from 'vitest';
import { loadMessages } from '../../i18n/translate';
import { useStore } from '../../app/main_store';
import type { AgentState, Pane } from '../../store/tab_types';
import { AgentControls, agentControlsFor, type AgentControlKind } from './agent_controls';

beforeAll(async () => {
  await loadMessages('en');
  useStore.setState({ locale: 'en' });
});

describe('which answer controls a pane shows', () => {
  test.each<[Pane['status'], AgentState | undefined, unknown, AgentControlKind | null]>([
    ['connected', 'waiting', true, 'quickReply'],
    ['connected', 'waiting', false, null],
    ['connected', 'waiting', undefined, null],
    ['connected', 'waiting', 'true', null],
    ['connected', 'stalled', false, 'noResponse'],
    ['connected', 'stalled', true, 'noResponse'],
    ['connected', 'working', true, null],
    ['connected', 'done', true, null],
    ['connected', 'idle', true, null],
    ['connected', undefined, true, null],
    ['connecting', 'waiting', true, null],
    ['closed', 'stalled', true, null],
    ['error', 'stalled', true, null],
  ])('%s, %s, quickApprove %s: %s', (status, agentState, quickApprove, expected) => {
    expect(agentControlsFor({ status, agentState }, quickApprove)).toBe(expected);
  });
});

function draw(kind: AgentControlKind | null) {
  const sent: string[] = [];
  const reconnect = vi.fn();
  const view = render(<AgentControls kind={kind} onSend={(k) => sent.push(k)} onReconnect={reconnect} />);
  return { sent, reconnect, view };
}

describe('the quick-reply bar', () => {
  test.each([
    ['1', '1'],
    ['2', '2'],
    ['3', '3'],
    ['Enter', '\r'],
    ['Esc', '\u001b'],
  ])('"%s" sends its keys alone, without an added Enter', (label, keys) => {
    const { sent, reconnect, view } = draw('quickReply');
    expect(screen.getByRole('group', { name: 'Quick reply' })).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: label }));
    expect(sent).toEqual([keys]);
    expect(reconnect).not.toHaveBeenCalled();
    view.unmount();
  });
});

describe('the "No response" pill', () => {
  test('"Send Enter" sends a carriage return and "Reconnect" reconnects without sending', () => {
    const { sent, reconnect } = draw('noResponse');
    expect(screen.getByRole('group', { name: 'No response' })).toBeTruthy();
    expect(screen.queryByRole('button', { name: '1' })).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Send Enter' }));
    expect(sent).toEqual(['\r']);
    fireEvent.click(screen.getByRole('button', { name: 'Reconnect' }));
    expect(reconnect).toHaveBeenCalledTimes(1);
    expect(sent).toEqual(['\r']);
  });

  test('no kind draws nothing', () => {
    const { view } = draw(null);
    expect(view.container.innerHTML).toBe('');
  });
});
