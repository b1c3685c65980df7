import { act, cleanup, fireEvent, render, waitFor } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, expect, test, vi } from 'vitest';
import type { Server } from '../../api/records';
import { loadMessages } from '../../i18n/translate';
import { useStore } from '../../app/main_store';
import { installFakeBackend, type FakeBackend } from '../../testing/fake_backend';
import { useListLayout } from '../../testing/list_layout';
import { ServerRail } from './server_rail';
import { buildServerTree } from './server_tree';
import { Sidebar } from './sidebar';
import { useSidebar } from './sidebar_state';

// Built as the page builds it, with the builds counted.
vi.mock('./server_tree', async (importOriginal) => {
  const tree = await importOriginal<typeof import('./server_tree')>();
  return { ...tree, buildServerTree: vi.fn(tree.buildServerTree) };
});

const initial = useStore.getState();
const initialSidebar = useSidebar.getState();
let fake: FakeBackend;

const name = (i: number) => `srv${String(i).padStart(5, '0')}`;
const many: Server[] = Array.from({ length: 10_000 }, (_, i) => ({
  id: `id${i}`,
  name: name(i),
  host: `${name(i)}.example`,
  kind: 'ssh',
}));

beforeAll(() => loadMessages('en'));
useListLayout();
beforeEach(() => {
  fake = installFakeBackend();
  localStorage.clear();
  useStore.setState({
    locale: 'en',
    servers: many,
    folders: [],
    tabs: [],
    settings: {},
    sidebarMode: 'full',
  });
});
afterEach(async () => {
  cleanup();
  await act(async () => {});
  fake.uninstall();
  useStore.setState(initial, true);
  useSidebar.setState(initialSidebar, true);
});

const drawnIds = () =>
  [...document.querySelectorAll<HTMLElement>('[data-server-row]')].map((r) => r.dataset.serverRow);
const searchField = () => document.querySelector<HTMLInputElement>('.side-search input')!;

test('ten thousand servers draw a screenful, and a search narrows them', async () => {
  render(<Sidebar />);
  await waitFor(() => expect(drawnIds()).toContain('id0'));
  expect(drawnIds().length).toBeLessThan(100);

  fireEvent.change(searchField(), { target: { value: 'srv0999' } });
  await waitFor(() => expect(drawnIds()).toEqual(Array.from({ length: 10 }, (_, i) => `id${9990 + i}`)));
});

test('a key typed into the search builds the list once for the whole sidebar', async () => {
  render(<Sidebar />);
  await waitFor(() => expect(drawnIds()).toContain('id0'));
  vi.mocked(buildServerTree).mockClear();
  fireEvent.change(searchField(), { target: { value: 'srv0999' } });
  await waitFor(() => expect(drawnIds()).toEqual(Array.from({ length: 10 }, (_, i) => `id${9990 + i}`)));
  const builds = vi.mocked(buildServerTree).mock.calls.filter(([, , search]) => search === 'srv0999');
  expect(builds.length).toBe(1);
});

test('the arrows walk the highlight to the last match, drawn when reached, and a shift-press selects the whole range', async () => {
  render(<Sidebar />);
  fireEvent.change(searchField(), { target: { value: 'srv099' } });
  await waitFor(() => expect(drawnIds()[0]).toBe('id9900'));
  expect(drawnIds()).not.toContain('id9999');

  const row = (id: string) => document.querySelector<HTMLElement>(`[data-server-row="${id}"]`)!;
  fireEvent.pointerDown(row('id9900'), { button: 0, ctrlKey: true });
  for (let i = 0; i < 120; i++) fireEvent.keyDown(searchField(), { key: 'ArrowDown' });
  await waitFor(() => expect(row('id9999')?.className).toContain('highlighted'));
  expect(drawnIds()).not.toContain('id9900');
  expect(drawnIds().length).toBeLessThan(100);

  fireEvent.pointerDown(row('id9999'), { button: 0, shiftKey: true });
  expect(useSidebar.getState().selection).toHaveLength(100);
});

test('the rail draws a screenful of ten thousand, counts the rest, and End and the arrows move the focus through rows not drawn', async () => {
  render(<ServerRail />);
  const rail = () => [...document.querySelectorAll<HTMLElement>('.rail-srv')];
  await waitFor(() => expect(rail()[0]?.getAttribute('aria-label')).toBe('srv00000'));
  expect(rail().length).toBeLessThan(100);
  const below = document.querySelector('.rail-more.down')!.textContent!;
  expect(Number(below.replace(/\D/g, ''))).toBeGreaterThan(9_900);

  rail()[0].focus();
  fireEvent.keyDown(rail()[0], { key: 'End' });
  await waitFor(() => expect(document.activeElement?.getAttribute('aria-label')).toBe('srv09999'));
  fireEvent.keyDown(document.activeElement!, { key: 'ArrowUp' });
  expect(document.activeElement?.getAttribute('aria-label')).toBe('srv09998');
  expect(rail().length).toBeLessThan(100);
  await waitFor(() => expect(document.querySelector('.rail-more.down')).toBeNull());
  expect(Number(document.querySelector('.rail-more.up')!.textContent!.replace(/\D/g, ''))).toBeGreaterThan(
    9_900,
  );
});
