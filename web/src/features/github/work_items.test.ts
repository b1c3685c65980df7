import { describe, expect, it } from 'vitest';
import {
  branch_for_item,
  branch_name_problem,
  find_work_item,
  main_worktree_of,
  parse_backlog_task,
  parse_issue_list,
  work_item_matches,
  work_item_prompt,
  type WorkItem,
} from './work_items';

const ISSUES = JSON.stringify([
  {
    number: 12,
    title: 'Login fails on Safari',
    url: 'https://github.com/a/b/issues/12',
    body: 'Steps:\r\n1. open',
    author: { login: 'kim' },
    updatedAt: '2024-05-01T00:00:00Z',
    labels: [
      { name: 'bug', color: 'D73A4A' },
      { name: 'ui', color: 'nothex' },
      { name: '', color: 'ffffff' },
    ],
  },
  { number: '13', title: 'skipped: number is text' },
  { number: 14, title: '!!!' },
]);

const task = (front: string, rest = '') => `---\r\n${front}\r\n---\r\n${rest}`;

describe('parse_issue_list', () => {
  it('reads issues, their labels and six-digit colours', () => {
    const items = parse_issue_list(ISSUES);
    expect(items.map((i) => i.key)).toEqual(['#12', '#14']);
    expect(items[0]).toMatchObject({
      kind: 'issue',
      number: 12,
      author: 'kim',
      labels: ['bug', 'ui'],
      colors: { bug: 'D73A4A' },
    });
  });
  it.each(['', 'not json', '{"number":1}'])('%j gives none', (text) =>
    expect(parse_issue_list(text)).toEqual([]),
  );
});

describe('parse_backlog_task', () => {
  it('reads the front matter, the description section and labels', () => {
    const item = parse_backlog_task(
      'backlog/tasks/task-12.md',
      task(
        "id: TASK-12\ntitle: 'Add export'\nstatus: To Do\nlabels: [\"ui\", 'csv', ]",
        '## Description\n<!-- hint -->\nExport the table.\n\n## Acceptance Criteria\n- works\n',
      ),
    );
    expect(item).toEqual({
      key: 'task-12',
      kind: 'task',
      number: 12,
      title: 'Add export',
      body: 'Export the table.',
      url: '',
      labels: ['ui', 'csv'],
      path: 'backlog/tasks/task-12.md',
      status: 'To Do',
    });
  });
  it.each([
    ['done in any case', task('id: t-1\nstatus: DONE')],
    ['no id', task('title: x')],
    ['no front matter', '# just text'],
  ])('%s is not listed', (_, text) => expect(parse_backlog_task('p', text)).toBeNull());
  it('takes everything after the front matter without a Description heading', () => {
    expect(parse_backlog_task('p', task('id: note', 'Line one\nLine two\n'))).toMatchObject({
      title: 'note',
      number: null,
      body: 'Line one\nLine two',
    });
  });
});

describe('choosing and naming', () => {
  const items: WorkItem[] = [
    ...parse_issue_list(ISSUES),
    parse_backlog_task('p', task('id: task-3\ntitle: Fix the login form'))!,
    parse_backlog_task('p', task('id: task-4\ntitle: Login copy'))!,
  ];
  it.each([
    ['12', '#12'],
    ['#14', '#14'],
    ['task-3', 'task-3'],
    ['3', 'task-3'],
    ['  FORM ', 'task-3'],
  ])('%j picks %s', (q, key) => expect((find_work_item(q, items) as WorkItem).key).toBe(key));
  it.each([
    ['', 'which issue?'],
    ['login', "'login' matches 3: #12 Login fails on Safari; task-3 Fix the login form; task-4 Login copy"],
    ['zzz', "no open issue or task matches 'zzz'"],
  ])('%j answers an error', (q, error) => expect(find_work_item(q, items)).toEqual({ error }));

  it.each([
    [items[0], 'issue-12-login-fails-on-safari'],
    [items[1], 'issue-14'],
    [
      { ...items[2], key: 'task 9!', title: 'Ünïcode — a very long title that goes past the cut' },
      'task-9--ünïcode-a-very-long-title-that-g',
    ],
    [{ ...items[2], title: 'abcdefghijklmnopqrstuvwxyz12345 x' }, 'task-3-abcdefghijklmnopqrstuvwxyz12345'],
  ])('branch %#', (item, want) => expect(branch_for_item(item as WorkItem)).toBe(want));

  it.each([
    ['  ', 'empty'],
    ['a b', 'invalid'],
    ['x.lock', 'invalid'],
    ['a..b', 'invalid'],
    ['-x', 'invalid'],
    ['x/', 'invalid'],
    ['a//b', 'invalid'],
    ['a@{b', 'invalid'],
    ['end.', 'invalid'],
    ['feat/ok-1', null],
  ])('branch name %j is %s', (name, want) => expect(branch_name_problem(name)).toBe(want));

  it('searches key, title and labels', () => {
    expect(items.filter((i) => work_item_matches(i, 'BUG')).map((i) => i.key)).toEqual(['#12']);
  });
});

describe('work_item_prompt', () => {
  const template = (kind: 'issue' | 'task') =>
    kind === 'issue'
      ? 'Issue {ref} "{title}". Link: {url} . Details: {body}\n(done)'
      : 'Task {ref} {url} {body}';
  it('collapses, cuts and fills the template', () => {
    const issue = parse_issue_list(ISSUES)[0];
    expect(work_item_prompt({ ...issue, body: `a\n\n b ${'x'.repeat(800)}` }, template)).toBe(
      `Issue #12 "Login fails on Safari". Link: https://github.com/a/b/issues/12 . Details: a b ${'x'.repeat(696)}… (done)`,
    );
    const t = parse_backlog_task('backlog/tasks/t.md', task('id: T-1'))!;
    expect(work_item_prompt(t, template)).toBe('Task t-1 backlog/tasks/t.md -');
  });
  it('removes control characters of the outside text', () => {
    const issue = { ...parse_issue_list(ISSUES)[0], title: 'x\x1b[2J', body: 'y\x03\x7f\u0085z' };
    expect(work_item_prompt(issue, template)).toContain('"x[2J"');
    expect(work_item_prompt(issue, template)).toContain('Details: yz');
  });
});

describe('main_worktree_of', () => {
  const out = 'worktree /srv/repo \nHEAD abc\nbranch refs/heads/main\n\nworktree /srv/repo-worktrees/x\n';
  it.each([
    [out, false, '/srv/repo'],
    ['worktree C:/Users/me/repo\n', true, 'C:\\Users\\me\\repo'],
    ['worktree C:/Users/me/repo\n', false, 'C:/Users/me/repo'],
    ['', false, ''],
  ])('%#', (text, windows, want) => expect(main_worktree_of(text, windows)).toBe(want));
});
