// Input from outside that used to hold the page's one thread, and with it
// every pane: a long assistant answer (the fake agent program streams 3 MB
// in 4 KB pieces) and a find-bar pattern that backtracks without end over
// a 400-character line. While each runs, a key is typed into a local pane
// every 100 ms; the scenario checks that every key's echo arrives and that
// each piece of work reaches its whole result (the answer drawn to its
// last line and formatted as far as it formats, the "too slow" message),
// and reports the page's longest held time (its tick probe) and the echo
// latencies. It asserts no timing, not even that an echo came before the
// work ended: on a loaded machine a pane's round trip may outlast a
// second's search. The figures are the benchmark's (bench/page_hold).

import { writeFixtureStore, BASE_SETTINGS, openLocalPane, screen } from './tab_tests.mjs';
import { installFake, onPage, writeScenario } from './assistant_tests.mjs';
import { startEnglish } from './settings_tests.mjs';
import { waitFor } from './webdriver.mjs';

const assert = (cond, what) => {
  if (!cond) throw new Error(what);
};

export const ANSWER_BYTES = 3 * 1024 * 1024;
export const END_MARK = 'END-OF-ANSWER';
export const SLOW_PATTERN = '(a|a)*$';
export const SLOW_LINE = `${'a'.repeat(400)}!`;

/** A long answer of paragraphs, lists and code, ending with the end mark. */
export function longAnswer(bytes = ANSWER_BYTES) {
  const parts = [];
  let size = 0;
  for (let i = 0; size < bytes; i++) {
    const part =
      `## Part ${i}\n\nSome **bold** text with \`code\` and a line\nthat goes on here, number ${i}.\n\n` +
      `1. first\n2. second\n- a bullet\n  continued\n\n` +
      '```ts\n' +
      `const n${i} = ${i};\n\nfunction f${i}() {\n  return n${i};\n}\n` +
      '```\n\n';
    parts.push(part);
    size += part.length;
  }
  parts.push(`${END_MARK}\n`);
  return parts.join('');
}

/** The fake agent's steps: read the message, stream `text` in pieces of `piece` bytes, end the turn. */
export function streamSteps(text, piece) {
  const steps = [{ read: true }];
  for (let at = 0; at < text.length; at += piece)
    steps.push({
      outLine: {
        type: 'stream_event',
        event: { type: 'content_block_delta', delta: { type: 'text_delta', text: text.slice(at, at + piece) } },
      },
    });
  steps.push({ outLine: { type: 'result', subtype: 'success', is_error: false, result: '' } });
  return steps;
}

// In the page: types "x" into a pane every 100 ms (the next key once the last
// one's echo is in), each key's latency counted from when it was due, so a
// held page shows as late keys; starts the work; and waits, frame by frame,
// until `done` says the whole result is drawn.
const harness = (start, done) => `async (paneId, sessionId, patienceMs) => {
  const h = window.__corvellaTest;
  const start = ${start};
  const isDone = ${done};
  const send = async (text) => {
    const r = JSON.parse(await window.webkit.messageHandlers.corvella.postMessage(
      JSON.stringify({ cmd: 'ssh_send', args: { sessionId, b64: btoa(text) } })));
    if (!r.ok) throw new Error(String(r.error));
  };
  const latencies = [];
  let due = null;
  let stopped = false;
  const stopTap = h.outputTap((pane, chunk) => {
    if (pane !== paneId || due === null || !chunk.includes(120)) return;
    const now = performance.now();
    latencies.push(now - due);
    due = null;
    if (!stopped) setTimeout(type, 100);
  });
  const type = () => {
    if (stopped) return;
    due = performance.now();
    send('x').catch(() => {});
  };
  type();
  // The last change of the chats' messages before the result is whole: an answer's last piece, or its end.
  const chats = (await h.assistant()).useAssistant;
  let lastIn = null;
  const stopChats = chats.subscribe((now, before) => { if (now.messages !== before.messages) lastIn = performance.now(); });
  h.ticks.reset();
  const t0 = performance.now();
  await start(h);
  let ms = null;
  let afterLastMs = null;
  await new Promise((resolve) => {
    const check = () => {
      if (isDone(h)) {
        const now = performance.now();
        ms = now - t0;
        if (lastIn !== null) afterLastMs = now - lastIn;
        return resolve();
      }
      if (performance.now() - t0 > patienceMs) return resolve();
      requestAnimationFrame(check);
    };
    requestAnimationFrame(check);
  });
  const held = h.ticks.read();
  stopChats();
  // The key in flight, if any, gets its echo before the count.
  const keyDeadline = performance.now() + patienceMs;
  while (due !== null && performance.now() < keyDeadline) await new Promise((r) => setTimeout(r, 20));
  stopped = true;
  stopTap();
  // The typed keys leave the prompt line as it was.
  await send('\\u0015');
  const sorted = [...latencies].sort((a, b) => a - b);
  return {
    ms,
    afterLastMs,
    longestMs: held.longestMs,
    keys: latencies.length,
    lateKeyMs: sorted.at(-1) ?? null,
    p50KeyMs: sorted[Math.floor(sorted.length / 2)] ?? null,
    keyInFlight: due !== null,
  };
}`;

