import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import type { Snippet } from '../../api/records';
import { buildLeadSnippet } from '../../store/lead_snippet';
import { useStore } from '../../app/main_store';
import type { Pane, Tab } from '../../store/tab_types';
import { installFakeBackend, type FakeBackend } from '../../testing/fake_backend';
import {
  expandSnippet,
  expandSnippetParts,
  isPlainTab,
  runSnippetInPane,
  snippetsForPane,
  type SnippetEnv,
} from './snippet_run';

let fake: FakeBackend;
beforeEach(() => {
  fake = installFakeBackend();
  fake.on('ssh_send', () => null);
  fake.on('type_prompt', () => null);
  localStorage.clear();
});
afterEach(() => {
  fake.uninstall();
  document.body.innerHTML = '';
  useStore.setState({ tabs: [], activeTabId: null });
});

const pane = (extra: Partial<Pane> = {}): Pane => ({
  id: 'pane-1',
  kind: 'local',
  title: 'web · 2',
  status: 'connected',
  sessionId: 'sess-1',
  cwd: '/home/me/proj/src',
  ...extra,
});
const snip = (extra: Partial<Snippet>): Snippet => ({ id: 'x', name: 'n', body: 'b', ...extra });

describe('snippetsForPane', () => {
  const saved = { ...pane({ kind: 'ssh', serverId: 'srv1', cwd: '/srv/app' }) };
  const savedLocal = pane({ serverId: 'loc1', cwd: '/home/me/proj' });
  test.each<[string, Partial<Snippet>, Pane | null, boolean]>([
    ['any host anywhere', {}, pane(), true],
    ['local in a local pane', { host: 'local' }, pane(), true],
    ['local in an SSH pane', { host: 'local' }, saved, false],
    ['a server id in its pane', { host: 'srv1' }, saved, true],
    ['a server id elsewhere', { host: 'srv1' }, pane(), false],
    ['a saved local server matches local', { host: 'local' }, savedLocal, true],
    ['a saved local server matches its id', { host: 'loc1' }, savedLocal, true],
    ['a folder below', { cwd: '/home/me/proj/' }, pane(), true],
    ['a folder in other case', { cwd: '/home/me/proj' }, pane({ cwd: '/HOME/ME/PROJ' }), true],
    ['a plain text prefix', { cwd: '/home/me/proj' }, pane({ cwd: '/home/me/project2' }), true],
    ['backslashes', { cwd: 'C:\\work\\' }, pane({ cwd: 'c:\\Work\\memo' }), true],
    ['another folder', { cwd: '/srv' }, pane(), false],
    [
      'the launch folder without a reported one',
      { cwd: '/opt/x' },
      pane({ cwd: undefined, launchCwd: '/opt/x/y' }),
      true,
    ],
    ['no pane, no limits', {}, null, true],
    ['no pane, a host limit', { host: 'local' }, null, false],
    ['no pane, a folder limit', { cwd: '/a' }, null, false],
  ])('%s', (_name, extra, p, offered) => {
    expect(snippetsForPane([snip(extra)], p, false, true)).toHaveLength(offered ? 1 : 0);
  });

  test('coordination-only and lead snippets follow coordination and the kind of tab', () => {
    const coord = snip({ id: 'c', coordOnly: true });
    const lead = { ...buildLeadSnippet('en'), id: 'lead', coordOnly: false };
    const list = [coord, lead];
    expect(snippetsForPane(list, pane(), false, true).map((s) => s.id)).toEqual(['lead']);
    expect(snippetsForPane(list, pane(), true, true).map((s) => s.id)).toEqual(['c', 'lead']);
    expect(snippetsForPane(list, pane(), true, false).map((s) => s.id)).toEqual(['c']);
  });

  test('a tab is plain unless it leads or belongs to a group or link', () => {
    const tab = (id: string, paneId: string, extra: Partial<Tab> = {}): Tab => ({
      id,
      title: id,
      layout: { type: 'pane', pane: pane({ id: paneId }) },
      activePaneId: paneId,
      ...extra,
    });
    const lead = tab('lead', 'p1');
    const helper = tab('helper', 'p2', { link: { leadPaneId: 'p1' } });
    const alone = tab('alone', 'p3');
    const tabs = [lead, helper, alone];
    expect([lead, helper, alone].map((t) => isPlainTab(tabs, t))).toEqual([false, false, true]);
    expect(isPlainTab(tabs, undefined)).toBe(true);
  });
});

function env(extra: Partial<SnippetEnv> = {}): SnippetEnv & { asked: Array<[string, string, string[]]> } {
  const asked: Array<[string, string, string[]]> = [];
  return {
    asked,
    ask: async (label, initial, options) => {
      asked.push([label, initial, options]);
      return initial || 'typed';
    },
    selection: () => 'sel',
    lastOutput: async () => 'out',
    clipboard: async () => 'clip',
    branch: async () => 'main',
    today: () => new Date(2026, 0, 5, 12),
    ...extra,
  };
}

