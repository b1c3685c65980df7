// Loading a repository's open issues and backlog tasks, and starting an
// agent on one in a new worktree through the window's spawn handling.

import { backendApi } from '../../ipc/backend_api';
import { translate } from '../../i18n/translate';
import { useStore } from '../../store/main_access';
import { onWindows } from '../tabs/pane_rules';
import { gh_problem, type TabWorkspace } from './gh_model';
import { gh_problem_text, gh_run, GithubError, spawnWorkItem } from './github_store';
import {
  issue_list_args,
  main_worktree_of,
  parse_backlog_task,
  parse_issue_list,
  work_item_prompt,
  type WorkItem,
} from './work_items';

export const START_WAIT_MS = 15_000;

export async function load_work_items(
  w: TabWorkspace,
  repo?: string,
): Promise<{ items: WorkItem[]; top: string; issueError: string }> {
  const list = await gh_run(w, 'git', ['worktree', 'list', '--porcelain']);
  const top = list.code === 0 ? main_worktree_of(list.stdout, onWindows() && w.serverId === null) : '';
  if (!repo && !top) {
    const problem = gh_problem(list) ?? 'notRepo';
    throw new GithubError(gh_problem_text(problem === 'other' ? 'notRepo' : problem), problem);
  }
  const [issues, files] = await Promise.all([
    gh_run(w, 'gh', issue_list_args(repo)),
    top && !repo ? backendApi.backlogFiles(w.serverId, top).catch(() => []) : Promise.resolve([]),
  ]);
  const problem = gh_problem(issues);
  const items = [
    ...(problem ? [] : parse_issue_list(issues.stdout)),
    ...files.map((f) => parse_backlog_task(f.path, f.text)).filter((x): x is WorkItem => x !== null),
  ];
  return { items, top, issueError: problem ? gh_problem_text(problem, issues) : '' };
}

export const item_prompt = (item: WorkItem) =>
  work_item_prompt(item, (kind) =>
    translate(useStore.getState().locale, kind === 'issue' ? 'gh.issuePrompt' : 'gh.taskPrompt'),
  );

export async function start_from_work_item(
  w: TabWorkspace,
  top: string,
  item: WorkItem,
  branch: string,
  agent: string,
  waitMs = START_WAIT_MS,
): Promise<string | null> {
  const before = new Set(useStore.getState().tabs.map((x) => x.id));
  await spawnWorkItem({
    reqId: `gh-${Date.now()}`,
    from: '',
    agent,
    cwd: top,
    branch,
    remote: w.serverId ?? 'local',
    task: item_prompt(item),
    name: branch,
    admin: false,
  });
  const found = await new Promise<string | null>((resolve) => {
    const look = () => useStore.getState().tabs.find((x) => !before.has(x.id))?.id ?? null;
    const now = look();
    if (now) return resolve(now);
    const timer = setTimeout(() => {
      stop();
      resolve(look());
    }, waitMs);
    const stop = useStore.subscribe(() => {
      const id = look();
      if (!id) return;
      clearTimeout(timer);
      stop();
      resolve(id);
    });
  });
  if (found) useStore.getState().setActive(found);
  return found;
}