/** Runs one case in the page; answers its figures. */
export async function holdCase(s, pane, start, done, patienceMs = 10 * 60_000) {
  return onPage(s, harness(start, done), pane.id, pane.sessionId, patienceMs);
}

/** The assistant's answer of the active chat: whole once drawn to its end mark and formatted as far as it formats. */
export const ANSWER_DONE = `(h) => {
  const msg = [...document.querySelectorAll('.as-assistant')].at(-1);
  if (!msg || msg.classList.contains('as-streaming') || msg.querySelector('[data-formatting]')) return false;
  const tail = [...msg.querySelectorAll('.as-plain')].at(-1) ?? msg.lastElementChild;
  return !!tail && (tail.textContent ?? '').includes(${JSON.stringify(END_MARK)});
}`;

// Sends the message the page's expression `message` holds in a new chat,
// which starts the fake agent on its scenario.
const sendInNewChat = (message) => `async (h) => {
  const a = await h.assistant();
  await a.refreshStatus();
  a.openAssistant(true);
  a.newChat();
  void a.sendMessage(${message});
}`;

/** Sends a message in a new chat, which starts the fake agent on its scenario. */
export const SEND_MESSAGE = sendInNewChat(`'the long answer, please'`);

/** Opens the pane's find bar with the regular-expression toggle on, then searches for `pattern`. */
export async function findSlowPattern(s, paneId) {
  await s.run(`window.__corvellaTest.openFind(arguments[0], '');`, paneId);
  await waitFor('the find bar', async () =>
    s.run(`const b = document.querySelector('.term-find button[title="Regex"]'); if (!b) return false;
      if (!b.classList.contains('on')) b.click(); return b.classList.contains('on');`),
  );
  return `(h) => h.openFind(${JSON.stringify(paneId)}, ${JSON.stringify(SLOW_PATTERN)})`;
}

export const FIND_DONE = `(h) => !!document.querySelector('.term-find-slow')`;

/** Sends `text` to the pane's shell as typed. */
const typeInPane = (s, pane, text) =>
  onPage(
    s,
    `async (sessionId, text) => { const r = JSON.parse(await window.webkit.messageHandlers.corvella.postMessage(
       JSON.stringify({ cmd: 'ssh_send', args: { sessionId, b64: btoa(text) } }))); if (!r.ok) throw new Error(String(r.error)); }`,
    pane.sessionId,
    text,
  );

/** A local pane whose screen holds the 400-character line. */
export async function paneWithSlowLine(s) {
  const pane = await openLocalPane(s);
  await typeInPane(s, pane, `printf '%0.sa' $(seq 400); echo '!'\n`);
  await waitFor('the long line on the screen', async () =>
    ((await screen(s, pane.id)) ?? []).some((l) => /a{20}!\s*$/.test(l)),
  );
  return pane;
}

const report = (what, r) =>
  console.log(
    `  ${what}: whole in ${r.ms === null ? '-' : Math.round(r.ms)} ms, page held at most ${Math.round(r.longestMs)} ms, ` +
      `${r.keys} keys echoed, p50 ${Math.round(r.p50KeyMs ?? 0)} ms, latest ${Math.round(r.lateKeyMs ?? 0)} ms`,
  );

