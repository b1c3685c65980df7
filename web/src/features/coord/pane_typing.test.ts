import { readdirSync, readFileSync } from 'node:fs';
import { join, relative } from 'node:path';
import { afterEach, beforeAll, beforeEach, describe, expect, test } from 'vitest';
import { useStore } from '../../app/main_store';
import { loadMessages } from '../../i18n/translate';
import { fixturePane, fixturePaneView, fixtureTab } from '../../testing/tab_fixtures';
import { registerPaneView } from '../terminal/pane_registry';
import { fakeCards, installToolBackend, runTool } from '../assistant/tool_cards_fixture';
import type { FakeBackend } from '../../testing/fake_backend';
import {
  paneAsking,
  QUESTION_REFUSAL,
  QUESTION_UNSAID,
  typeForCaller,
  type TypingDeps,
  type TypingRoad,
} from './pane_typing';

beforeAll(() => loadMessages('en'));

const AT_REST = ['╭────────╮', '│ >      │', '╰────────╯'];
const QUESTION = ['Bash command', '  rm -rf build', 'Do you want to proceed?', '❯ 1. Yes', '  2. No'];

type Screen = 'at rest' | 'showing a question' | 'question appears while the card waits';
const SCREENS: Screen[] = ['at rest', 'showing a question', 'question appears while the card waits'];

const ROADS: TypingRoad[] = [
  'assistant',
  'queue',
  'queued-prompt',
  'briefing',
  'talk',
  'review',
  'issue',
  'linked-pc',
  'remote-control',
];

describe('the typing road', () => {
  // The card, when there is one, is drawn after the first look at the
  // screen; "question appears" shows the question from the second look on.
  const rows = (screen: Screen, looks: number) =>
    screen === 'showing a question' || (screen === 'question appears while the card waits' && looks > 0)
      ? QUESTION
      : AT_REST;

  test.each(
    ROADS.flatMap((road) => SCREENS.flatMap((s) => [true, false].map((card) => [road, s, card] as const))),
  )(
    '%s, pane %s, card drawn %s: nothing lands in a question no card said it answers',
    async (road, screen, withCard) => {
      let looks = 0;
      const typed: string[] = [];
      const deps: TypingDeps = {
        asking: () => paneAskingRows(rows(screen, looks)),
        prompt: async (sid, text) => void typed.push(`${sid}:${text}`),
        keys: async (sid, text) => void typed.push(`${sid}:${text}`),
      };
      // What the card said: it is drawn after the first look.
      const saidQuestion = withCard ? deps.asking('s') : undefined;
      looks += 1;
      const out = typeForCaller({ road, sessionId: 's', text: '1', answersQuestion: saidQuestion }, deps);
      const askingNow = screen !== 'at rest';
      if (!askingNow) {
        expect(out).toHaveProperty('typed');
        expect(typed).toEqual(['s:1']);
      } else if (withCard && screen === 'showing a question') {
        // The card said so, and the person said yes to that card.
        expect(typed).toEqual(['s:1']);
      } else {
        expect(typed).toEqual([]);
        expect(out).toEqual({
          refused: withCard && screen !== 'showing a question' ? QUESTION_UNSAID : QUESTION_REFUSAL,
        });
      }
    },
  );
});

// The rule the page reads a question by, on bare rows.
function paneAskingRows(lines: string[]): boolean {
  useStore.setState({ tabs: [fixtureTab('t', [fixturePane('probe', { sessionId: 'probe-s' })])] });
  const off = registerPaneView(fixturePaneView('probe', () => lines, 'probe-s'));
  try {
    return paneAsking('probe-s');
  } finally {
    off();
  }
}

describe("the assistant's send_to_pane", () => {
  let fake: FakeBackend;
  let screen: string[] = AT_REST;
  let off: () => void = () => {};
  beforeEach(() => {
    ({ fake } = installToolBackend('risky'));
    fake.on('type_prompt', () => null);
    screen = AT_REST;
    useStore.setState({
      tabs: [
        fixtureTab('tab-1', [fixturePane('p1', { sessionId: 's-1', agentLive: true } as never)], {
          title: 'qa',
        }),
      ],
      activeTabId: 'tab-1',
    });
    off = registerPaneView(fixturePaneView('p1', () => screen, 's-1'));
  });
  afterEach(() => {
    off();
    fake.uninstall();
  });

  const plan = (tab: string) => ({
    reqId: 'plan-1',
    title: 'type',
    status: 'running' as const,
    steps: [
      {
        id: '1',
        label: `Type into: ${tab}`,
        tool: 'send_to_pane',
        args: { tab },
        risky: false,
        state: 'wait' as const,
      },
    ],
  });

  test.each(
    SCREENS.flatMap((s) =>
      [true, false].flatMap((inPlan) => ['allow', 'ask'].map((gate) => [s, inPlan, gate] as const)),
    ),
  )('pane %s, in an approved plan %s, gate %s', async (s, inPlan, gate) => {
    if (s === 'showing a question') screen = QUESTION;
    fake.on('coord_gate_peek', () => gate);
    const { cards, asked } = fakeCards(true, inPlan ? (plan('qa') as never) : null);
    const confirm = cards.confirmAction;
    cards.confirmAction = async (c) => {
      // The question comes up while the card waits on the person.
      if (s === 'question appears while the card waits') screen = QUESTION;
      return confirm(c);
    };
    const outcome = await runTool('send_to_pane', { tab: 'qa', text: '1' }, cards).catch(
      (e: Error) => e.message,
    );
    const typed = fake.callsOf('type_prompt').length + fake.callsOf('ssh_send').length;
    if (s === 'showing a question') {
      // No plan step and no remembered yes covers it: the card says it answers the question.
      expect(asked).toHaveLength(1);
      expect(asked[0].warn).toBe('The pane is asking a question — this text answers it');
      expect(typed).toBe(1);
      return;
    }
    if (s === 'question appears while the card waits' && asked.length > 0) {
      expect(outcome).toBe(QUESTION_UNSAID);
      expect(typed).toBe(0);
      return;
    }
    // At rest (or no card drawn, so no wait for a question to come up in).
    expect(typed).toBe(1);
    expect(outcome).toBe('typed into "qa"');
  });
});

