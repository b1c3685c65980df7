// Every card that asks the person to approve something another side wrote
// (a coordinating pane, a linked PC, the assistant's agent) must show that
// text's hidden characters by name: a bidi override or a control drawn
// raw would let the card say one thing while another is typed or let in.

import { act, cleanup, fireEvent, render } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, describe, expect, test, vi } from 'vitest';
import { useStore } from '../app/main_store';
import { loadMessages } from '../i18n/translate';
import { installFakeBackend, type FakeBackend } from '../testing/fake_backend';
import { startAssistantHost } from '../features/assistant/assistant_link';
import { quietPort, readyAssistant } from '../features/assistant/chat_view_fixture';
import type { AssistantMessage } from '../features/assistant/assistant_model';
import { askUser, confirmAction, newChat, useAssistant } from '../features/assistant/assistant_store';
import { ChatView } from '../features/assistant/chat_view';
import type { ApprovalPrompt } from '../features/coord/approval_queue';
import { CoordApprove } from '../features/coord/coord_approve';
import { JoinAskCard } from '../features/peers/peer_ask';
import { PeerDialog } from '../features/peers/peer_dialog';
import { openPeerDialog, resetPeerStore, usePeerStore } from '../features/peers/peer_store';
import { coordText } from '../features/coord/coord_texts';
import { installRequestedUpdate } from '../features/updates/update_flow';
import { askConfirm } from './question_cards';
import { controlName } from './visible_controls';
import { HIDDEN_CLASS, HIDDEN_RANGES } from '../generated/visibleChars';

/** The first and last code point of every range of the generated table: each kind of hidden character. */
const CODE_POINTS = [...new Set(HIDDEN_RANGES.flatMap(([a, b]) => [a, b]))].filter((cp) => cp !== 0x0a);
// Line feeds are left out: blocks of lines keep them as line breaks.
const RAW = new RegExp(`(?!\\n)[${HIDDEN_CLASS}]`, 'u');

const until = (check: () => void) => vi.waitFor(check, { timeout: 60_000 });

let fake: FakeBackend;
let v = '';
let chatId = '';
let stopHost: () => void = () => {};
const initial = useStore.getState();

const coord = (prompt: Omit<ApprovalPrompt, 'reqId'>) =>
  void render(<CoordApprove prompt={{ reqId: 'r1', ...prompt }} answered={() => {}} armMs={0} />);

function chat(fill: () => void): () => void {
  return () => {
    stopHost = startAssistantHost(quietPort);
    chatId = newChat();
    render(
      <div className="as-panel">
        <ChatView enabled frameButtons={null} />
      </div>,
    );
    act(fill);
  };
}
const say = (m: Omit<AssistantMessage, 'id' | 'at' | 'text'> & { text?: string }) =>
  useAssistant.setState((s) => ({
    messages: { ...s.messages, [chatId]: [{ id: 'm', at: 1, text: '', ...m }] },
  }));

const preview = (lanOnly: boolean) => ({
  hostName: v,
  leadName: v,
  serverName: v,
  lanOnly,
  lanAddr: lanOnly ? v : '',
  expiresAt: Date.now() + 600_000,
  expired: false,
  mouse: false,
});
let shownPreview = preview(false);

