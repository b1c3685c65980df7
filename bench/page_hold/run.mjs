// How long outside input holds the page's one thread (run by hand):
//   node bench/page_hold/run.mjs <corvella-desktop>   (under xvfb-run without a display)
// The program starts under WebDriver with a private home and the fake
// agent program first on the PATH as `claude`. Each case reports the
// longest time the page's thread was held (its tick probe: a 4 ms timer's
// longest gap) and the time to the whole result, while a key typed every
// 100 ms into a local pane has its echo timed (from when it was due):
//   answer 4 KB   a 3 MB answer streamed in 4 KB pieces, whole once its
//                 end is drawn and it is formatted as far as it formats
//   answer 1 pc   the same answer in one piece
//   find          the find bar's (a|a)*$ over a line of 400 "a" and "!",
//                 whole once it says the pattern is too slow to search
//   large blocks  answers each one large block in 4 KB pieces (50,000
//                 lines without a blank one, fences of 256 KB to 3.3 MB open
//                 and closed, a table of 5,000 rows, one 140 KB line, deep
//                 nesting), the closed fence's chat reopened from disk, and
//                 the person's own 1 MB message, each beside the text-node
//                 peer of the same text in the same pieces
//   presence      a linked PC's 3,000 presence letters, each changing the
//                 names of its rows, whole once the rows hold the last names,
//                 beside the page fetching and taking the list once a letter
//   find, long    the find bar over 12,000 and 120,000 lines of scrollback,
//                 key by key, whole once it draws the count of every match
//                 in the lines written (checked), beside the page reading
//                 the same lines and counting on its thread
// Peers, in the same page of the same run: the same pieces appended to one
// plain element as a text node each, one per task, as a page would append
// them plainly (whole once the last is in and a frame drawn; the element's
// textContent is checked to hold the answer's bytes); and the same pattern
// run on the page's thread over the same line. The drawn answer is checked
// to end with its end mark and to hold every byte of the answer (its text,
// formatted or plain).
// "after last" is the time from the last change of the chats (an answer's
// last piece or its end) to the result drawn whole.
// Aims: no hold over 100 ms; the answer whole within 3 s, the find bar's
// message within 2 s; keys echoed within 100 ms.

import { installFake, writeScenario } from '../../tests/e2e/assistant_tests.mjs';
import {
  ANSWER_DONE,
  END_MARK,
  REOPEN_CHAT,
  SEND_OWN,
  USER_DONE,
  fillScrollback,
  findCounted,
  findQuery,
  largeBlocks,
  FIND_DONE,
  PRESENCE_CLEAR,
  PRESENCE_DONE,
  PRESENCE_LETTERS,
  presenceFlood,
  SEND_MESSAGE,
  SLOW_LINE,
  SLOW_PATTERN,
  findSlowPattern,
  holdCase,
  longAnswer,
  paneWithSlowLine,
  streamSteps,
} from '../../tests/e2e/page_hold_tests.mjs';
import { startEnglish } from '../../tests/e2e/settings_tests.mjs';
import { Driver, OWN_ORIGIN, Sandbox, requireDesktopE2e, waitFor } from '../../tests/e2e/webdriver.mjs';
import { BASE_SETTINGS, writeFixtureStore } from '../../tests/e2e/tab_tests.mjs';
import { readFileSync } from 'node:fs';

const [binary] = process.argv.slice(2);
if (!binary) {
  console.error('usage: node bench/page_hold/run.mjs <corvella-desktop>');
  process.exit(2);
}
requireDesktopE2e();
const PIECE = 4096;
// PAGE_HOLD_ONLY=<regex> runs only the groups it matches: answer, find slow,
// large blocks, own message, presence, find long; or of the large blocks
// those whose names it matches ('^a closed fence, 1 MB$').
const only = process.env.PAGE_HOLD_ONLY ? new RegExp(process.env.PAGE_HOLD_ONLY) : null;
const wanted = (group) => !only || only.test(group);
const WAIT_MS = 30 * 60_000;
const loadAverage = () => readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');