export function pageHoldTests({ test, startProgram }) {
  test('page hold: a 3 MB answer and a too-slow find pattern leave a pane echoing typed keys', async (box) => {
    box.usePrivateHome();
    installFake(box, streamSteps(longAnswer(), 4096));
    writeFixtureStore(box, { ...BASE_SETTINGS, startupMode: 'none' });
    const s = await startEnglish(box, startProgram);
    // Each case waits in the page for its whole result.
    await s.req('POST', '/timeouts', { script: 11 * 60_000 });
    const pane = await paneWithSlowLine(s);

    const answer = await holdCase(s, pane, SEND_MESSAGE, ANSWER_DONE);
    report('3 MB answer in 4 KB pieces', answer);
    assert(answer.ms !== null, `the answer was not drawn whole: ${JSON.stringify(answer)}`);
    assert(answer.keys >= 1 && !answer.keyInFlight, `a typed key's echo never came: ${JSON.stringify(answer)}`);

    // One large block and the nestings that took the drawing down, each drawn whole to its end.
    for (const [name, text] of largeBlocks().filter(([n]) => /256 KB|nested|stars/.test(n))) {
      writeScenario(box, streamSteps(text, 4096));
      const r = await holdCase(s, pane, SEND_MESSAGE, ANSWER_DONE);
      report(name, r);
      assert(r.ms !== null, `${name} was not drawn whole: ${JSON.stringify(r)}`);
      assert(r.keys >= 1 && !r.keyInFlight, `a typed key's echo never came: ${JSON.stringify(r)}`);
    }

    const flood = await holdCase(s, pane, presenceFlood(false), PRESENCE_DONE);
    report(`a presence flood of ${PRESENCE_LETTERS} letters`, flood);
    await s.run(PRESENCE_CLEAR);
    assert(flood.ms !== null, `the rows never took the flood's last names: ${JSON.stringify(flood)}`);
    assert(flood.keys >= 1 && !flood.keyInFlight, `a typed key's echo never came: ${JSON.stringify(flood)}`);

    const find = await holdCase(s, pane, await findSlowPattern(s, pane.id), FIND_DONE);
    report(`find bar ${SLOW_PATTERN} over 400 characters`, find);
    assert(find.ms !== null, `the find bar never said the pattern is too slow: ${JSON.stringify(find)}`);
    assert(find.keys >= 1 && !find.keyInFlight, `a typed key's echo never came: ${JSON.stringify(find)}`);
    assert(
      (await s.run(`return document.querySelector('.term-find-slow').textContent;`)) ===
        'This pattern is too slow to search',
      'the message',
    );
  });
}

/** Lines of `line(i)` until `bytes`. */
const linesOf = (bytes, line) => {
  const out = [];
  for (let i = 0, n = 0; n < bytes; i++) {
    const l = line(i);
    out.push(l);
    n += l.length + 1;
  }
  return out.join('\n') + '\n';
};

/**
 * Answers that each are one large block (or nest deep), as an agent writes
 * them, each ending with the end mark: name, text.
 */
export function largeBlocks() {
  const fence = (bytes, closed) =>
    '```ts\n' + linesOf(bytes, (i) => `const v${i} = ${i};`) + (closed ? '```\n' : '') + `${END_MARK}\n`;
  return [
    ['50,000 short lines, no blank line', Array.from({ length: 50_000 }, (_, i) => `l${i}`).join('\n') + `\n${END_MARK}\n`],
    ['an unclosed fence, 256 KB', fence(256 * 1024, false)],
    ['an unclosed fence, 1 MB', fence(1024 * 1024, false)],
    ['an unclosed fence, 3.3 MB', fence(3.3 * 1024 * 1024, false)],
    ['a closed fence, 1 MB', fence(1024 * 1024, true)],
    ['a table of 5,000 rows', '| a | b |\n|---|---|\n' + Array.from({ length: 5000 }, (_, i) => `| ${i} | cell ${i} |`).join('\n') + `\n${END_MARK}\n`],
    ['one 140 KB line', `${'word '.repeat(28 * 1024)}\n${END_MARK}\n`],
    ['10,000 nested list marks', `${'- '.repeat(10_000)}deep\n\n${END_MARK}\n`],
    ['20,000 stars each side', `${'*'.repeat(20_000)}x${'*'.repeat(20_000)}\n\n${END_MARK}\n`],
  ];
}

/** The person's own last message, drawn whole to its end mark. */
export const USER_DONE = `(h) => {
  const msg = [...document.querySelectorAll('.as-user')].at(-1);
  return !!msg && !msg.querySelector('[data-formatting]') && (msg.textContent ?? '').includes(${JSON.stringify(END_MARK)});
}`;

/** Sends the page's __benchText as the person's message in a new chat. */
export const SEND_OWN = sendInNewChat('window.__benchText');

/**
 * Reopens the chat __benchChat as from disk: another chat is drawn first, so
 * the answer's elements are let go of, then its messages are, and they are
 * read again and drawn anew.
 */
export const REOPEN_CHAT = `async (h) => {
  const a = await h.assistant();
  const id = window.__benchChat;
  a.newChat();
  for (let i = 0; i < 60 && document.querySelector('.as-assistant'); i++)
    await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
  a.useAssistant.setState((s) => {
    const messages = { ...s.messages };
    delete messages[id];
    return { messages };
  });
  a.openChat(id);
}`;

/** Fills the pane's scrollback with lines "line N of the scrollback", from `from` to `to`, and waits for the last. */
export async function fillScrollback(s, pane, from, to) {
  await typeInPane(s, pane, `clear; seq -f 'line %g of the scrollback' ${from} ${to}\n`);
  await waitFor(
    `line ${to} on the screen`,
    async () => ((await screen(s, pane.id)) ?? []).some((l) => l.startsWith(`line ${to} of`)),
    10 * 60_000,
  );
}

