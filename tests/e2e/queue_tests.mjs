// End-to-end test of the work queue with the real program and stand-in
// agents named "claude" on the panes' PATH: two shared-line tasks go one
// after the other; a task that was out when the program quit comes back
// stuck and holds the shared line until it is skipped, while a pane's own
// line goes on. The panel is photographed in both states.

import { mkdirSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { waitFor } from './webdriver.mjs';
import { quit, screen, tabsOf } from './tab_tests.mjs';
import { clickText, fill, openTabIn, startEnglish } from './git_tests.mjs';

const here = dirname(fileURLToPath(import.meta.url));

const assert = (cond, what) => {
  if (!cond) throw new Error(what);
};

/** The queue as the page stores it, item by text: state and why. */
export const queueNow = (s) =>
  s.run(`const q = JSON.parse(localStorage.getItem('corvella.queue') ?? '{"items":[]}');
    return q.items.map((i) => ({ text: i.text, state: i.state, why: i.why ?? null, sentTo: i.sentTo ?? null }));`);
const stateOf = async (s, text) => (await queueNow(s)).find((i) => i.text === text)?.state ?? null;

/** Starts the stand-in agent in a new tab in `dir`; answers its pane once the window sees the agent at rest. */
async function agentTab(s, dir, conversation) {
  const tabId = await openTabIn(s, dir);
  const pane = ((await tabsOf(s)) ?? []).find((t) => t.id === tabId).panes[0];
  await s.invoke('ssh_send', {
    sessionId: pane.sessionId,
    b64: Buffer.from(`claude ${conversation}\n`).toString('base64'),
  });
  await waitFor(`the agent at rest in ${conversation}`, async () =>
    s.run(
      `const walk = (l) => l.type === 'pane' ? [l.pane] : [...walk(l.a), ...walk(l.b)];
       const p = window.__corvellaTest.state().tabs.flatMap((t) => walk(t.layout)).find((x) => x.id === arguments[0]);
       const now = Date.now();
       // Live as the queue judges a local pane: the process known for 5 s.
       const live = p && p.agentProc === 'claude' && now - (p.agentProcAt ?? now) >= 5000;
       return !!live && ['idle', 'done'].includes(p.agentState ?? 'idle');`,
      pane.id,
    ),
  );
  return pane;
}

export async function openPanel(s) {
  await waitFor('the queue chip', async () =>
    s.run(`const c = document.querySelector('.queue-chip'); if (!c) return false; c.click(); return true;`),
  );
  await waitFor('the queue panel', async () => s.run(`return !!document.querySelector('.queue-panel');`));
}

/** Adds tasks (one per line) to a line of the open panel: "" for the shared line, else a pane id. */
export async function addTasks(s, line, text) {
  await s.run(
    `const sel = document.querySelector('.queue-add select');
     Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set.call(sel, arguments[0]);
     sel.dispatchEvent(new Event('change', { bubbles: true }));`,
    line,
  );
  await fill(s, '.queue-add textarea', text);
  await clickText(s, '.queue-panel', 'Add');
}

async function photograph(s, buildDir, name) {
  const file = join(buildDir, name);
  writeFileSync(file, await s.screenshot());
  console.log(`  screenshot: ${file}`);
}

export function queueTests({ test, startProgram, buildDir }) {
  test('queue: two shared-line tasks go one after the other; a task out across a restart comes back stuck and holds the shared line until skipped', async (box) => {
    box.env.PATH = `${join(here, 'fakes', 'queue')}:${box.env.PATH}`;
    const work = join(box.root, 'work');
    mkdirSync(work, { recursive: true });
    let s = await startEnglish(box, startProgram);
    const a = await agentTab(s, work, 'conv-queue-a');
    const b = await agentTab(s, work, 'conv-queue-b');

    await openPanel(s);
    await addTasks(s, '', '- first shared task\n- second shared task');
    // While the first is out, the second waits, even with the other agent free.
    const firstOut = await waitFor('the first task out', async () => {
      const q = await queueNow(s);
      return q[0]?.state === 'sent' ? q : null;
    });
    assert(firstOut[1].state === 'wait', `both out at once: ${JSON.stringify(firstOut)}`);
    await photograph(s, buildDir, 'e2e-queue-panel.png');
    // Whenever the second is seen out, the first is done.
    const firstWhenSecondOut = [];
    await waitFor('both tasks done', async () => {
      const q = await queueNow(s);
      if (q[1].state !== 'wait') firstWhenSecondOut.push(q[0].state);
      return q.every((i) => i.state === 'done') ? q : null;
    });
    assert(
      firstWhenSecondOut.every((state) => state === 'done'),
      `the second went out before the first was done: ${firstWhenSecondOut}`,
    );
    const screens = [...((await screen(s, a.id)) ?? []), ...((await screen(s, b.id)) ?? [])].join('\n');
    assert(
      screens.includes('answer to: first shared task') && screens.includes('answer to: second shared task'),
      `the agents' screens: ${screens}`,
    );

    // A task that waits on a question is out when the program quits; the next waits behind it.
    await addTasks(s, '', 'this needs approval first\nafter the restart');
    await waitFor('the question asked', async () => {
      const lines = [...((await screen(s, a.id)) ?? []), ...((await screen(s, b.id)) ?? [])];
      return lines.some((l) => l.includes('Do you want to proceed?'));
    });
    assert((await stateOf(s, 'this needs approval first')) === 'sent', 'the approval task is out');
    assert((await stateOf(s, 'after the restart')) === 'wait', 'the next shared task waits');
    await quit(box, s);

    s = await startEnglish(box, startProgram);
    const c = await agentTab(s, work, 'conv-queue-c');
    // Read back, the task that was out is stuck, with its reason.
    await openPanel(s);
    await waitFor('the stuck task shown with its reason', async () =>
      s.run(
        `return [...document.querySelectorAll('.queue-item.stuck')].some((li) => li.textContent.includes('this needs approval first') && li.textContent.includes('sent before restart'));`,
      ),
    );
    // The pane's own line goes on; the pass that finishes its task would
    // hand the free agent the shared task at once, were the line not held.
    await addTasks(s, c.id, 'own line task');
    await waitFor('the own line task done', async () => (await stateOf(s, 'own line task')) === 'done');
    const after = await queueNow(s);
    assert(
      after.find((i) => i.text === 'this needs approval first')?.why === 'restart' &&
        after.find((i) => i.text === 'after the restart')?.state === 'wait',
      `the stuck task let the shared line go on: ${JSON.stringify(after)}`,
    );
    await photograph(s, buildDir, 'e2e-queue-panel-stuck.png');

    await clickText(s, '.queue-item.stuck', 'Skip');
    const held = await waitFor('the held task done after the skip', async () =>
      (await queueNow(s)).find((i) => i.text === 'after the restart' && i.state === 'done'),
    );
    const lines = ((await screen(s, held.sentTo)) ?? []).join('\n');
    assert(lines.includes('answer to: after the restart'), `the screen of the agent it went to: ${lines}`);
  });
}