const answer = longAnswer();

// The peer of the answer: its pieces appended to a plain element as a text
// node each, one per task. Growing one string with `textContent +=` copies
// and lays out the whole text again per piece, which ran past ten minutes.
const plainAppend = (pieces) => `async (h) => {
  const el = document.createElement('div');
  el.id = 'bench-plain';
  el.style.cssText = 'position:fixed;inset:40px;overflow:auto;white-space:pre-wrap;background:#000;color:#fff;z-index:99999';
  document.body.append(el);
  const text = window.__benchAnswer;
  const piece = ${pieces};
  let at = 0;
  const next = () => {
    el.append(document.createTextNode(text.slice(at, at + piece)));
    at += piece;
    if (at < text.length) setTimeout(next, 0);
    else requestAnimationFrame(() => { el.dataset.whole = el.textContent === text ? '1' : 'short'; });
  };
  setTimeout(next, 0);
}`;
const PLAIN_DONE = `(h) => document.getElementById('bench-plain')?.dataset.whole !== undefined`;
const PLAIN_WHOLE = `() => document.getElementById('bench-plain')?.dataset.whole`;
const PLAIN_CLEAR = `document.getElementById('bench-plain')?.remove(); delete window.__benchAnswer;`;
// The peer of the find bar: the pattern on the page's thread.
const PAGE_REGEX = `async (h) => { window.__benchRegex = new RegExp(${JSON.stringify(SLOW_PATTERN)}, 'gi').test(${JSON.stringify(SLOW_LINE)}); }`;
const REGEX_DONE = `(h) => window.__benchRegex !== undefined`;

const rows = [];
const row = (name, r) => {
  rows.push({ name, ...r });
  const ms = (v) => (v === null || v === undefined ? '-' : `${Math.round(v)} ms`);
  console.log(
    `${name.padEnd(34)} hold ${ms(r.longestMs).padStart(9)}  whole ${ms(r.ms).padStart(9)}  ` +
      `after last ${ms(r.afterLastMs).padStart(8)}  keys ${String(r.keys).padStart(4)}  key p50 ${ms(r.p50KeyMs).padStart(7)}  latest ${ms(r.lateKeyMs).padStart(9)}`,
  );
};

/** The answer as the chat holds it and as it is drawn: every byte, and its end. */
async function checkAnswer(s, answer = longAnswer()) {
  const got = await s.call(`async () => {
    const a = await window.__corvellaTest.assistant();
    const st = a.useAssistant.getState();
    const list = st.messages[st.activeChatId] ?? [];
    const m = list.filter((x) => x.role === 'assistant').at(-1);
    const drawn = [...document.querySelectorAll('.as-assistant')].at(-1);
    return { text: m?.text ?? '', drawnEnd: (drawn?.textContent ?? '').slice(-200) };
  }`);
  if (!got.ok) throw new Error(got.e);
  if (got.v.text !== answer) throw new Error(`the chat holds ${got.v.text.length} bytes, not the ${answer.length} sent`);
  if (!got.v.drawnEnd.includes(END_MARK)) throw new Error(`the drawn answer ends: ${JSON.stringify(got.v.drawnEnd)}`);
}

