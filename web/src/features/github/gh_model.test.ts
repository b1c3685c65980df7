import { describe, expect, it } from 'vitest';
import type { ToolResult } from '../../api/records';
import {
  check_bucket,
  ci_fix_prompt,
  ci_log_excerpt,
  ci_summary,
  collect_review_comments,
  delete_branch_args,
  draft_pr_text,
  failed_runs,
  gh_failure_text,
  gh_install_hint,
  gh_problem,
  issue_number_of_branch,
  parse_commit_log,
  parse_pr_view,
  pr_create_args,
  pr_recheck_interval,
  pr_summary_text,
  pr_url_in,
  review_prompt,
  runnable_hint,
  title_from_branch,
  type PullRequest,
} from './gh_model';

const run = (code: number, stderr = '', stdout = '', missing = false): ToolResult => ({
  code,
  stderr,
  stdout,
  missing,
});

describe('gh_problem', () => {
  it.each([
    ['missing flag', run(1, '', '', true), 'missing'],
    ['127', run(127), 'missing'],
    ['success', run(0, 'warning: x'), null],
    ['no folder', run(97, 'no such folder: /x'), 'noDir'],
    ['code 4 without text', run(4), 'auth'],
    ['HTTP 401 in any case', run(1, 'HTTP 401: Bad credentials'), 'auth'],
    ['sign-in hint on stdout', run(1, '', 'please run: gh auth login'), 'auth'],
    ['not a repository', run(128, 'fatal: not a git repository (or any parent)'), 'notRepo'],
    ['no remotes', run(1, 'no git remotes found'), 'noRemote'],
    ['base repo', run(1, 'could not determine base repo'), 'noRemote'],
    ['no PR', run(1, 'no pull requests found for branch "x"'), 'noPr'],
    ['anything else', run(1, 'HTTP 500'), 'other'],
  ])('%s', (_, r, want) => expect(gh_problem(r)).toBe(want));
});

describe('gh_failure_text', () => {
  it.each([
    ['last four non-blank error lines', run(1, 'a\n\nb\nc\nd\ne\n'), 'b\nc\nd\ne'],
    ['stdout when stderr is blank', run(2, '  ', 'out line\n'), 'out line'],
    ['the code when nothing was said', run(3), 'exit 3'],
    ['cut at 400', run(1, 'x'.repeat(450)), `${'x'.repeat(400)}…`],
  ])('%s', (_, r, want) => expect(gh_failure_text(r)).toBe(want));
});

describe('check_bucket and ci_summary', () => {
  it.each([
    [{ __typename: 'StatusContext', state: 'SUCCESS' }, 'pass'],
    [{ state: 'ERROR' }, 'fail'],
    [{ state: 'PENDING' }, 'pending'],
    [{ status: 'IN_PROGRESS', conclusion: '' }, 'pending'],
    [{ status: 'COMPLETED', conclusion: 'neutral' }, 'pass'],
    [{ status: 'COMPLETED', conclusion: 'SKIPPED' }, 'skip'],
    [{ status: 'COMPLETED', conclusion: 'STARTUP_FAILURE' }, 'fail'],
    [{ status: 'COMPLETED' }, 'pending'],
  ])('%j is %s', (item, want) => expect(check_bucket(item)).toBe(want));

  const pr = (buckets: string[]) =>
    ({ checks: buckets.map((bucket) => ({ name: 'c', bucket, url: '' })) }) as unknown as PullRequest;
  it.each([
    [['skip', 'skip'], 'none'],
    [['pass', 'pending', 'fail'], 'fail'],
    [['pass', 'pending'], 'pending'],
    [['pass', 'skip'], 'pass'],
  ])('%j sums to %s', (buckets, want) => expect(ci_summary(pr(buckets))).toBe(want));
});

const VIEW = JSON.stringify({
  number: 7,
  title: 'Add login',
  url: 'https://github.com/acme/w/pull/7',
  state: 'OPEN',
  isDraft: true,
  headRefName: 'feat/login',
  baseRefName: 'main',
  mergeable: 'CONFLICTING',
  reviewDecision: 'CHANGES_REQUESTED',
  reviewRequests: [{ login: 'x' }],
  isCrossRepository: true,
  statusCheckRollup: [
    {
      name: 'build',
      status: 'COMPLETED',
      conclusion: 'FAILURE',
      detailsUrl: 'https://github.com/acme/w/actions/runs/11/job/1',
    },
    {
      name: 'lint',
      status: 'COMPLETED',
      conclusion: 'FAILURE',
      detailsUrl: 'https://github.com/acme/w/actions/runs/11/job/2',
    },
    { context: 'ext-ci', state: 'FAILURE', targetUrl: 'https://ci.example/9' },
    { status: 'QUEUED' },
  ],
});

