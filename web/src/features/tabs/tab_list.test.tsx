import { render } from '@testing-library/react';
import { afterEach, expect, test } from 'vitest';
import { useStore } from '../../app/main_store';
import type { Tab } from '../../store/tab_types';
import { TabList } from './tab_list';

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