const box = new Sandbox('bench-page-hold');
try {
  box.usePrivateHome();
  installFake(box, streamSteps(answer, PIECE));
  writeFixtureStore(box, { ...BASE_SETTINGS, startupMode: 'none', scrollback: 130_000 });
  const startProgram = async (b) => {
    const driver = await Driver.start(b);
    const s = await driver.newSession(binary, ['--automation']);
    await s.req('POST', '/timeouts', { script: WAIT_MS });
    await waitFor('the embedded page', async () => (await s.url()).startsWith(OWN_ORIGIN));
    return s;
  };
  const s = await startEnglish(box, startProgram);
  const pane = await paneWithSlowLine(s);
  console.log(`load average ${loadAverage()}; answer ${answer.length} bytes`);

  if (wanted('answer')) {
    row('answer, 3 MB in 4 KB pieces', await holdCase(s, pane, SEND_MESSAGE, ANSWER_DONE, WAIT_MS));
    await checkAnswer(s);
    writeScenario(box, streamSteps(answer, answer.length));
    row('answer, 3 MB in one piece', await holdCase(s, pane, SEND_MESSAGE, ANSWER_DONE, WAIT_MS));
    await checkAnswer(s);
    await s.run(`window.__corvellaTest.assistant().then((a) => a.openAssistant(false));`);

    for (const [name, piece] of [
      ['peer: text nodes, 4 KB pieces', PIECE],
      ['peer: text nodes, one piece', answer.length],
    ]) {
      await s.run(`window.__benchAnswer = arguments[0];`, answer);
      row(name, await holdCase(s, pane, plainAppend(piece), PLAIN_DONE, WAIT_MS));
      const whole = await s.call(PLAIN_WHOLE);
      if (!whole.ok || whole.v !== '1') throw new Error(`the plain element does not hold the answer: ${JSON.stringify(whole)}`);
      await s.run(PLAIN_CLEAR);
    }
  }

  if (wanted('find slow')) {
    row(`find bar ${SLOW_PATTERN}, 400 chars`, await holdCase(s, pane, await findSlowPattern(s, pane.id), FIND_DONE, WAIT_MS));
    row(`peer: the pattern on the page`, await holdCase(s, pane, PAGE_REGEX, REGEX_DONE, WAIT_MS));
  }

  // Each large block, then its peer: the same text in the same pieces as text nodes.
  const pairs = [];
  const textPeer = async (name, text, piece) => {
    await s.run(`window.__benchAnswer = arguments[0];`, text);
    row(`peer: ${name}`, await holdCase(s, pane, plainAppend(piece), PLAIN_DONE, WAIT_MS));
    const whole = await s.call(PLAIN_WHOLE);
    if (!whole.ok || whole.v !== '1') throw new Error(`the plain element does not hold ${name}: ${JSON.stringify(whole)}`);
    await s.run(PLAIN_CLEAR);
  };
  for (const [name, text] of largeBlocks().filter(([n]) => wanted('large blocks') || wanted(n))) {
    writeScenario(box, streamSteps(text, PIECE));
    row(name, await holdCase(s, pane, SEND_MESSAGE, ANSWER_DONE, WAIT_MS));
    await checkAnswer(s, text);
    if (name === 'a closed fence, 1 MB') {
      await s.run(`return window.__corvellaTest.assistant().then((a) => { window.__benchChat = a.useAssistant.getState().activeChatId; });`);
      // The chat is read back from what the page stored, which may have let go of it (a full store).
      const reopened = await holdCase(s, pane, REOPEN_CHAT, ANSWER_DONE, 2 * 60_000);
      row(`${name}, its chat reopened`, reopened);
      if (reopened.ms !== null) await checkAnswer(s, text);
      else console.log('  (the reopened chat did not hold the answer: the page stored none of it)');
      pairs.push([`${name}, its chat reopened`, `${name}, its chat reopened`, `peer: ${name}, one piece`]);
      await textPeer(`${name}, one piece`, text, text.length);
    }
    await textPeer(name, text, PIECE);
    pairs.push([name, name, `peer: ${name}`]);
  }
  if (wanted('own message')) {
    const own = largeBlocks().find(([n]) => n === 'a closed fence, 1 MB')[1];
    writeScenario(box, streamSteps(`ok
  ${END_MARK}
  `, PIECE));
    await s.run(`window.__benchText = arguments[0];`, own);
    row("the person's own 1 MB message", await holdCase(s, pane, SEND_OWN, USER_DONE, WAIT_MS));
    pairs.push(["the person's own 1 MB message", "the person's own 1 MB message", 'peer: a closed fence, 1 MB, one piece']);
    await s.run(`window.__corvellaTest.assistant().then((a) => a.openAssistant(false));`);
  }

  if (wanted('presence')) {
    const flood = `presence flood, ${PRESENCE_LETTERS} letters`;
    const floodPeer = 'peer: presence flood, one fetch a letter';
    for (const [name, naive] of [
      [flood, false],
      [floodPeer, true],
    ]) {
      row(name, await holdCase(s, pane, presenceFlood(naive), PRESENCE_DONE, WAIT_MS));
      await s.run(PRESENCE_CLEAR);
    }
    pairs.push([flood, flood, floodPeer]);
  }

  if (wanted('find long')) {
    // The find bar key by key over a long scrollback, and the page reading the same lines itself.
    const readPeer = (paneId) => `async (h) => {
      const lines = h.screen(${JSON.stringify(paneId)}, 130000) ?? [];
      let n = 0;
      for (const l of lines) if (l.includes('of the scrollback')) n++;
      window.__benchFound = n;
    }`;
    // The count each key draws: every match in the lines the fill wrote (the
    // bar matches in any case), all of them, however many.
    const written = (from, to, q) => {
      let n = 0;
      for (let i = from; i <= to; i++) n += `line ${i} of the scrollback`.toLowerCase().split(q.toLowerCase()).length - 1;
      return n;
    };
    // Each key's count differs from the one before it, which the bar shows until the new one is in.
    for (const [lines, from, keys] of [
      [12_000, 1, ['line 100 of', 'of the scrollback', 'line 77 of']],
      // The second fill's clear lets go of the first's lines.
      [120_000, 12_001, ['of the scrollback', 'line 12100 of', 'line 1']],
    ]) {
      await fillScrollback(s, pane, from, lines);
      for (const query of keys) {
        const name = `find bar over ${lines} lines, "${query}"`;
        const count = `/${written(from, lines, query)}`;
        const r = await holdCase(s, pane, findQuery(pane.id, query), findCounted(count), WAIT_MS);
        row(name, r);
        if (r.ms === null) {
          const drawn = await s.run(`return document.querySelector('.term-find-count')?.textContent ?? null;`);
          throw new Error(`${name}: the bar drew ${JSON.stringify(drawn)}, not the count of every match, ${count}`);
        }
        await s.run(`delete window.__benchFound;`);
        row(`peer: ${name}`, await holdCase(s, pane, readPeer(pane.id), `(h) => window.__benchFound !== undefined`, WAIT_MS));
        const found = await s.run(`return window.__benchFound;`);
        if (found !== written(from, lines, 'of the scrollback'))
          throw new Error(`${name}: the pane holds ${found} lines of the fill, not the ${lines - from + 1} written`);
        pairs.push([name, name, `peer: ${name}`]);
      }
    }
  }

  const by = Object.fromEntries(rows.map((r) => [r.name, r]));
  // A case that never came whole has no ratio of its whole time.
  const ratio = (a, b, k) => (by[a][k] === null ? '-' : (by[a][k] / by[b][k]).toFixed(2));
  for (const [what, a, b] of [
    ...pairs,
    ['answer / peer, 4 KB pieces', 'answer, 3 MB in 4 KB pieces', 'peer: text nodes, 4 KB pieces'],
    ['answer / peer, one piece', 'answer, 3 MB in one piece', 'peer: text nodes, one piece'],
    ['find bar / pattern on the page', `find bar ${SLOW_PATTERN}, 400 chars`, 'peer: the pattern on the page'],
  ].filter(([, a, b]) => by[a] && by[b])) {
    console.log(`${what}: hold ${ratio(a, b, 'longestMs')}×, whole ${ratio(a, b, 'ms')}×`);
  }
  console.log('aims: hold ≤ 100 ms; answer whole ≤ 3000 ms after its last piece; find message ≤ 2000 ms; key latency ≤ 100 ms');
  await s.close();
} finally {
  await box.dispose();
}
