// @vitest-environment node
import { beforeAll, describe, expect, test } from 'vitest';
import type { Server, Settings } from '../../api/records';
import { loadMessages, translate } from '../../i18n/translate';
import type { Pane, Tab } from '../../store/tab_types';
import { builtinRecipes, recipeSummary, type RecipeRecord } from './recipe_library';
import {
  checkRecipeFill,
  continueRecipeRun,
  fillTopic,
  newRecipeRun,
  planRecipe,
  recipeNeeds,
  recipeRunReport,
  runRecipeSteps,
  TALK_WAIT_MS,
  type RecipeDeps,
  type RecipeFill,
} from './recipe_run';

beforeAll(() => loadMessages('en'));

const t = (key: string, params?: Record<string, string | number>) => translate('en', key, params);
const builtin = (name: string) => builtinRecipes(t).find((r) => r.id === `builtin-${name}`) as RecipeRecord;
const fill = (extra: Partial<RecipeFill> = {}): RecipeFill => ({
  place: 'recipe',
  folder: '/w/app',
  server: 'srv1',
  serverFolder: '',
  topic: '',
  ...extra,
});
const SERVERS: Server[] = [{ id: 'srv1', name: 'box', host: 'box.example', kind: 'ssh' }];

/** A page of tabs the steps act on, with a clock the waits move on. */
function fakePage(settings: Settings = {}) {
  const tabs: Tab[] = [];
  let clock = 0;
  let n = 0;
  const up = new Set<string>();
  const log: string[] = [];
  const open = (title: string) => {
    const id = `tab-${++n}`;
    const pane: Pane = { id: `pane-${n}`, kind: 'local', title, status: 'connected' };
    tabs.push({ id, title, layout: { type: 'pane', pane }, activePaneId: pane.id });
    return id;
  };
  const deps: RecipeDeps = {
    t,
    settings: () => settings,
    servers: () => SERVERS,
    tabs: () => tabs,
    updateSettings: (patch) => {
      Object.assign(settings, patch);
      log.push('coordOn');
    },
    openLocalTab: (title, o) => {
      log.push(`local ${title} ${o.cwd} ${o.startup}${o.background ? ' bg' : ''}`);
      return open(title);
    },
    openSshTab: (server, _p, o) => {
      log.push(`ssh ${server.id} ${o.title} ${o.startup}`);
      return open(o.title ?? '');
    },
    renameTab: () => {},
    setActive: (id) => log.push(`active ${id}`),
    linkTabs: (lead, helper) => {
      log.push(`link ${lead} ${helper}`);
      return {};
    },
    agentUp: (pane) => up.has(pane.id),
    sleep: async (ms) => {
      clock += ms;
    },
    now: () => clock,
  };
  return { deps, tabs, log, up, open, settings };
}

describe('recipe inputs', () => {
  test.each([
    [
      'review, as the recipe says',
      'review',
      'recipe',
      { folder: true, server: false, topic: true, topicRequired: true },
    ],
    [
      'server + local, as the recipe says',
      'serverWin',
      'recipe',
      { folder: true, server: true, topic: true, topicRequired: false },
    ],
    [
      'server + local, all on this PC',
      'serverWin',
      'local',
      { folder: true, server: false, topic: true, topicRequired: false },
    ],
    [
      'tests, all on the server',
      'tests',
      'server',
      { folder: false, server: true, topic: true, topicRequired: false },
    ],
  ] as const)('%s', (_name, id, place, needs) => {
    expect(recipeNeeds(builtin(id), place)).toEqual(needs);
  });

  test('a prompt of exactly {topic} requires the topic; missing inputs come in order', () => {
    const recipe: RecipeRecord = {
      ...builtin('tests'),
      prompt: ' {topic} ',
      tabs: [{ key: 'a', name: 'x', place: 'server', agent: '' }],
    };
    expect(checkRecipeFill(recipe, fill({ place: 'local', folder: ' ', topic: '' }), ['srv1'])).toEqual([
      'recipe.need.folder',
      'recipe.need.topic',
    ]);
    expect(checkRecipeFill(recipe, fill({ server: 'gone' }), ['srv1'])).toEqual([
      'recipe.need.server',
      'recipe.need.topic',
    ]);
  });

  test('the topic fills in, extra blank lines go', () => {
    expect(fillTopic('{topic}\n\n\n\nDo it for {topic}.', '  login  ')).toBe('login\n\nDo it for login.');
    expect(fillTopic('{topic}', '  ')).toBe('');
  });

  test('summary of the review recipe', () => {
    expect(recipeSummary(builtin('review'), t)).toBe(
      'Writer (claude), Reviewer (codex) · ⇄ Author ↔ reviewer',
    );
    expect(builtin('serverWin').name).toBe('Server development + testing on this PC');
  });
});

