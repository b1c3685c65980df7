import { act, render } from '@testing-library/react';
import { afterEach, expect, test } from 'vitest';
import { useStore } from '../../app/main_store';
import type { Tab } from '../../store/tab_types';
import { TabButton, useTabView } from './tab_button';
import { TabList } from './tab_list';
import { startRename } from './tab_ui';

const initial = useStore.getState();
afterEach(() => useStore.setState(initial, true));

const tab = (id: string, title: string): Tab => ({
  id,
  title,
  titleManual: true,
  activePaneId: `${id}-p`,
  layout: { type: 'pane', pane: { id: `${id}-p`, kind: 'local', title, status: 'connected' } },
});

test('two tabs of one name are told apart in the list as `corvella list` tells them', () => {
  useStore.setState({ tabs: [tab('a', 'work'), tab('b', 'work')], locale: 'en' });
  const { container } = render(<TabList close={() => {}} />);
  const shown = [...container.querySelectorAll('.tab-list-open')].map((b) => b.textContent);
  expect(shown).toEqual(['work', 'work · 2']);
});

test('renaming the second of two equal names starts from the name, not its mark', () => {
  useStore.setState({ tabs: [tab('a', 'work'), tab('b', 'work')], activeTabId: 'a', locale: 'en' });
  function Strip() {
    const view = useTabView();
    return view.tabs.map((t) => (
      <TabButton
        key={t.id}
        tab={t}
        title={view.titleOf(t)}
        active={false}
        view={view}
        dragging={false}
        onPress={() => {}}
      />
    ));
  }
  const { container } = render(<Strip />);
  const titles = [...container.querySelectorAll('.tab-title')].map((e) => e.textContent);
  expect(titles).toContain('work · 2');
  act(() => startRename('b'));
  const field = container.querySelector<HTMLInputElement>('input');
  expect(field?.value).toBe('work');
});
