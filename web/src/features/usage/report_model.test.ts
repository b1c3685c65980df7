// @vitest-environment node
import { describe, expect, it } from 'vitest';
import en from '../../i18n/catalogues/report_en';
import { fillParams } from '../../i18n/particles';
import {
  answerFirstLine,
  checkScript,
  kindRange,
  parseCheckOutput,
  parseReportPeriod,
  renderReport,
  reportFileName,
  type Report,
  type ReportEntry,
} from './report_model';

const t = (key: string, params?: Record<string, string | number>) => fillParams('en', en[key] ?? key, params);
const at = (y: number, mo: number, d: number, h = 0, mi = 0) => new Date(y, mo - 1, d, h, mi).getTime();
const now = at(2026, 3, 10, 15, 30);

describe('report ranges', () => {
  it.each([
    ['today', at(2026, 3, 10), now],
    ['yesterday', at(2026, 3, 9), at(2026, 3, 10)],
    ['week', at(2026, 3, 4), now],
  ] as const)('%s runs from its midnight', (kind, from, to) => {
    expect(kindRange(kind, now)).toEqual({ from, to });
  });

  it.each([
    [undefined, undefined, { from: at(2026, 3, 10), to: now }],
    ['yesterday', undefined, { from: at(2026, 3, 9), to: at(2026, 3, 10) }],
    ['2026-03-01', 'today', { from: at(2026, 3, 1), to: now }],
    ['2026-03-01', 'yesterday', { from: at(2026, 3, 1), to: at(2026, 3, 10) }],
    ['2026-03-01', '2026-03-02', { from: at(2026, 3, 1), to: at(2026, 3, 3) }],
    ['2026-03-09', '2026-03-10', { from: at(2026, 3, 9), to: now }],
    ['now', undefined, { from: at(2026, 3, 10), to: at(2026, 3, 11) }],
  ])('the assistant period %s .. %s', (start, end, range) => {
    expect(parseReportPeriod(start, end, now)).toEqual(range);
  });

  it.each([
    ['tomorrow', undefined, 'cannot read the date "tomorrow" — use YYYY-MM-DD'],
    ['2026-02-30', undefined, 'cannot read the date "2026-02-30" — use YYYY-MM-DD'],
    ['2026-03-05', '2026-03-01', 'the period ends before it starts'],
    ['today', '2026-03-01', 'the period ends before it starts'],
  ])('refuses %s .. %s', (start, end, message) => {
    expect(() => parseReportPeriod(start, end, now)).toThrow(message);
  });
});

describe('last answer line', () => {
  it.each([
    ['plain', 'Done: the tests pass.\nmore', 'Done: the tests pass.'],
    [
      'blank lines, fence and rules skipped',
      '\n  \n```ts\n---\n===\n_ _ _\n**Fixed** the bug',
      'Fixed the bug',
    ],
    ['heading mark', '## Summary of work', 'Summary of work'],
    ['bullet', '- added **two** tests', 'added two tests'],
    ['quote', '> quoted', 'quoted'],
    ['numbered', '12. step twelve', 'step twelve'],
    ['CRLF', 'first\r\nsecond', 'first'],
    ['nothing', null, ''],
    ['only bold marks', '**\nreal', 'real'],
  ])('%s', (_name, answer, line) => {
    expect(answerFirstLine(answer)).toBe(line);
  });

  it('cuts to 140 characters with an ellipsis', () => {
    const long = 'é'.repeat(200);
    expect(answerFirstLine(long)).toBe(`${'é'.repeat(139)}…`);
    expect(answerFirstLine('x'.repeat(140))).toBe('x'.repeat(140));
  });
});

