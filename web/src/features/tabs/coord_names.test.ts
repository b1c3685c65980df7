import { describe, expect, test } from 'vitest';
import { panesOf, type Layout, type Pane, type Tab } from '../../store/tab_types';
import { coordPaneNames, paneLiveFolder, stripTitles } from './coord_names';

const pane = (id: string, extra: Partial<Pane> = {}): Pane => ({
  id,
  kind: 'local',
  title: 'bash',
  status: 'connected',
  ...extra,
});
const tab = (title: string, ...panes: Pane[]): Tab => {
  const layout: Layout =
    panes.length === 1
      ? { type: 'pane', pane: panes[0] }
      : {
          type: 'split',
          id: `s-${title}`,
          dir: 'row',
          ratio: 0.5,
          a: { type: 'pane', pane: panes[0] },
          b: { type: 'pane', pane: panes[1] },
        };
  return { id: `t-${panes[0].id}`, title, layout, activePaneId: panes[0].id };
};
const shown = (t: Tab) => t.title;

describe('the registry names of panes', () => {
  test.each([
    ['names as the strip shows them', [tab('home', pane('a')), tab('work', pane('b'))], ['home', 'work']],
    [
      'the later of two equal names gets a number',
      [tab('home', pane('a')), tab('work', pane('b')), tab('work', pane('c'))],
      ['home', 'work', 'work · 2'],
    ],
    [
      'letter case does not tell names apart',
      [tab('Work', pane('a')), tab('work', pane('b'))],
      ['Work', 'work · 2'],
    ],
    ['the two panes of a split tab', [tab('api', pane('a'), pane('b'))], ['api', 'api · 2']],
    [
      'a number a tab already bears is skipped',
      [tab('web · 2', pane('a')), tab('web', pane('b')), tab('web', pane('c'))],
      ['web · 2', 'web', 'web · 3'],
    ],
    ['an empty title', [tab('  ', pane('a'))], ['pane']],
  ])('%s', (_name, tabs, names) => {
    const got = coordPaneNames(tabs, shown);
    expect(tabs.flatMap((t) => panesOf(t.layout)).map((p) => got.get(p.id))).toEqual(names);
  });

  test('the strip marks a tab of a taken name as the registry does', () => {
    const tabs = [tab('work', pane('a')), tab('api', pane('b'), pane('c')), tab('work', pane('d'))];
    const names = coordPaneNames(tabs, shown);
    const titleOf = stripTitles(tabs, shown);
    expect(tabs.map(titleOf)).toEqual(['work', 'api', 'work · 2']);
    for (const t of tabs) expect(titleOf(t)).toBe(names.get(panesOf(t.layout)[0].id));
  });

  test.each([
    [{ cwd: '/w/work', launchCwd: '/w/home' }, '/w/work'],
    [{ agentSession: { sessionId: 'c', cwd: '/w/agent' }, launchCwd: '/w/home' }, '/w/agent'],
    [{ launchCwd: '/w/home' }, '/w/home'],
    [{ cwd: '/w/home', agentProc: 'claude', agentSession: { sessionId: 'c', cwd: '/w/work' } }, '/w/work'],
    [{ cwd: '/w/home', agentLive: true, agentSession: { sessionId: 'c', cwd: '/w/work' } }, '/w/work'],
    [{ cwd: '/w/home', agentSession: { sessionId: 'c', cwd: '/w/work' } }, '/w/home'],
    [{ cwd: '/w/home', agentProc: 'claude' }, '/w/home'],
    [{}, ''],
  ])('the live folder of %j is %j', (extra, folder) => {
    expect(paneLiveFolder(pane('p', extra as Partial<Pane>))).toBe(folder);
  });
});