/** The find bar's search for `query` in the pane, whole once its count ends with `count`. */
export const findQuery = (paneId, query) => `(h) => h.openFind(${JSON.stringify(paneId)}, ${JSON.stringify(query)})`;
export const findCounted = (count) =>
  `(h) => (document.querySelector('.term-find-count')?.textContent ?? '').endsWith(${JSON.stringify(count)})`;

export const PRESENCE_LETTERS = 3000;
const PRESENCE_LINKS = 8;

/**
 * A linked PC's presence flood: PRESENCE_LETTERS letters, each telling a
 * change of the names, in bursts of ten a task as the backend's events come.
 * The backend's link list is answered in the page (no second PC is linked
 * here), each answer naming the letters told so far. `naive`: the list is
 * fetched and taken into the rows once a letter, as the store did.
 */
export const presenceFlood = (naive) => `async (h) => {
  const p = await h.peers();
  window.__benchPeerList ??= p.backendApi.peerList;
  let told = 0;
  const link = (i) => ({ linkId: 'l' + i, name: 'pc ' + i + ' of ' + told, role: 'host', serverName: '',
    status: 'online', lastSeen: told, route: '', leadName: '', leadSid: '', parent: '', more: true,
    created: 0, panes: [], mouse: false, error: '', version: '' });
  p.backendApi.peerList = async () => Array.from({ length: ${PRESENCE_LINKS} }, (_, i) => link(i));
  window.__benchPeersWhole = () =>
    p.usePeerStore.getState().peers[${PRESENCE_LINKS - 1}]?.name === 'pc ${PRESENCE_LINKS - 1} of ${PRESENCE_LETTERS}';
  const burst = () => {
    for (let i = 0; i < 10 && told < ${PRESENCE_LETTERS}; i++) {
      told++;
      ${naive ? "void p.backendApi.peerList().then((peers) => p.usePeerStore.setState({ peers }));" : 'p.peersChanged();'}
    }
    if (told < ${PRESENCE_LETTERS}) setTimeout(burst, 0);
  };
  setTimeout(burst, 0);
}`;

/** The rows hold the names of the flood's last letter. */
export const PRESENCE_DONE = `(h) => !!window.__benchPeersWhole?.()`;

/** The backend answers the link list again, and the rows take its list. */
export const PRESENCE_CLEAR = `return window.__corvellaTest.peers().then((p) => {
  if (window.__benchPeerList) p.backendApi.peerList = window.__benchPeerList;
  delete window.__benchPeerList;
  delete window.__benchPeersWhole;
  return p.refreshPeers();
});`;

/**
 * The answers that once unmounted the whole window (a deep nested list, a
 * run of stars around one letter): each leaves the tab strip, the pane views
 * and a pane's echo working, and the assistant panel never blank: it draws
 * the answer, or, should its drawing fail, its own error with Reopen.
 */
export function nestedAnswerTests({ test, startProgram }) {
  test('the nested-list answer and the run of stars leave the window and its panes working, the assistant panel drawing them or its own error', async (box) => {
    box.usePrivateHome();
    const answers = [
      ['10,000 nested list marks', `${'- '.repeat(10_000)}deep\n\n${END_MARK}\n`],
      ['20,000 stars either side of a letter', `${'*'.repeat(20_000)}x${'*'.repeat(20_000)}\n\n${END_MARK}\n`],
    ];
    installFake(box, streamSteps(answers[0][1], 4096));
    writeFixtureStore(box, { ...BASE_SETTINGS, startupMode: 'none' });
    const s = await startEnglish(box, startProgram);
    const pane = await openLocalPane(s);
    const drawnOrFailed = `(h) => !!document.querySelector('.panel-failed') || (${ANSWER_DONE})(h)`;
    for (const [name, text] of answers) {
      writeScenario(box, streamSteps(text, 4096));
      const r = await holdCase(s, pane, SEND_MESSAGE, drawnOrFailed);
      assert(r.ms !== null, `${name}: the panel neither drew the answer nor showed its error: ${JSON.stringify(r)}`);
      assert(r.keys >= 1 && !r.keyInFlight, `${name}: a typed key's echo never came: ${JSON.stringify(r)}`);
      const view = await s.run(`
        const failed = document.querySelector('.panel-failed');
        const last = [...document.querySelectorAll('.as-assistant')].at(-1);
        return {
          tabs: document.querySelectorAll('[data-tab-id]').length,
          panes: document.querySelectorAll('[data-pane-id] .xterm').length,
          failed: failed ? failed.textContent : null,
          answer: !!last && last.textContent.includes(arguments[0]),
        };`, END_MARK);
      assert(view.tabs >= 1 && view.panes >= 1, `${name}: the window lost its tabs or pane views: ${JSON.stringify(view)}`);
      assert(view.answer || (view.failed ?? '').includes('AI assistant'), `${name}: the panel is blank: ${JSON.stringify(view)}`);
    }
  });
}
