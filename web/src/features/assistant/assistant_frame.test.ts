import { beforeEach, describe, expect, it } from 'vitest';
import { useAssistPopped } from './assistant_link';
import { useAssistant } from './assistant_store';
import {
  ASSIST_DROP,
  dropOnAssistant,
  foldAssistant,
  setAssistPos,
  showAssistant,
  toggleAssistant,
  useAssistUi,
} from './assistant_frame';
import { POS_KEY } from './panel_geometry';

beforeEach(() => {
  localStorage.clear();
  useAssistant.setState({ panelOpen: false, draftRefs: [] });
  useAssistUi.setState({ min: false, pos: null });
  useAssistPopped.setState({ popped: false });
});

const tab = { kind: 'tab' as const, id: 't1', label: 'build' };

describe('ways in', () => {
  it('takes a drop only over the assistant, with the dropped thing in the draft', () => {
    expect(dropOnAssistant('grp:web', tab)).toBe(false);
    expect(dropOnAssistant(null, tab)).toBe(false);
    expect(useAssistant.getState().panelOpen).toBe(false);
    expect(dropOnAssistant(ASSIST_DROP, tab)).toBe(true);
    expect(useAssistant.getState().panelOpen).toBe(true);
    expect(useAssistant.getState().draftRefs).toEqual([tab]);
  });

  it('unfolds a folded panel and asks for the composer', () => {
    showAssistant();
    foldAssistant();
    const tick = useAssistUi.getState().focusTick;
    showAssistant();
    expect(useAssistUi.getState().min).toBe(false);
    expect(useAssistUi.getState().focusTick).toBeGreaterThan(tick);
  });

  it.each([
    // open, folded -> open after toggling
    [false, false, true],
    [true, false, false],
    [true, true, true],
  ])('toggles a panel open=%s folded=%s', (open, min, after) => {
    useAssistant.setState({ panelOpen: open });
    useAssistUi.setState({ min });
    toggleAssistant();
    expect(useAssistant.getState().panelOpen).toBe(after);
    if (after) expect(useAssistUi.getState().min).toBe(false);
  });

  it('leaves the panel closed while the assistant has its own window', () => {
    useAssistPopped.setState({ popped: true });
    showAssistant(tab);
    toggleAssistant();
    expect(useAssistant.getState().panelOpen).toBe(false);
    expect(useAssistant.getState().draftRefs).toEqual([tab]);
  });
});

it('forgets the stored place when the panel docks again', () => {
  setAssistPos({ x: 10, y: 20 });
  expect(JSON.parse(localStorage.getItem(POS_KEY)!)).toEqual({ x: 10, y: 20 });
  setAssistPos(null);
  expect(localStorage.getItem(POS_KEY)).toBeNull();
  expect(useAssistUi.getState().pos).toBeNull();
});
