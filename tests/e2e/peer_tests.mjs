// Join links that start the program: one on the first start's command line
// waits for the page, which takes it into the join form; one handed over by a later start reaches
// the page before that start's folder does.

import { collectEvents, eventsNamed, waitFor } from './webdriver.mjs';

const assert = (cond, what) => {
  if (!cond) throw new Error(what);
};
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export function peerTests({ test, startProgram, binary }) {
  test('a join link on the command line opens the join form with its code, and is handed out once', async (box) => {
    const s = await startProgram(box, ['corvella://join/corvella-join:abc_-/']);
    // The page takes the waiting link at start and opens the join form with it.
    const shown = await waitFor('the join form with the code', async () =>
      s.run(`const box = document.querySelector('[data-peer-dialog="join"] .peer-code-box');
             return box ? box.value : null;`),
    );
    assert(shown === 'corvella-join:abc_-', `join form: ${JSON.stringify(shown)}`);
    const again = await s.invoke('peer_take_deep_link');
    assert(again.ok && again.v === null, `second take: ${JSON.stringify(again)}`);
    const preview = await s.invoke('peer_join_preview', { code: 'not a code' });
    assert(!preview.ok && preview.e === 'peer.err.notInvite', `preview: ${JSON.stringify(preview)}`);
  });

  test('a later start with a join link tells the page before the folder it opens', async (box) => {
    const s = await startProgram(box);
    await waitFor('the instance socket', async () => (await s.test('ready', { label: 'main' })).ok);
    await collectEvents(s, 'peer-deep-link', 'open-cwd');
    const later = box.spawn(binary, ['corvella://join/xyz%3D/', '--cwd', '/srv/app']);
    const { code } = await Promise.race([later.exited, sleep(60000).then(() => ({ code: 'still running' }))]);
    assert(code === 0, `the second start ended with ${code}: ${later.output}`);
    const order = await waitFor('both events', async () => {
      const all = await s.run(`return (window.__e2eEvents || []).map((e) => e.event);`);
      return all && all.length >= 2 ? all : null;
    });
    assert(order[0] === 'peer-deep-link' && order[1] === 'open-cwd', `order: ${JSON.stringify(order)}`);
    const [link] = await eventsNamed(s, 'peer-deep-link');
    assert(link.payload.code === 'corvella-join:xyz3D', `payload: ${JSON.stringify(link.payload)}`);
    const taken = await s.invoke('peer_take_deep_link');
    assert(taken.ok && taken.v === 'corvella-join:xyz3D', `take: ${JSON.stringify(taken)}`);
  });
}