describe('check script text', () => {
  it('quotes each folder once and leaves out one with a control character', () => {
    const script = checkScript(["/w/it's", '/w/bad\nname', '/w/$(touch x)'], { from: 1000, to: 5000 }, false);
    expect(script).toContain(`s='@1 +0000'; u='@5 +0000'`);
    expect(script).toContain(`chk 0 '/w/it'\\''s'`);
    expect(script).toContain(`chk 2 '/w/$(touch x)'`);
    expect(script).not.toContain('bad');
    expect(script).not.toContain('ls-files');
    expect(checkScript(['/w'], { from: 0, to: 1 }, true)).toContain('ls-files --others --exclude-standard');
  });

  it('reads only g{i}= lines with two counts', () => {
    const got = parseCheckOutput('g0=3 7\r\ng1=none\nnoise\ng2=0 0\ng3=1\ng4=x 1\n g5=2 2 \n');
    expect([...got]).toEqual([
      [0, { commits: 3, files: 7 }],
      [2, { commits: 0, files: 0 }],
      [5, { commits: 2, files: 2 }],
    ]);
  });
});

describe('report Markdown', () => {
  const entry = (over: Partial<ReportEntry>): ReportEntry => ({
    title: 'Fix login',
    agent: 'claude',
    place: '',
    status: 'ended',
    at: at(2026, 3, 10, 9, 5),
    lastLine: '',
    ssh: false,
    ...over,
  });

  it('renders a day with usage, open and past conversations', () => {
    const report: Report = {
      range: { from: at(2026, 3, 10), to: now },
      kind: 'today',
      generatedAt: now,
      usage: [
        { place: '', costUsd: 1.234, messages: 12 },
        { place: 'build box', costUsd: 2, messages: 3 },
      ],
      entries: [
        entry({
          title: '  Add   tests ',
          tab: 'api  tab',
          status: 'waiting',
          at: now,
          cwd: '/w/api',
          lastLine: 'Which   branch?',
          files: 3,
          commits: 2,
        }),
        entry({ title: '', place: 'build box', cwd: '/srv/x', agent: 'agent', files: 0, commits: 0 }),
      ],
    };
    expect(renderReport(report, t)).toBe(
      [
        '# What got done today — 2026-03-10',
        '',
        'Period: 2026-03-10 00:00 – 15:30 · 2 conversations (1 finished · 1 in progress)',
        '',
        '## Usage and cost',
        '',
        '- This PC: $1.23 · 12 messages',
        '- build box: $2.00 · 3 messages',
        '- **Total: $3.23**',
        '',
        "Usage is the status bar's number: the last 24 hours whatever the period, Claude on this PC and connected servers.",
        '',
        '## Conversations',
        '',
        '### ✋ Add tests',
        '- Where: This PC · /w/api (tab "api tab")',
        '- Claude · waiting for you · 15:30',
        '- Last answer: Which branch?',
        '- 3 files changed in the folder (2 commits)',
        '',
        '### ✅ (untitled)',
        '- Where: build box · /srv/x',
        '- agent · finished · 09:05',
        '- 0 files changed in the folder',
        '',
      ].join('\n'),
    );
  });

  it('renders an empty week without a usage section or a total for one place', () => {
    const week: Report = {
      range: { from: at(2026, 3, 4), to: now },
      kind: 'week',
      generatedAt: now,
      usage: [],
      entries: [],
    };
    expect(renderReport(week, t)).toBe(
      [
        '# What got done — 2026-03-04 – 2026-03-10',
        '',
        'Period: 2026-03-04 00:00 – 2026-03-10 15:30 · 0 conversations (0 finished · 0 in progress)',
        '',
        '## Conversations',
        '',
        'No agent conversations in this period.',
        '',
      ].join('\n'),
    );
    const one = renderReport({ ...week, usage: [{ place: '', costUsd: 1, messages: 1 }] }, t);
    expect(one).toContain('- This PC: $1.00 · 1 message\n\nUsage is');
    expect(one).not.toContain('Total');
  });

  it.each([
    [{ from: at(2026, 3, 9), to: at(2026, 3, 10) }, 'corvella-report-2026-03-09.md'],
    [{ from: at(2026, 3, 10), to: now }, 'corvella-report-2026-03-10.md'],
    [{ from: at(2026, 3, 4), to: now }, 'corvella-report-2026-03-04_2026-03-10.md'],
  ])('names the file of %o %s', (range, name) => {
    expect(reportFileName(range)).toBe(name);
  });
});