describe('parse_pr_view', () => {
  it('reads the fields the chip and the work-flow need', () => {
    const pr = parse_pr_view(VIEW)!;
    expect(pr).toMatchObject({
      number: 7,
      state: 'draft',
      head: 'feat/login',
      reviewRequested: true,
      crossRepo: true,
    });
    expect(pr.checks.map((c) => [c.name, c.bucket])).toEqual([
      ['build', 'fail'],
      ['lint', 'fail'],
      ['ext-ci', 'fail'],
      ['check', 'pending'],
    ]);
    expect(failed_runs(pr)).toEqual([{ run: '11', name: 'build' }]);
    expect(pr_summary_text(pr).split('\n')).toEqual([
      'PR #7 "Add login" · draft · feat/login → main',
      'https://github.com/acme/w/pull/7',
      'CI: fail (failed: build, lint, ext-ci) (1 running)',
      'review: CHANGES_REQUESTED · review requested',
      'conflicts with the base branch',
    ]);
  });
  it.each([
    ['not JSON', 'no pull requests'],
    ['no number', '{"number":"7"}'],
    ['an array', '[]'],
  ])('%s gives none', (_, text) => expect(parse_pr_view(text)).toBeNull());
  it.each([
    ['MERGED', true, 'merged'],
    ['closed', false, 'closed'],
    ['OPEN', false, 'open'],
  ])('state %s (draft %s) is %s', (state, isDraft, want) =>
    expect(parse_pr_view(JSON.stringify({ number: 1, state, isDraft }))!.state).toBe(want),
  );
});

describe('pr_recheck_interval', () => {
  const open = parse_pr_view(JSON.stringify({ number: 1, state: 'OPEN' }))!;
  const pending = parse_pr_view(
    JSON.stringify({ number: 1, state: 'OPEN', statusCheckRollup: [{ status: 'QUEUED' }] }),
  )!;
  const merged = parse_pr_view(JSON.stringify({ number: 1, state: 'MERGED' }))!;
  it.each([
    [null, 'auth', 600_000],
    [null, 'notRepo', Infinity],
    [null, 'noPr', 300_000],
    [null, null, 300_000],
    [merged, null, 900_000],
    [pending, null, 30_000],
    [open, null, 90_000],
  ] as const)('%#', (pr, problem, want) => expect(pr_recheck_interval(pr, problem)).toBe(want));
});

describe('ci_log_excerpt', () => {
  it('keeps hits with their neighbours, heads each job and step, and cleans the lines', () => {
    const log = [
      'build\tsetup\t2024-05-01T10:00:00.1234567Z ##[group]Run setup',
      'build\tsetup\t2024-05-01T10:00:00Z preparing',
      'build\ttest\t2024-05-01T10:00:01Z \x1b[31mrunning 3 tests\x1b[0m\r',
      'build\ttest\t2024-05-01T10:00:02Z ##[error]assertion failed: left == right',
      'build\ttest\t2024-05-01T10:00:03Z   at src/a.rs:4',
      'build\ttest\t2024-05-01T10:00:04Z ok line',
      'lint\trun\t2024-05-01T10:00:05Z warning only',
      'lint\trun\t2024-05-01T10:00:06Z Error: cannot find module x',
      'lint\trun\t2024-05-01T10:00:07Z done',
    ].join('\n');
    expect(ci_log_excerpt(log)).toBe(
      [
        '[build / test]',
        'running 3 tests',
        'error: assertion failed: left == right',
        '  at src/a.rs:4',
        '[lint / run]',
        'warning only',
        'Error: cannot find module x',
        'done',
      ].join('\n'),
    );
  });
  it('falls back to the last 40 lines when few lines hit, and cuts from the front', () => {
    const lines = Array.from({ length: 60 }, (_, i) => `line ${i}`);
    const out = ci_log_excerpt(lines.join('\n'));
    expect(out.split('\n')).toEqual(lines.slice(-40));
    expect(ci_log_excerpt(lines.join('\n'), 20)).toBe(`…\n${out.slice(-20)}`);
    expect(ci_log_excerpt('\n##[group]x\n  \n')).toBe('');
  });
});