// ---- the scan ----

interface Rule {
  what: string;
  pattern: RegExp;
  /** Files (under web/src) that may hold it, each for the reason given. */
  allowed: Record<string, string>;
}

const TYPE_PROMPT_IMPORT = /import\s*\{[^}]*\btypePrompt\b[^}]*\}\s*from\s*'[./]*(?:terminal\/)?transport'/;

const PERSON = "the person's own keys or click";
const RULES: Rule[] = [
  {
    what: 'the raw writer sshSend',
    pattern: /\bsshSend\s*\(/,
    allowed: {
      'features/coord/pane_typing.ts': 'the typing road',
      'features/terminal/terminal_session.ts': `${PERSON}: typing, pasting, quick replies`,
      'features/alerts/approvals.ts': `${PERSON}: answering from the attention list`,
      'features/sessions/agents_view.tsx': `${PERSON}: the board's prompt field`,
      'features/status/status_bar.tsx': `${PERSON}: the status bar's answer`,
      'features/snippets/snippet_run.ts': `${PERSON}: running a snippet`,
      'features/setup/setup_tab_user.ts': `${PERSON}: the set-up tab`,
      'features/setup/setup_flow.ts': `${PERSON}: the set-up flow`,
      'features/setup/palette_rows.ts': `${PERSON}: a palette row`,
      'features/chief/chief_logic.ts': `${PERSON}: leaving chief mode stops its panes`,
      'features/chief/chief_board.tsx': `${PERSON}: the board's stop button`,
      'generated/backendApi.ts': 'the generated call layer',
    },
  },
  {
    what: 'the backend prompt typer',
    pattern: /\bbackendApi\.typePrompt\s*\(/,
    allowed: { 'features/terminal/transport.ts': 'the one wrapper of the command' },
  },
  {
    what: 'an import of typePrompt',
    pattern: TYPE_PROMPT_IMPORT,
    allowed: {
      'features/coord/pane_typing.ts': 'the typing road',
      'features/alerts/approvals.ts': `${PERSON}: answering from the attention list`,
      'features/sessions/agents_view.tsx': `${PERSON}: the board's prompt field`,
      'features/snippets/snippet_run.ts': `${PERSON}: running a snippet`,
    },
  },
  {
    what: 'the commands by name',
    pattern: /['"](?:ssh_send|type_prompt)['"]/,
    allowed: { 'generated/backendApi.ts': 'the generated call layer' },
  },
];

function scan(files: Record<string, string>): string[] {
  const out: string[] = [];
  for (const rule of RULES) {
    let seen = false;
    for (const [path, text] of Object.entries(files)) {
      if (!rule.pattern.test(text)) continue;
      if (Object.hasOwn(rule.allowed, path)) seen = true;
      else out.push(`${path}: ${rule.what}`);
    }
    if (!seen) out.push(`no allowed file holds ${rule.what}`);
  }
  return out.sort();
}

function sources(root: string): Record<string, string> {
  const out: Record<string, string> = {};
  const walk = (dir: string) => {
    for (const e of readdirSync(dir, { withFileTypes: true })) {
      const p = join(dir, e.name);
      if (e.isDirectory()) walk(p);
      else if (/\.tsx?$/.test(e.name) && !/\.test\.tsx?$/.test(e.name) && !/fixture|testing\//.test(p))
        out[relative(root, p).split('\\').join('/')] = readFileSync(p, 'utf8');
    }
  };
  walk(root);
  return out;
}

describe('who writes a pane’s input', () => {
  test('only the typing road and the person’s own roads', () => {
    expect(scan(sources(join(__dirname, '..', '..')))).toEqual([]);
  });

  test('a new writer is found', () => {
    const files: Record<string, string> = {};
    for (const rule of RULES)
      for (const path of Object.keys(rule.allowed))
        files[path] =
          (files[path] ?? '') +
          {
            'the raw writer sshSend': 'backendApi.sshSend(id, b);\n',
            'the backend prompt typer': 'backendApi.typePrompt(id, t);\n',
            'an import of typePrompt': "import { typePrompt } from '../terminal/transport';\n",
            'the commands by name': "call('ssh_send', {});\n",
          }[rule.what];
    expect(scan(files)).toEqual([]);
    files['features/assistant/tool_new.ts'] =
      "import { isTyping, typePrompt } from '../terminal/transport';\n";
    files['features/relay/new_road.ts'] = 'void backendApi.sshSend(sid, textToBase64(text));\n';
    expect(scan(files)).toEqual([
      'features/assistant/tool_new.ts: an import of typePrompt',
      'features/relay/new_road.ts: the raw writer sshSend',
    ]);
  });
});
