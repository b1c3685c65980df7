// End to end with the real program under Xvfb, driven through
// WebKitWebDriver: two panes with coordination on and both allowed by a
// project in the store file, a fake agent in one, and the `corvella` tool
// run from the other: list shows both, read returns the agent's screen,
// prompt types into it once the approval card is answered, and ask
// returns the agent's answer from its conversation. In agent-state, the
// fake agent's output alone takes its pane from working to waiting (for an
// approval the test then gives) to done.
// Usage: node e2e_coord.mjs <corvella-desktop> <build folder> [list-read|prompt-ask|agent-state]
// Exits 77 (skipped) without a display or without WebKitWebDriver.

import { mkdirSync, readFileSync, symlinkSync, writeFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import {
  Driver,
  OWN_ORIGIN,
  Sandbox,
  collectEvents,
  eventsNamed,
  requireDesktopE2e,
  waitFor,
} from '../e2e/webdriver.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const [binary, , mode = 'list-read'] = process.argv.slice(2);
// The tool is built beside the program.
const tool = binary ? resolve(dirname(binary), 'corvella') : '';
if (!binary) {
  console.error('usage: node e2e_coord.mjs <corvella-desktop> <build folder>');
  process.exit(2);
}
requireDesktopE2e();

const assert = (cond, what) => {
  if (!cond) throw new Error(what);
};

/** The store file: coordination on, and the panes' start folder a coordination project. */
function writeStore(box) {
  const dir = join(box.env.XDG_CONFIG_HOME, 'corvella');
  mkdirSync(dir, { recursive: true, mode: 0o700 });
  writeFileSync(
    join(dir, 'servers.toml'),
    [
      'version = 4',
      '',
      '[settings]',
      'defaultsVersion = 1',
      'closeToTray = false',
      'confirmQuit = false',
      'useDaemon = false',
      'coordEnabled = true',
      'coordApprove = true',
      '',
      '[[projects]]',
      // A pane's shell starts in the home the password database names,
      // which in the sandbox is the sandbox's own.
      `path = ${JSON.stringify(box.env.HOME)}`,
      'coord = true',
      '',
    ].join('\n'),
    { mode: 0o600 },
  );
}

const state = (s) =>
  s.run(`const t = window.__corvellaTest; if (!t) return null;
    const walk = (l) => l.type === 'pane' ? [l.pane] : [...walk(l.a), ...walk(l.b)];
    const st = t.state();
    return st.tabs.map((tab) => ({ id: tab.id, active: tab.id === st.activeTabId,
      panes: walk(tab.layout).map((p) => ({ id: p.id, status: p.status, sessionId: p.sessionId ?? null,
        agentState: p.agentState ?? null, agentLive: p.agentLive ?? null, coordActive: p.coordActive ?? null,
        agentSession: p.agentSession ?? null })) }));`);
const screen = (s, paneId, n = 80) =>
  s.run(`return window.__corvellaTest?.screen(arguments[0], arguments[1]) ?? null;`, paneId, n);

// Answers the n-th approval prompt: with the card's Allow button when the
// window shows the card, else with the answer command the card sends.
async function allowApproval(s, n) {
  const prompt = await waitFor(
    'an approval prompt',
    async () => (await eventsNamed(s, 'coord-approve'))[n - 1],
    60000,
  );
  // The card's code loads on demand: give it a moment, and click only the
  // card that shows this prompt's text (an earlier card may still be up).
  const clicked = await waitFor(
    'the approval card',
    () =>
      s.run(
        `const card = document.querySelector('.coord-approve-card');
        const text = card?.querySelector('.coord-approve-text')?.textContent ?? '';
        const allow = card && [...card.querySelectorAll('button.primary')][0];
        if (!allow || text !== arguments[0]) return null;
        allow.click();
        return true;`,
        String(prompt.payload.text ?? ''),
      ),
    15000,
  ).catch(() => false);
  if (!clicked) {
    console.log('  (no approval card in this window: answering with coord_approved)');
    const r = await s.invoke('coord_approved', {
      reqId: prompt.payload.reqId,
      decision: 'allow',
    });
    assert(r.ok, `coord_approved: ${JSON.stringify(r)}`);
  }
  return prompt.payload;
}

// Types into a pane through the program's own input command, which keeps
// every byte in order (keys sent through WebDriver can arrive out of order
// on a busy machine).
async function typeInto(s, sessionId, text) {
  const r = await s.invoke('ssh_send', {
    sessionId,
    b64: Buffer.from(text).toString('base64'),
  });
  assert(r.ok, `ssh_send: ${JSON.stringify(r)}`);
}

const panes = async (s) => ((await state(s)) ?? []).flatMap((t) => t.panes);

async function waitScreen(s, paneId, test, what, ms = 60000) {
  try {
    return await waitFor(
      what,
      async () => {
        const lines = await screen(s, paneId);
        return lines && test(lines.join('\n')) ? lines : null;
      },
      ms,
    );
  } catch (err) {
    throw new Error(
      `${err.message}\n  screen of ${paneId}:\n${((await screen(s, paneId)) ?? []).join('\n')}`,
    );
  }
}

/** The pane's agent states in the order the window decided them, as a test samples them. */
async function agentStates(s, helper) {
  const seen = [];
  const sample = async () => {
    const p = (await panes(s)).find((x) => x.id === helper.id);
    if (p?.agentState && p.agentState !== seen.at(-1)) seen.push(p.agentState);
    return p?.agentState ?? null;
  };
  const reach = (wanted, ms = 60000) =>
    waitFor(`the helper ${wanted}`, async () => ((await sample()) === wanted ? true : null), ms).catch(async (err) => {
      const rows = ((await screen(s, helper.id)) ?? []).filter((l) => l.trim());
      throw new Error(`${err.message}; states ${seen.join(' → ')}; screen:\n${rows.join('\n')}`);
    });
  await reach('done');
  await typeInto(s, helper.sessionId, 'this step needs approval\n');
  await reach('waiting');
  const lines = await screen(s, helper.id);
  assert(lines.some((l) => l.includes('Do you want to proceed?')), `no question on the screen: ${lines.join('\n')}`);
  await typeInto(s, helper.sessionId, '1\n');
  await waitScreen(s, helper.id, (t) => t.includes('approved (1)'), 'the approval taken');
  await reach('done');
  await waitScreen(s, helper.id, (t) => t.includes('answer to: this step needs approval'), 'the answer');
  // Only the first "done" (the agent's start) may come before the prompt.
  const order = seen.slice(seen.indexOf('done') + 1);
  assert(
    JSON.stringify(order) === JSON.stringify(['working', 'waiting', 'working', 'done']),
    `the states went ${seen.join(' → ')}`,
  );
}

async function main() {
  const box = new Sandbox('coord');
  try {
    writeStore(box);
    const driver = await Driver.start(box);
    const s = await driver.newSession(binary, ['--automation']);
    await waitFor('the embedded page', async () => (await s.url()).startsWith(OWN_ORIGIN));
    await waitFor('the welcome screen', async () => s.run(`return !!document.querySelector('.welcome');`));
    await waitFor('the automation hooks', async () => s.run(`return !!window.__corvellaTest;`));

    // Two tabs: the helper with the fake agent, the lead with a shell.
    const work = join(box.root, 'work');
    mkdirSync(work);
    // Tabs open through the page's own action: the key bindings have their
    // own suite, and keys sent on a busy machine can go astray.
    const openTab = () => s.run(`window.__corvellaTest.state().openLocalTab(); return true;`);
    await openTab();
    await waitFor(
      'the first shell',
      async () => (await panes(s)).filter((p) => p.status === 'connected').length === 1,
      60000,
    );
    const helper = (await panes(s))[0];
    // Started under a Claude script name, as npm installs the real one, so
    // the window's process watch sees an agent in the pane.
    const agentScript = join(box.root, 'claude.mjs');
    symlinkSync(join(here, 'fake_agent.mjs'), agentScript);
    // A conversation id of this run alone: the program looks a conversation
    // up by its id in every project folder, and a run that was killed leaves
    // its folder behind.
    await typeInto(s, helper.sessionId, `cd ${work} && node ${agentScript} conv-e2e-${process.pid}\n`);
    await waitScreen(s, helper.id, (t) => t.includes('fake agent ready'), 'the fake agent');
    if (mode === 'agent-state') {
      await agentStates(s, helper);
      return;
    }

    await openTab();
    await waitFor(
      'the second shell',
      async () => (await panes(s)).filter((p) => p.status === 'connected').length === 2,
      60000,
    );
    const lead = (await panes(s)).find((p) => p.id !== helper.id);
    // Each run of the tool is a numbered file of arguments and a short
    // typed line ("./r 3"), since long typed lines are where keys go astray.
    const out = join(box.root, 'out');
    mkdirSync(out);
    writeFileSync(
      join(out, 'r'),
      `#!/bin/sh\neval "${tool} $(cat "$1.args")" < "$1.in" > "$1.out" 2> "$1.err"\necho "run-$(($1*1000))-exit-$?"\n`,
      { mode: 0o755 },
    );
    await typeInto(s, lead.sessionId, `cd ${out}\n`);
    let runs = 0;
    const run = async (args, stdin = '') => {
      const n = ++runs;
      const f = (ext) => join(out, `${n}.${ext}`);
      writeFileSync(f('args'), args.map((a) => `'${a.replaceAll("'", `'\\''`)}'`).join(' '));
      writeFileSync(f('in'), stdin);
      await typeInto(s, lead.sessionId, `./r ${n}\n`);
      const marker = new RegExp(`run-${n * 1000}-exit-(\\d+)`);
      const lines = await waitScreen(s, lead.id, (t) => marker.test(t), `corvella ${args.join(' ')}`, 120000);
      const code = Number(marker.exec(lines.join('\n'))[1]);
      return {
        code,
        out: readFileSync(f('out'), 'utf8'),
        err: readFileSync(f('err'), 'utf8'),
      };
    };

    await waitFor(
      'both panes taking part',
      async () => (await panes(s)).every((p) => p.coordActive === true),
      60000,
    );
    const helperId = (await panes(s)).find((p) => p.id === helper.id).sessionId;
    const leadId = (await panes(s)).find((p) => p.id === lead.id).sessionId;
    const short = helperId.slice(0, 8);

    if (mode === 'list-read') {
      const listed = await run(['list']);
      assert(listed.code === 0, `list: ${JSON.stringify(listed)}`);
      for (const id of [helperId, leadId])
        assert(
          listed.out.split('\n').some((l) => l.includes(id.slice(0, 8))),
          `list lacks ${id}: ${listed.out}`,
        );
      const read = await run(['read', short]);
      assert(read.code === 0 && read.out.includes('fake agent ready'), `read: ${JSON.stringify(read)}`);
      const who = await run(['whoami']);
      assert(who.code === 0 && who.out.startsWith(`bash (${leadId})`), `whoami: ${JSON.stringify(who)}`);
      return;
    }

    // prompt-ask: the window has to see the agent in the helper's pane; a
    // detection that never does is the program's fault, not a missing tool.
    await waitFor(
      'the helper marked as running an agent',
      async () => {
        const p = (await panes(s)).find((x) => x.id === helper.id);
        return p.agentLive === true ? true : null;
      },
      60000,
    );
    await collectEvents(s, 'coord-approve');
    const pending = run(['prompt', short, 'what is 6 times 7']);
    await allowApproval(s, 1);
    const prompted = await pending;
    assert(
      prompted.code === 0 && prompted.out.startsWith('submitted — typed into'),
      `prompt: ${JSON.stringify(prompted)}`,
    );
    await waitScreen(s, helper.id, (t) => t.includes('answer to: what is 6 times 7'), 'the helper answering');

    const asking = run(['ask', short, 'and the answer is?']);
    await allowApproval(s, 2);
    const asked = await asking;
    assert(
      asked.code === 0 && asked.out === 'answer to: and the answer is?\n',
      `ask: ${JSON.stringify(asked)}`,
    );
  } finally {
    await box.dispose();
  }
}

await main();
console.log(`ok - end to end (${mode})`);
process.exit(0);