describe('review comments', () => {
  const page = (n: number, from: number) =>
    JSON.stringify(
      Array.from({ length: n }, (_, i) => ({
        user: { login: `u${from + i}` },
        path: 'src/a.ts',
        line: i === 0 ? null : from + i,
        original_line: 99,
        body: ` note ${from + i}\r\n second line `,
        created_at: `2024-01-01T00:${String(from + i).padStart(2, '0')}:00Z`,
      })),
    );
  it('joins every page gh --paginate printed', () => {
    const got = collect_review_comments(page(2, 0) + page(2, 2) + '\n', '{}');
    expect(got.map((c) => c.who)).toEqual(['u0', 'u1', 'u2', 'u3']);
    expect(got[0].where).toBe('src/a.ts:99');
    expect(got[1].where).toBe('src/a.ts:1');
  });
  it('adds review bodies, marks requested changes, drops blanks and unreadable pages, sorts by time', () => {
    const reviews = JSON.stringify({
      reviews: [
        {
          author: { login: 'lead' },
          body: 'Please split this',
          state: 'CHANGES_REQUESTED',
          submittedAt: '2024-01-01T00:00:30Z',
        },
        { author: { login: 'bot' }, body: '  ', state: 'COMMENTED', submittedAt: '2024-01-01T00:00:01Z' },
      ],
    });
    // The kept tail of a long answer may begin inside a page.
    const got = collect_review_comments(`ne": 3, "body": "lost"}]` + page(1, 1), reviews);
    expect(got.map((c) => [c.who, c.body])).toEqual([
      ['lead', '[changes requested] Please split this'],
      ['u1', 'note 1\r\n second line'],
    ]);
    const pr = parse_pr_view(JSON.stringify({ number: 3, url: 'https://x/pull/3' }))!;
    expect(review_prompt('Intro', pr, got)).toBe(
      'Intro\n\nPR #3: https://x/pull/3\n\n- (lead): [changes requested] Please split this\n- src/a.ts:99 (u1): note 1 second line',
    );
    expect(review_prompt('I', pr, got, 10).endsWith('\n\n- (lead): …')).toBe(true);
  });
  it('removes control characters from outside text before it is typed into an agent', () => {
    const pr = parse_pr_view(JSON.stringify({ number: 3, url: 'u' }))!;
    const evil = 'fix\x1b[201~\x03rm -rf\x07 \u009b1m\tok';
    const text = review_prompt('I', pr, [{ who: 'x\x1b', where: '', body: evil, at: '' }]);
    expect(text).toBe('I\n\nPR #3: u\n\n- (x): fix[201~rm -rf 1m\tok');
    expect(ci_fix_prompt('I', pr, [{ name: 'b', text: 'a\x1b]0;t\x07b' }])).toBe(
      'I\n\nPR #3: u\n\n--- b ---\na]0;tb',
    );
  });
});

describe('drafts', () => {
  it.each([
    ['feat/123-add-login', 'Add login'],
    ['fix-9/tidy_up', 'Tidy up'],
    ['issue-42-fix', 'Fix'],
    ['feature/', 'feature/'],
    ['plain', 'Plain'],
  ])('branch %s is titled %s', (branch, want) => expect(title_from_branch(branch)).toBe(want));

  it.each([
    ['issue-42-fix', 42],
    ['team/Issue-7', 7],
    ['reissue-3-x', null],
    ['issue-x', null],
  ])('issue number of %s', (branch, want) => expect(issue_number_of_branch(branch)).toBe(want));

  it('reads a real git log and builds title and body', () => {
    const log = 'Add login\x1fBody line\n\x1e\nTidy\x1f\x1e\n';
    const commits = parse_commit_log(log).reverse();
    expect(commits).toEqual([
      { subject: 'Tidy', body: '' },
      { subject: 'Add login', body: 'Body line' },
    ]);
    expect(draft_pr_text('issue-42-login', commits, '', 42)).toEqual({
      title: 'Login',
      body: '- Tidy\n- Add login\n\nCloses #42',
    });
    expect(draft_pr_text('x', [commits[1]], '', null)).toEqual({ title: 'Add login', body: 'Body line' });
    expect(draft_pr_text('x', [commits[1]], ' Done. ', null).body).toBe('Done.');
    expect(draft_pr_text('x', [], 'a'.repeat(1600), null).body).toBe(`${'a'.repeat(1500)}…`);
  });
});

describe('argument lists and texts', () => {
  it('builds the gh argument lists', () => {
    expect(pr_create_args({ title: 't', body: '', base: 'dev', draft: true })).toEqual([
      'pr',
      'create',
      '--title',
      't',
      '--body',
      '',
      '--base',
      'dev',
      '--draft',
    ]);
    expect(delete_branch_args('feat/a b#c')).toEqual([
      'api',
      '-X',
      'DELETE',
      'repos/{owner}/{repo}/git/refs/heads/feat/a%20b%23c',
    ]);
  });
  it.each([
    ['Creating pull request\nhttps://github.com/a/b/pull/12\n', 'https://github.com/a/b/pull/12'],
    ['nothing here', ''],
  ])('pr_url_in %j', (text, want) => expect(pr_url_in(text)).toBe(want));
  it('runs the part of the Linux hint before its comment', () => {
    expect(runnable_hint(gh_install_hint('linux'))).toBe('sudo apt install gh');
    expect(runnable_hint(gh_install_hint('windows'))).toBe('winget install --id GitHub.cli');
  });
});
