// @vitest-environment node
import { describe, expect, it } from 'vitest';
import type { ConversationEntry, PaneResultQuery, Server } from '../../api/records';
import type { Pane, Tab } from '../../store/tab_types';
import en from '../../i18n/catalogues/report_en';
import ja from '../../i18n/catalogues/report_ja';
import ko from '../../i18n/catalogues/report_ko';
import zh from '../../i18n/catalogues/report_zh';
import { fillParams } from '../../i18n/particles';
import { buildReport, type ReportDeps } from './report_build';
import { kindRange, renderReport } from './report_model';

const H = 3_600_000;
const now = new Date(2026, 2, 10, 15, 30).getTime();

const pane = (over: Partial<Pane>): Pane => ({
  id: 'p',
  kind: 'local',
  title: 'pane',
  status: 'connected',
  ...over,
});
const tab = (id: string, title: string, ...panes: Pane[]): Tab => {
  const [first, second] = panes;
  return {
    id,
    title,
    activePaneId: first.id,
    layout: second
      ? {
          type: 'split',
          id: `${id}s`,
          dir: 'row',
          ratio: 0.5,
          a: { type: 'pane', pane: first },
          b: { type: 'pane', pane: second },
        }
      : { type: 'pane', pane: first },
  };
};
const conv = (
  sessionId: string,
  mtimeMs: number,
  over: Partial<ConversationEntry> = {},
): ConversationEntry => ({
  sessionId,
  agent: 'claude',
  title: `title ${sessionId}`,
  cwd: '',
  mtimeMs,
  path: `/logs/${sessionId}.jsonl`,
  ...over,
});

interface Fake extends ReportDeps {
  asked: PaneResultQuery[];
  scripts: Array<{ serverId: string | null; script: string }>;
  maxInFlight: number;
}

function fake(over: Partial<ReportDeps> & { answers?: Record<string, string> } = {}): Fake {
  let inFlight = 0;
  const f: Fake = {
    asked: [],
    scripts: [],
    maxInFlight: 0,
    now: () => now,
    tabs: () => [],
    servers: () => [{ id: 'srv', name: 'build box', host: 'box' } as unknown as Server],
    remoteUsage: () => true,
    claudeSessionsLocal: async () => [],
    claudeSessionsRemote: async () => [],
    assistantPaneResult: async (q) => {
      f.asked.push(q);
      inFlight += 1;
      f.maxInFlight = Math.max(f.maxInFlight, inFlight);
      await new Promise((r) => setTimeout(r, 1));
      inFlight -= 1;
      return over.answers?.[q.agentSession] ?? null;
    },
    probeExec: async (serverId, script) => {
      f.scripts.push({ serverId, script });
      return '';
    },
    usageReport: async () => ({ total: { found: true, costUsd: 1.5, messages: 4 } }),
    usageRemote: async () => ({ total: { found: false } }),
    ...over,
  };
  return f;
}

