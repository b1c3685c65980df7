import { cleanup, fireEvent, render } from '@testing-library/react';
import { afterEach, describe, expect, test } from 'vitest';
import { useStore } from '../../app/main_store';
import type { ActivityEntry } from '../../store/types';
import { SessionsPanel } from '../sessions/sessions_panel';
import { ActivityView } from './activity_view';

const initial = useStore.getState();
afterEach(() => {
  cleanup();
  useStore.setState(initial, true);
});

const record = (extra: Partial<ActivityEntry> = {}): ActivityEntry => ({
  at: 1_700_000_000_000,
  from: 's1',
  fromName: 'backend',
  gateway: false,
  op: 'prompt',
  target: 'web',
  text: 'run the tests',
  ok: true,
  error: '',
  ...extra,
});

function show(entries: ActivityEntry[], locale: 'en' | 'ko' = 'en') {
  useStore.setState({ locale });
  for (const e of entries) useStore.getState().noteActivity(e);
  return render(<ActivityView />);
}

describe('the activity log', () => {
  test('empty, it says so', () => {
    expect(show([]).container.textContent).toBe(
      'No coordination activity yet. What the panes ask of each other lands here.',
    );
  });

  test('the 501st record pushes out the first', () => {
    const entries = Array.from({ length: 501 }, (_, i) => record({ at: i, text: `n${i}` }));
    const view = show(entries);
    expect(view.getByText('500 entries')).toBeTruthy();
    expect(view.queryByText('n0')).toBeNull();
    const items = view.container.querySelectorAll('.activity-item');
    expect(items).toHaveLength(500);
    expect(items[0].textContent).toContain('n500'); // newest first
    expect(items[499].textContent).toContain('n1');
  });

  test.each([
    ['a gateway record names the gateway', { gateway: true, fromName: 'HTTP 창구' }, 'HTTP gateway'],
    ['a gone pane is noted', { fromName: '' }, '(pane has gone)'],
  ])('%s', (_name, extra, who) => {
    const view = show([record(extra)]);
    expect(view.container.querySelector('.activity-who')?.textContent).toBe(who);
  });

  test('a failed record without an error text is marked but shows no error line', () => {
    const view = show([record({ ok: false, error: '' }), record({ ok: false, error: 'refused', at: 2 })]);
    const items = view.container.querySelectorAll('.activity-item');
    expect([...items].map((i) => i.classList.contains('failed'))).toEqual([true, true]);
    expect(items[0].querySelector('.activity-error')?.textContent).toBe('refused');
    expect(items[1].querySelector('.activity-error')).toBeNull();
  });

  test('an empty target shows no arrow, a target shows one', () => {
    const view = show([record({ target: '', op: 'notify' }), record({ at: 5 })]);
    const heads = [...view.container.querySelectorAll('.activity-head')].map((h) => h.textContent ?? '');
    expect(heads[0]).toContain('backend → web');
    expect(heads[1]).not.toContain('→');
  });

  test('two records of one millisecond both show, and Clear empties the log', () => {
    const view = show([record({ text: 'first' }), record({ text: 'second' })]);
    expect(view.getByText('first')).toBeTruthy();
    expect(view.getByText('second')).toBeTruthy();
    fireEvent.click(view.getByText('Clear'));
    expect(useStore.getState().coordLog).toEqual([]);
    expect(view.container.textContent).toContain('No coordination activity yet.');
  });

  test('in Korean, in the sessions panel, under its view button', () => {
    useStore.setState({ locale: 'ko' });
    useStore.getState().noteActivity(record({ gateway: true }));
    const view = render(<SessionsPanel />);
    fireEvent.click(view.getByRole('tab', { name: '활동' }));
    expect(view.getByRole('tab', { selected: true }).textContent).toBe('활동');
    expect(view.getByText('1건')).toBeTruthy();
    expect(view.getByText('HTTP 창구')).toBeTruthy();
  });
});