describe('expandSnippet', () => {
  test.each([
    ['{{cwd}} {{ host }} {{USER}} {{name}} {{date}}', '/home/me/proj/src web.example me web · 2 2026-01-05'],
    ['{{Branch}}|{{ branch }}|{{branch}}', 'main|main|main'],
    ['{{nosuch}} {{selection}} {{lastOutput}} {{clipboard}}', '{{nosuch}} sel out clip'],
  ])('%j becomes %j', async (body, expected) => {
    expect(await expandSnippet(body, pane({ host: 'web.example', user: 'me' }), env())).toBe(expected);
  });

  test('a question asked twice is asked once, and its answer is offered first the next time', async () => {
    const first = env({ ask: async () => 'prod' });
    expect(await expandSnippet('deploy {{?Env|dev|prod}} then {{ ?env|dev|prod }}', pane(), first)).toBe(
      'deploy prod then prod',
    );
    const second = env();
    await expandSnippet('{{?Env|dev|prod}}', pane(), second);
    expect(second.asked).toEqual([['Env', 'prod', ['dev', 'prod']]]);
  });

  test.each([
    ['{{?Message=hello there}}', ['Message', 'hello there', []]],
    ['{{?Env|}}', ['Env', '', []]],
    ['{{?}}', ['', '', []]],
    ['{{? Pick | a | | b }}', ['Pick', 'a', ['a', 'b']]],
  ])('question %j asks %j', async (body, asked) => {
    const e = env();
    await expandSnippet(body, pane(), e);
    expect(e.asked).toEqual([asked]);
  });

  test('a cancelled question cancels the run', async () => {
    expect(await expandSnippet('a {{?x}} b', pane(), env({ ask: async () => null }))).toBeNull();
  });

  test('outside values lose control characters but tab and line feed, and a line break is noted', async () => {
    const e = env({ clipboard: async () => 'rm -rf x\u0003\u001b[A\r\nls\tla', selection: () => 'one' });
    const got = await expandSnippetParts('{{clipboard}} {{selection}}', pane(), e);
    expect(got).toEqual({ text: 'rm -rf x[A\nls\tla one', outsideLineBreak: true });
    const plain = await expandSnippetParts('{{selection}}', pane(), e);
    expect(plain?.outsideLineBreak).toBe(false);
  });
});

describe('runSnippetInPane', () => {
  const sent = () => fake.paneInput().map(([, text]) => text);
  const place = (p: Pane) =>
    useStore.setState({
      tabs: [{ id: 't1', title: 't', layout: { type: 'pane', pane: p }, activePaneId: p.id }],
      activeTabId: 't1',
      settings: {},
      localShellName: 'bash',
    });

  test.each<[string, Partial<Snippet>, Partial<Pane>, string[]]>([
    ['a command with Enter', { body: 'ls {{cwd}}', sendEnter: true }, {}, ['ls /home/me/proj/src\r']],
    ['a command to finish by hand', { body: 'git commit -m ' }, {}, ['git commit -m ']],
    [
      'a prompt to a plain shell starts the agent',
      { kind: 'agent', body: "fix it's\n   tests  " },
      {},
      [`claude 'fix it'\\''s tests'\r`],
    ],
    ['an OpenCode prompt', { kind: 'opencode', body: 'go' }, {}, [`opencode --prompt 'go'\r`]],
    [
      'a prompt to a working agent is typed',
      { kind: 'codex', body: 'a\nb' },
      { agentLive: true, agentState: 'working' },
      ['a b', '\r'],
    ],
  ])('%s', async (_name, extra, paneExtra, lines) => {
    const p = pane(paneExtra);
    place(p);
    expect(await runSnippetInPane(p, snip(extra), {}, env())).toBe(true);
    await vi.waitFor(() => expect(sent()).toEqual(lines), { timeout: 60_000 });
  });

  test('a pane without a connected session takes nothing', async () => {
    const p = pane({ status: 'closed' });
    place(p);
    expect(await runSnippetInPane(p, snip({ body: 'ls', sendEnter: true }), {}, env())).toBe(false);
    expect(sent()).toEqual([]);
  });

  test('a pane that went away while a question was open takes nothing', async () => {
    const p = pane();
    place(p);
    const e = env({
      ask: async () => {
        useStore.setState({ tabs: [] });
        return 'x';
      },
    });
    expect(await runSnippetInPane(p, snip({ body: '{{?q}}', sendEnter: true }), {}, e)).toBe(false);
  });

  test('a multi-line clipboard in a command that presses Enter is shown for editing first', async () => {
    const p = pane();
    place(p);
    const e = env({ clipboard: async () => 'echo one\nrm -rf ~' });
    const run = runSnippetInPane(p, snip({ name: 'paste', body: '{{clipboard}}', sendEnter: true }), {}, e);
    const field = await vi.waitFor(
      () => {
        const area = document.querySelector<HTMLTextAreaElement>('textarea.confirm-input');
        if (!area) throw new Error('no edit card yet');
        return area;
      },
      { timeout: 60_000 },
    );
    expect(field.value).toBe('echo one\nrm -rf ~');
    expect(sent()).toEqual([]);
    field.value = 'echo one';
    document.querySelector<HTMLButtonElement>('.confirm-card .btn.primary')?.click();
    expect(await run).toBe(true);
    await vi.waitFor(() => expect(sent()).toEqual(['echo one\r']), { timeout: 60_000 });
  });
});
