import { cleanup, renderHook } from '@testing-library/react';
import { afterEach, describe, expect, test } from 'vitest';
import { useStore } from '../../app/main_store';
import { fixturePane, fixtureTab } from '../../testing/tab_fixtures';
import { useTabReorder } from './tab_button';
import { buildTabTree } from './tab_look';

const initial = useStore.getState();
afterEach(() => {
  cleanup();
  delete (document as { elementFromPoint?: unknown }).elementFromPoint;
  useStore.setState(initial, true);
});

const tabs = [
  fixtureTab('one', [fixturePane('p1')]),
  fixtureTab('two', [fixturePane('p2')]),
  fixtureTab('three', [fixturePane('p3')]),
  fixtureTab('helper', [fixturePane('ph')], { coord: { leadPaneId: 'p1' } }),
  fixtureTab('helper2', [fixturePane('ph2')], { coord: { leadPaneId: 'p1' } }),
];

/** Presses `id`'s tab, drags it well onto the left half of `over`'s tab and lets go. */
function drag(id: string, over: string) {
  useStore.setState({ tabs, activeTabId: 'one' });
  const arrangement = buildTabTree(useStore.getState().tabs, true);
  const { result } = renderHook(() => useTabReorder(arrangement, 'x'));
  const item = (tabId: string) => {
    const el = document.createElement('div');
    el.dataset.reorderId = tabId;
    return el;
  };
  const target = item(over);
  // jsdom lays nothing out: whatever the pointer is over is the target tab.
  document.elementFromPoint = () => target;
  const press = { button: 0, clientX: 100, clientY: 5, altKey: false, pointerId: 1, currentTarget: item(id) };
  result.current.pressHandler(id)(press as unknown as React.PointerEvent<Element>);
  window.dispatchEvent(new MouseEvent('pointermove', { clientX: -20, clientY: 5 }));
  window.dispatchEvent(new MouseEvent('pointerup', { clientX: -20, clientY: 5 }));
  return useStore.getState().tabs.map((t) => t.id);
}

describe('dragging a tab', () => {
  test.each([
    [
      'the third top tab onto the first goes before it',
      'three',
      'one',
      ['three', 'one', 'two', 'helper', 'helper2'],
    ],
    [
      'a helper onto another helper of its lead goes before it',
      'helper2',
      'helper',
      ['one', 'two', 'three', 'helper2', 'helper'],
    ],
    ['a helper onto its own lead stays', 'helper', 'one', ['one', 'two', 'three', 'helper', 'helper2']],
    ['a top tab onto a helper stays', 'two', 'helper', ['one', 'two', 'three', 'helper', 'helper2']],
  ])('%s', (_what, id, over, order) => {
    expect(drag(id, over)).toEqual(order);
  });
});