describe('buildReport', () => {
  it('keeps an open conversation once, as the open entry, with the listed title and time', async () => {
    const deps = fake({
      tabs: () => [
        tab(
          't1',
          'api',
          pane({
            id: 'a',
            cwd: '/w/api',
            agentLive: true,
            agentState: 'waiting',
            agentSession: { sessionId: 's1', at: 0, agent: 'claude' },
          }),
          pane({ id: 'b', sawAgent: true, agentLive: false }),
        ),
        tab('t2', 'shell', pane({ id: 'c' })),
      ],
      claudeSessionsLocal: async () => [conv('s1', now - H), conv('s2', now - 2 * H)],
      answers: { s1: '## Need a decision\nmore', s2: '```\n- Shipped it' },
    });
    const report = await buildReport(kindRange('today', now), 'today', deps);
    expect(report.entries.map((e) => [e.sessionId, e.status, e.title, e.at, e.lastLine, e.agent])).toEqual([
      ['s1', 'waiting', 'title s1', now - H, 'Need a decision', 'claude'],
      [undefined, 'done', 'api', now, '', 'agent'],
      ['s2', 'ended', 'title s2', now - 2 * H, 'Shipped it', 'claude'],
    ]);
    expect(report.usage).toEqual([{ place: '', costUsd: 1.5, messages: 4 }]);
    expect(deps.asked[0]).toEqual({
      kind: 'local',
      serverId: '',
      agent: 'claude',
      agentSession: 's1',
      cwd: '/w/api',
    });
  });

  it('a past range shows no open tabs and counts only commits', async () => {
    const deps = fake({
      tabs: () => [tab('t1', 'api', pane({ agentLive: true, agentState: 'working', cwd: '/w' }))],
      claudeSessionsLocal: async () => [conv('old', now - 20 * H, { cwd: '/w' })],
    });
    const report = await buildReport(kindRange('yesterday', now), 'yesterday', deps);
    expect(report.entries.map((e) => e.sessionId)).toEqual(['old']);
    expect(deps.scripts).toHaveLength(1);
    expect(deps.scripts[0].script).not.toContain('ls-files');
  });

  it('caps past conversations at 40, newest first, and asks at most four answers at a time', async () => {
    const many = Array.from({ length: 50 }, (_, i) => conv(`s${i}`, now - (i + 1) * 60_000));
    const deps = fake({ claudeSessionsLocal: async () => many });
    const report = await buildReport(kindRange('today', now), 'today', deps);
    expect(report.entries).toHaveLength(40);
    expect(report.entries[0].sessionId).toBe('s0');
    expect(report.entries[39].sessionId).toBe('s39');
    expect(deps.asked).toHaveLength(40);
    expect(deps.maxInFlight).toBe(4);
  });

  it('runs one check per place and gives each folder its g{i}= counts', async () => {
    const deps = fake({
      tabs: () => [
        tab(
          't1',
          'remote',
          pane({ kind: 'ssh', serverId: 'srv', host: 'box', cwd: "/srv/it's", sawAgent: true }),
        ),
        tab(
          't2',
          'local',
          pane({ cwd: '/w/a', sawAgent: true }),
          pane({ id: 'q', cwd: '/w/b', sawAgent: true }),
        ),
      ],
      claudeSessionsRemote: async () => [conv('r1', now - H, { cwd: "/srv/it's" })],
      usageRemote: async () => ({ total: { found: true, costUsd: 2, messages: 1 } }),
      probeExec: async (serverId, script) => {
        deps.scripts.push({ serverId, script });
        return serverId ? 'g0=2 5\n' : 'g0=none\ng1=1 1\n';
      },
    });
    const report = await buildReport(kindRange('today', now), 'today', deps);
    const counts = report.entries.map((e) => [e.place, e.cwd, e.files, e.commits]);
    expect(counts).toEqual([
      ['build box', "/srv/it's", 5, 2],
      ['', '/w/a', undefined, undefined],
      ['', '/w/b', 1, 1],
      ['build box', "/srv/it's", 5, 2],
    ]);
    expect(deps.scripts.map((s) => s.serverId).sort()).toEqual([null, 'srv']);
    const remote = deps.scripts.find((s) => s.serverId)!.script;
    expect(remote.startsWith("sh -c '")).toBe(true);
    expect(report.usage.map((u) => u.place)).toEqual(['', 'build box']);
  });

  it('leaves out what failing calls would have given', async () => {
    const fail = async () => {
      throw new Error('down');
    };
    const deps = fake({
      tabs: () => [tab('t', 'x', pane({ kind: 'ssh', serverId: 'srv', cwd: '/x', sawAgent: true }))],
      claudeSessionsLocal: fail,
      claudeSessionsRemote: fail,
      assistantPaneResult: fail,
      probeExec: fail,
      usageReport: fail,
      usageRemote: fail,
    });
    const report = await buildReport(kindRange('today', now), 'today', deps);
    expect(report.entries).toHaveLength(1);
    expect(report.entries[0]).toMatchObject({ lastLine: '', place: 'build box' });
    expect(report.entries[0].files).toBeUndefined();
    expect(report.usage).toEqual([]);
  });

  // The count line says how many conversations the period held, and how many
  // of them the capped list shows, in every language.
  const catalogues = { en, ja, ko, zh };
  const countHead: Record<keyof typeof catalogues, (n: number, total: number) => string> = {
    en: (n, total) =>
      n < total
        ? `${n} of ${total} conversation${total === 1 ? '' : 's'} (`
        : `${n} conversation${n === 1 ? '' : 's'} (`,
    ja: (n, total) => (n < total ? `会話 ${total} 件中 ${n} 件 (` : `会話 ${n} 件 (`),
    ko: (n, total) => (n < total ? `대화 ${total}개 중 ${n}개 (` : `대화 ${n}개 (`),
    zh: (n, total) => (n < total ? `${total} 个对话中的 ${n} 个（` : `${n} 个对话（`),
  };
  const cases = [0, 1, 39, 40, 41, 250].flatMap((past) =>
    [0, 1].flatMap((open) =>
      (Object.keys(catalogues) as Array<keyof typeof catalogues>).map((lang) => [past, open, lang] as const),
    ),
  );
  it.each(cases)('%i past and %i open conversations are counted in %s', async (past, open, lang) => {
    const listed = Array.from({ length: past }, (_, i) => conv(`s${i}`, now - (i + 1) * 60_000));
    const panes = Array.from({ length: open }, (_, i) =>
      tab(`t${i}`, 'tab', pane({ id: `o${i}`, sawAgent: true, agentLive: true, agentState: 'working' })),
    );
    const deps = fake({ tabs: () => panes, claudeSessionsLocal: async () => listed });
    const report = await buildReport(kindRange('today', now), 'today', deps);
    const shown = open + Math.min(past, 40);
    expect(report.entries).toHaveLength(shown);
    const messages: Record<string, string> = catalogues[lang];
    const text = renderReport(report, (key, params) => fillParams(lang, messages[key] ?? key, params));
    const line = text.split('\n').find((l) => l.includes(' · '))!;
    expect(line.slice(line.indexOf(' · ') + 3)).toMatch(
      new RegExp(`^${escapeRe(countHead[lang](shown, open + past))}`),
    );
  });
});

const escapeRe = (s: string) => s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
