// End-to-end test of the alerts in the real program: a fake agent in a pane
// of a tab the user is not looking at, while another program holds the
// keyboard focus. Its question raises one desktop notification (seen by a
// stand-in notification server on the sandbox's session bus), a glowing
// pane and a bell count, then the batched webhook reaches a local receiver;
// the bell's Allow answers the agent with its menu key, its finish raises
// the next notification and mark, looking at the pane reads it, and a muted
// pane raises nothing at all.

import { createServer } from 'node:http';
import { mkdirSync, symlinkSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { waitFor } from './webdriver.mjs';
import { BASE_SETTINGS, requirePythonGi, screen, tabsOf, writeFixtureStore } from './tab_tests.mjs';
import { giveFocus, haveXUtils, takeFocus, waitForViewableWindow } from './x_window.mjs';

const here = dirname(fileURLToPath(import.meta.url));

const assert = (cond, what) => {
  if (!cond) throw new Error(what);
};

/** A webhook receiver in this process: every request, body bytes and all. */
async function startReceiver() {
  const requests = [];
  const server = createServer((req, res) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => {
      requests.push({ method: req.method, url: req.url, headers: req.headers, body: Buffer.concat(chunks) });
      res.writeHead(204);
      res.end();
    });
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return {
    requests,
    url: `http://127.0.0.1:${server.address().port}/hook/secret-part`,
    close: () => server.close(),
  };
}

/** Starts the stand-in notification server; answers its process once it owns the name. */
async function startNotificationServer(box, mode = 'answer') {
  const script = join(here, '..', 'support', 'fake_notification_server.py');
  const server = box.spawn('/usr/bin/python3', [script, mode]);
  await waitFor('the notification server', async () => server.output.includes('ready'));
  return server;
}

/** Every Notify the stand-in has recorded, in order. */
const notices = (server) =>
  server.output
    .split('\n')
    .filter((l) => l.startsWith('{'))
    .map((l) => JSON.parse(l));

const panesOf = async (s) =>
  (await s.run(`const st = window.__corvellaTest.state();
      const walk = (l) => l.type === 'pane' ? [l.pane] : [...walk(l.a), ...walk(l.b)];
      return st.tabs.flatMap((tab) => walk(tab.layout).map((p) => ({ tabId: tab.id, id: p.id,
        status: p.status, sessionId: p.sessionId ?? null, agentState: p.agentState ?? null,
        agentLive: p.agentLive ?? null })));`)) ?? [];

const paneState = async (s, id) => (await panesOf(s)).find((p) => p.id === id) ?? null;

/** What the user sees of the alerts: the pane's marks and the bell. */
const marks = (s, paneId) =>
  s.run(
    `const box = document.querySelector('[data-pane-id="' + arguments[0] + '"]')?.closest('.pane-box');
     const bell = document.querySelector('.attn-bell');
     return { attn: box ? [...box.classList].filter((c) => c.startsWith('attn')) : null,
       bell: bell ? (bell.querySelector('.attn-count')?.textContent ?? '') : null,
       focused: document.hasFocus() };`,
    paneId,
  );

async function typeInto(s, sessionId, text) {
  const r = await s.invoke('ssh_send', { sessionId, b64: Buffer.from(text).toString('base64') });
  assert(r.ok, `ssh_send: ${JSON.stringify(r)}`);
}

async function waitScreen(s, paneId, wanted, what) {
  try {
    return await waitFor(what, async () => ((await screen(s, paneId)) ?? []).join('\n').includes(wanted));
  } catch (err) {
    throw new Error(`${err.message}\n  screen:\n${((await screen(s, paneId)) ?? []).join('\n')}`);
  }
}

async function reachState(s, paneId, wanted) {
  try {
    await waitFor(`the agent ${wanted}`, async () => (await paneState(s, paneId))?.agentState === wanted);
  } catch (err) {
    const rows = ((await screen(s, paneId)) ?? []).filter((l) => l.trim());
    throw new Error(`${err.message}; screen:\n${rows.join('\n')}`);
  }
}

const bellOpen = (s) => s.run(`return !!document.querySelector('.attn-pop');`);

/**
 * Opens the bell's list unless it is open (answering leaves it open) and
 * waits until `probe` holds in it. The list closes when the window loses
 * the focus, as a menu does; a focus change the X server delivers late can
 * do that right after the click, so the list is opened again until it stays.
 */
async function openBell(s, what = 'the bell list', probe = async () => true) {
  await waitFor(what, async () => {
    if (!(await bellOpen(s))) await s.click('.attn-bell');
    return (await bellOpen(s)) && probe();
  });
}

const listGroups = (s) =>
  s.run(
    `return [...document.querySelectorAll('.attn-pop .attn-group')].map((e) => e.textContent).join('|');`,
  );

/** The webhook body for `text` in the default format. */
const jsonBody = (text) => JSON.stringify({ content: text, message: text, text });

export function alertsTests({ test, startProgram }) {
  test('alerts: a waiting agent notifies, glows, rings the bell and calls the webhook; Allow answers it; looking reads it; muted stays silent', async (box) => {
    requirePythonGi('notification server');
    if (!(await haveXUtils())) throw new Error('xwininfo and xprop are missing (Debian package x11-utils)');
    const receiver = await startReceiver();
    box.afterDispose.push(receiver.close);
    // A server that reads markup in a body, as most desktops' do.
    const notifier = await startNotificationServer(box, 'markup');
    writeFixtureStore(box, {
      ...BASE_SETTINGS,
      snippetSeed: 1,
      notifyDefaults: 1,
      startupMode: 'none',
      webhookUrl: receiver.url,
    });
    const s = await startProgram(box);
    await waitFor('the automation hooks', async () =>
      s.run(`return !!window.__corvellaTest?.state().settings;`),
    );
    await s.call(`() => window.__corvellaTest.state().setLocale('en')`);
    const [pid] = box.running('corvella-desktop');
    const ownWindow = await waitForViewableWindow(pid, 60000, 50);
    assert(ownWindow, 'no window of the program became viewable');

    // The agent's tab, then a shell's tab in front of it.
    const openTab = () => s.run(`window.__corvellaTest.state().openLocalTab(); return true;`);
    await openTab();
    const agent = await waitFor('the first shell', async () => {
      const [p] = await panesOf(s);
      return p?.status === 'connected' && p.sessionId ? p : null;
    });
    const work = join(box.root, 'work');
    mkdirSync(work);
    // A Claude script name, as npm installs the real one, so the process
    // watch sees an agent in the pane.
    const agentScript = join(box.root, 'claude.mjs');
    symlinkSync(join(here, '..', 'coord', 'fake_agent.mjs'), agentScript);
    await typeInto(s, agent.sessionId, `cd ${work} && node ${agentScript} conv-alerts-${process.pid}\n`);
    await waitScreen(s, agent.id, 'fake agent ready', 'the fake agent');
    await waitFor(
      'the agent seen in its pane',
      async () => (await paneState(s, agent.id))?.agentLive === true,
    );
    await openTab();
    await waitFor('the second shell in front', async () => {
      const tabs = (await tabsOf(s)) ?? [];
      return tabs.length === 2 && tabs[1].active && tabs[1].panes[0].status === 'connected';
    });
    const agentTab = async () => ((await tabsOf(s)) ?? []).find((t) => t.id === agent.tabId);

    // The user turns to another program.
    await takeFocus(box);
    await waitFor('the window without the focus', async () => (await marks(s, agent.id)).focused === false);

    // The agent asks.
    // Its question holds markup's own characters, which must reach the
    // server escaped and whole.
    await typeInto(s, agent.sessionId, 'this step needs approval: Do you want to proceed with <b>make</b> & <i>deploy</i>?\n');
    await reachState(s, agent.id, 'waiting');
    const waitingNote = await waitFor('the waiting notification', async () => notices(notifier)[0]);
    assert(
      waitingNote.summary === 'Waiting for input' &&
        waitingNote.body.includes('Do you want to proceed with &lt;b&gt;make&lt;/b&gt; &amp; &lt;i&gt;deploy&lt;/i&gt;?') &&
        waitingNote.app === 'Corvella' &&
        waitingNote.desktopEntry === 'com.thalmere.corvella',
      `the notification: ${JSON.stringify(waitingNote)}`,
    );
    const needMarks = await waitFor('the pane glowing and the bell counting', async () => {
      const m = await marks(s, agent.id);
      return m.attn?.includes('attn-need') && m.bell === '1' ? m : null;
    });
    assert(!needMarks.attn.includes('attn-done'), `marks: ${JSON.stringify(needMarks)}`);

    // After the batch's wait, one message to the receiver.
    const first = await waitFor('the webhook', async () => receiver.requests[0]);
    const title = (await agentTab()).title;
    const waitingText = `[Corvella] ${title} — Waiting for input`;
    assert(
      first.method === 'POST' &&
        first.url === '/hook/secret-part' &&
        first.headers['content-type'] === 'application/json' &&
        first.body.toString('utf8') === jsonBody(waitingText),
      `the webhook: ${first.method} ${first.url} ${JSON.stringify(first.headers)} ${first.body}`,
    );
    assert(notices(notifier).length === 1, `notifications: ${JSON.stringify(notices(notifier))}`);

    // Back in the window, the bell's list answers the agent with its menu key.
    await giveFocus(ownWindow);
    await waitFor('the window with the focus', async () => (await marks(s, agent.id)).focused === true);
    await openBell(
      s,
      'the question in the list',
      async () =>
        (await listGroups(s)) === 'Needs you' &&
        s.run(`return !!document.querySelector('.attn-pop .attn-allow');`),
    );
    await s.click('.attn-pop .attn-allow');
    await waitScreen(s, agent.id, 'approved (1)', 'the agent taking the "1" key');
    await waitScreen(s, agent.id, 'answer to: this step needs approval', 'the agent going on');
    await reachState(s, agent.id, 'done');

    // Finished while its tab is behind another: noticed, marked, listed.
    const doneNote = await waitFor('the finish notification', async () => notices(notifier)[1]);
    assert(
      doneNote.summary === 'Task complete' && doneNote.body === title,
      `finish: ${JSON.stringify(doneNote)}`,
    );
    await waitFor('the pane marked finished', async () => {
      const m = await marks(s, agent.id);
      return m.attn?.includes('attn-done') && !m.attn.includes('attn-need') && m.bell === '1';
    });
    await openBell(
      s,
      'the finished pane in the list',
      async () =>
        (await listGroups(s)) === 'Finished (not seen)' &&
        s.run(`return !document.querySelector('.attn-pop .attn-reply');`),
    );
    await s.click('.attn-bell');
    await waitFor('the bell list closed', async () => s.run(`return !document.querySelector('.attn-pop');`));
    const doneHook = await waitFor('the finish webhook', async () => receiver.requests[1]);
    assert(
      doneHook.body.toString('utf8') === jsonBody(`[Corvella] ${title} — Task complete`),
      `the finish webhook: ${doneHook.body}`,
    );

    // Looking at the pane reads it.
    await s.click(`[data-tab-id="${agent.tabId}"] .tab-title`);
    await waitFor('the pane read', async () => {
      const m = await marks(s, agent.id);
      return m.attn?.length === 0 && m.bell === '';
    });

    // Muted, behind another tab and without the focus: nothing at all.
    await s.run(
      `const st = window.__corvellaTest.state();
       st.setPane(arguments[0], arguments[1], { muteNotify: true });
       st.setActive(st.tabs.find((t) => t.id !== arguments[0]).id); return true;`,
      agent.tabId,
      agent.id,
    );
    await takeFocus(box);
    await waitFor(
      'the window without the focus again',
      async () => (await marks(s, agent.id)).focused === false,
    );
    await typeInto(s, agent.sessionId, 'another step needs approval\n');
    await reachState(s, agent.id, 'waiting');
    const muted = await marks(s, agent.id);
    assert(muted.attn?.length === 0 && muted.bell === '', `a muted pane is marked: ${JSON.stringify(muted)}`);
    await typeInto(s, agent.sessionId, '1');
    await waitScreen(s, agent.id, 'answer to: another step needs approval', 'the muted agent going on');
    await reachState(s, agent.id, 'done');
    assert(notices(notifier).length === 2, `a muted pane notified: ${JSON.stringify(notices(notifier))}`);

    // Unmuted, the next question is the very next notification and the
    // next webhook carries it alone: the muted pane sent nothing between.
    await s.run(
      `window.__corvellaTest.state().setPane(arguments[0], arguments[1], { muteNotify: false }); return true;`,
      agent.tabId,
      agent.id,
    );
    // A question ending in a code span, with the agent's menu below it:
    // the body is the question whole, not the menu's last row.
    await typeInto(s, agent.sessionId, 'a last step needs approval: Shall I run `make deploy`?\n');
    await reachState(s, agent.id, 'waiting');
    const next = await waitFor('the next notification', async () => notices(notifier)[2]);
    assert(
      next.summary === 'Waiting for input' && next.body.includes('Shall I run `make deploy`?') && !next.body.includes('2. No'),
      `after the muted turn: ${JSON.stringify(notices(notifier))}`,
    );
    const nextHook = await waitFor('the next webhook', async () => receiver.requests[2]);
    const lastTitle = (await agentTab()).title;
    assert(
      nextHook.body.toString('utf8') === jsonBody(`[Corvella] ${lastTitle} — Waiting for input`),
      `after the muted turn the webhook said: ${nextHook.body}`,
    );
    assert(notices(notifier).length === 3, `notifications: ${JSON.stringify(notices(notifier))}`);
  });
}