/** Each card kind: how to show it with `v` in every field another side supplies. */
const CARDS: Array<[string, () => void | Promise<void>]> = [
  ['typing into a pane', () => coord({ op: 'prompt', name: v, text: `${v}\n${v}`, cwd: v, force: true })],
  [
    'typing asked by a linked PC',
    () => coord({ op: 'prompt', pc: v, pcTab: v, name: v, text: v, eachTime: true }),
  ],
  [
    'sending files',
    () => coord({ op: 'send', fromName: v, toName: v, dest: v, names: [v, v], count: 2, bytes: 9 }),
  ],
  [
    'fetching files for a linked PC',
    () => coord({ op: 'fetch', pc: v, pcTab: v, fromName: v, toName: v, dest: v, names: [v] }),
  ],
  ['starting an agent', () => coord({ op: 'spawn', agent: v, cwd: v, admin: true })],
  ['tying two tabs', () => coord({ op: 'link', name: v, lead: v, chief: true })],
  ['an update', () => coord({ op: 'update', name: v, fromVer: v, toVer: v })],
  ['a broadcast from the gateway', () => coord({ op: 'broadcast', caller: 'gateway', name: v })],
  ['closing a pane', () => coord({ op: 'close', name: v })],
  ['a pane joining', () => coord({ op: 'join', name: v, cwd: v, sessionId: 's9' })],
  [
    'an update a pane asks for',
    async () => {
      const never = () => new Promise<never>(() => {});
      void installRequestedUpdate(
        {
          check: never,
          downloadAndInstall: never,
          flushBeforeClose: never,
          restart: never,
          selfUpdateUnsupported: async () => false,
          askConfirm,
          openUrl: never,
          showToast: () => {},
          hideToast: () => {},
          endingPanes: () => [v, v],
          translate: (key, vars) => coordText('en', key, vars),
        },
        { name: v, from: v, to: v },
      );
      await until(() => expect(document.querySelector('.confirm-overlay')).toBeTruthy());
    },
  ],
  [
    'a PC asking to join',
    () => {
      usePeerStore.setState({ asks: [{ linkId: 'l1', guestName: v, emoji: ['🐙', '🍋', '🚲'], os: v }] });
      render(<JoinAskCard />);
    },
  ],
  ...[false, true].map((lanOnly): [string, () => Promise<void>] => [
    `the inviting PC before joining${lanOnly ? ' on the same network' : ''}`,
    async () => {
      shownPreview = preview(lanOnly);
      openPeerDialog('join', 'corvella-join:AAAA');
      render(<PeerDialog />);
      await until(() => expect(document.querySelector('.peer-preview')).toBeTruthy());
    },
  ]),
  [
    "the assistant's confirmation",
    chat(() => void confirmAction({ chatId, tool: 'send_to_pane', title: v, items: [v, v], warn: v })),
  ],
  [
    "the assistant's plan",
    chat(() =>
      say({
        role: 'plan',
        plan: {
          reqId: 'p1',
          title: v,
          status: 'failed',
          steps: [
            {
              id: 's1',
              label: v,
              tool: 'send_to_pane',
              args: { tab: v, text: v },
              risky: false,
              state: 'fail',
              error: v,
            },
          ],
        },
      }),
    ),
  ],
  [
    "the assistant's question",
    chat(
      () =>
        void askUser({
          chatId,
          question: v,
          options: [{ id: 'a', label: v, hint: v }],
          multi: false,
          allowOther: false,
        }),
    ),
  ],
  [
    "the assistant's tool row",
    async () => {
      chat(() =>
        say({
          role: 'tool',
          tool: { id: 't', name: 'send_to_pane', input: { tab: v, text: v }, status: 'ok', result: v },
        }),
      )();
      fireEvent.click(document.querySelector('.as-tool-head')!);
    },
  ],
  ["the assistant's answer", chat(() => say({ role: 'assistant', text: `${v}\n\n**${v}** \`${v}\`` }))],
  [
    "the assistant's answer in a code block",
    chat(() => say({ role: 'assistant', text: `\`\`\`\n${v}\n\`\`\`` })),
  ],
  [
    "the assistant's handoff",
    chat(() =>
      say({
        role: 'handoff',
        handoff: {
          lead: { tab: 't1', name: v, role: v },
          helpers: [{ tab: 't2', name: v }],
          summary: 'done',
        },
      }),
    ),
  ],
];

beforeAll(() => loadMessages('en'));
beforeEach(() => {
  localStorage.clear();
  resetPeerStore();
  fake = installFakeBackend({
    commands: {
      peer_list: () => [],
      peer_join_preview: () => shownPreview,
      local_home_dir: () => '/home/me',
      claude_sessions_local: () => [],
      telemetry_count: () => null,
      coord_approved: () => null,
      assistant_start: () => null,
      assistant_send: () => null,
      assistant_stop: () => null,
    },
  });
  useStore.setState({ locale: 'en', tabs: [], servers: [] });
  readyAssistant();
});
afterEach(() => {
  // A question card is no React tree: a click beside it answers Cancel and takes it away.
  const overlay = document.querySelector('.confirm-overlay');
  if (overlay) fireEvent.click(overlay);
  cleanup();
  stopHost();
  stopHost = () => {};
  fake.uninstall();
  useStore.setState(initial, true);
});

describe.each(CARDS)('the card for %s', (_kind, show) => {
  test.each(CODE_POINTS.map((cp) => [cp.toString(16).toUpperCase().padStart(4, '0'), cp]))(
    'shows U+%s by name and never raw',
    async (_hex, cp) => {
      const ch = String.fromCodePoint(cp);
      v = `a${ch}b`;
      await show();
      const text = document.body.textContent ?? '';
      expect(text).toContain(`a${controlName(ch)}b`);
      expect(text).not.toMatch(RAW);
    },
  );
});