describe('planRecipe', () => {
  test('the review recipe with a topic: two tabs and a talk on exactly the topic', () => {
    const steps = planRecipe(builtin('review'), fill({ topic: '  the login screen ' }), {
      t,
      settings: () => ({}),
      servers: () => SERVERS,
    });
    expect(steps.map((s) => s.kind)).toEqual(['open', 'open', 'talk']);
    expect(steps[2]).toMatchObject({ topic: 'the login screen', style: 'review', maxMsgs: 12 });
    expect(steps[0].label).toBe('Open tab: Writer · This PC · /w/app · claude');
  });

  test('the tests recipe with coordination off: coordOn, three tabs, two links, a briefed first instruction', () => {
    const steps = planRecipe(builtin('tests'), fill(), {
      t,
      settings: () => ({ coordEnabled: false }),
      servers: () => SERVERS,
    });
    expect(steps.map((s) => s.kind)).toEqual(['coordOn', 'open', 'open', 'open', 'link', 'link', 'prompt']);
    expect(steps.map((s) => s.id)).toEqual(['1', '2', '3', '4', '5', '6', '7']);
    expect(steps[4].label).toBe('Connect: Lead (lead) ← Helper 1 (helper)');
    expect(steps[6].key).toBe('a');
    expect(steps[6].text).toContain(
      'Your helpers:\n- "Helper 1" — fixes the tests it is given\n- "Helper 2"',
    );
    expect(steps[6].label.endsWith('…')).toBe(true);
  });

  test.each([
    [100, 40],
    [0, 2],
  ])('a talk of %i messages runs %i; a talk of a tab with itself plans the prompt instead', (max, runs) => {
    const recipe: RecipeRecord = {
      ...builtin('verify'),
      talk: { a: 'a', b: 'b', style: 'odd', topic: '', maxMsgs: max },
    };
    const [talk] = planRecipe(recipe, fill(), { t, settings: () => ({}), servers: () => SERVERS }).filter(
      (s) => s.kind === 'talk',
    );
    expect(talk).toMatchObject({ maxMsgs: runs, style: 'free' });
    const self = { ...recipe, talk: { ...recipe.talk!, b: 'a' }, prompt: 'go' };
    expect(
      planRecipe(self, fill(), { t, settings: () => ({}), servers: () => SERVERS }).map((s) => s.kind),
    ).toEqual(['open', 'open', 'prompt']);
  });
});

describe('running a recipe', () => {
  test('open, link; the prompt step fails plainly while there is no prompt queue, and Skip finishes', async () => {
    const page = fakePage({ coordEnabled: true });
    page.open('Helper 1');
    const recipe = builtin('tests');
    const run = newRecipeRun(recipe, planRecipe(recipe, fill(), { ...page.deps }));
    expect(await runRecipeSteps(run, 0, page.deps)).toBe('failed');
    expect(page.log.slice(0, 3)).toEqual([
      'local Lead /w/app claude',
      'local Helper 1 · 2 /w/app claude bg',
      'local Helper 2 /w/app claude bg',
    ]);
    expect(page.log.slice(3, 5)).toEqual(['link tab-2 tab-3', 'link tab-2 tab-4']);
    const failed = run.steps.find((s) => s.state === 'fail');
    expect(failed?.error).toBe('The prompt queue is not available yet in this version.');
    expect(recipeRunReport(run, page.tabs)).toMatch(/^stopped at step 6 \(First instruction to Lead/);

    // With a queue, Retry sends the brief with the helper's real title.
    const queued: string[] = [];
    page.deps.queuePrompt = async (_pane, text) => {
      queued.push(text);
    };
    expect(await continueRecipeRun('retry', page.deps)).toBe('done');
    expect(queued[0]).toContain('- "Helper 1 · 2"');
    expect(page.log.at(-1)).toBe('active tab-2');
    expect(recipeRunReport(run, page.tabs)).toBe(
      'recipe "Test-fixing trio" is set up. Tabs: tab-2 "Lead", tab-3 "Helper 1 · 2", tab-4 "Helper 2". ' +
        'The first instruction is queued for the lead (sent when its agent is ready; see queue_list).',
    );
  });

  test('a server tab whose server is gone fails the step; skip goes on', async () => {
    const page = fakePage();
    const recipe = builtin('serverWin');
    const run = newRecipeRun(recipe, planRecipe(recipe, fill({ server: 'srv1' }), page.deps));
    page.deps.servers = () => [];
    expect(await runRecipeSteps(run, 0, page.deps)).toBe('failed');
    expect(run.steps[1].error).toBe('The chosen server is no longer in the list');
    expect(await continueRecipeRun('skip', page.deps)).toBe('failed'); // the link needs the skipped tab
    expect(run.steps.find((s) => s.state === 'fail')?.error).toBe("Tab 'a' is not open");
  });

  test('a talk waits up to 4 minutes for both agents, and a stop during the wait ends cancelled on retry', async () => {
    const page = fakePage();
    const recipe = builtin('review');
    const run = newRecipeRun(recipe, planRecipe(recipe, fill({ topic: 'x' }), page.deps));
    expect(await runRecipeSteps(run, 0, page.deps)).toBe('failed');
    expect(run.steps[2].error).toBe(
      'The two agents did not come up within 4 minutes. Check the tabs, then press Retry.',
    );
    expect(page.deps.now()).toBeGreaterThanOrEqual(TALK_WAIT_MS);

    // Both agents up: the talk is refused plainly while the page has no talks.
    page.up.add('pane-1').add('pane-2');
    expect(await continueRecipeRun('retry', page.deps)).toBe('failed');
    expect(run.steps[2].error).toBe('Peer talks are not available yet in this version.');

    page.up.clear();
    const sleep = page.deps.sleep;
    page.deps.sleep = async (ms) => {
      run.cancelled = true;
      await sleep(ms);
    };
    expect(await continueRecipeRun('retry', page.deps)).toBe('failed');
    expect(run.steps[2].error).toBe('Stopped.');
    expect(await continueRecipeRun('retry', page.deps)).toBe('cancelled');
    expect(recipeRunReport(run, page.tabs)).toBe('cancelled');
  });
});
