// The program's own update in the real program: an update a local feed
// offers is announced, and nothing is downloaded, installed or restarted
// until the person says so.

import { readFileSync } from 'node:fs';
import { startHttpStub } from './http_stub.mjs';
import { confirmCard, startEnglish } from './settings_tests.mjs';
import { BASE_SETTINGS, writeFixtureStore } from './tab_tests.mjs';
import { sleep, waitFor } from './webdriver.mjs';

const assert = (cond, what) => {
  if (!cond) throw new Error(what);
};

export function updateTests({ test, startProgram }) {
  test('updates: an offer from the feed is only announced; Cancel downloads nothing and the program keeps running', async (box) => {
    const stub = await startHttpStub(box);
    const feed = {
      version: '99.0.0',
      notes: 'A test release',
      platforms: {
        'linux-x86_64': {
          url: `${stub.url}/pkg/corvella_99.0.0_amd64.deb`,
          signature: 'untrusted comment: signature from minisign secret key\nRUQAAAAAAAAAAAAA\n',
        },
      },
    };
    stub.respond(200, JSON.stringify(feed));
    box.env.CORVELLA_TEST_UPDATE_FEED = `${stub.url}/feed.json`;
    box.env.CORVELLA_TEST_UPDATE_CA = stub.ca;
    writeFixtureStore(box, { ...BASE_SETTINGS, updateCheckOnStart: true });
    const s = await startEnglish(box, startProgram);
    const [pid] = box.running('corvella-desktop');
    assert(pid, 'the program is not running');

    // The start's silent check finds the release and asks.
    const question = await confirmCard(s);
    assert(/99\.0\.0/.test(question), `the question: ${question}`);
    const asked = stub.requests();
    assert(asked.length >= 1 && asked.every((r) => r.method === 'GET' && r.path === '/feed.json'),
      `before an answer only the feed is read: ${JSON.stringify(asked.map((r) => r.path))}`);

    // Unanswered, it stays a question: no download, the same process.
    await sleep(5000);
    assert(stub.requests().every((r) => r.path === '/feed.json'), 'a package was fetched unasked');
    assert(box.running('corvella-desktop').includes(pid), 'the program restarted unasked');

    await s.click('.confirm-overlay .confirm-actions .btn:not(.danger)');
    await waitFor('the question gone', async () => s.run(`return !document.querySelector('.confirm-overlay');`));
    await sleep(2000);
    assert(stub.requests().every((r) => r.path === '/feed.json'), 'a package was fetched after Cancel');
    assert(box.running('corvella-desktop').includes(pid), 'the program restarted after Cancel');
    assert((await s.run(`return document.readyState;`)) === 'complete', 'the page went away');
  });

  test('updates: the restart after an install runs the program again in the same process, without the start\'s one-off arguments', async (box) => {
    writeFixtureStore(box, { ...BASE_SETTINGS, updateCheckOnStart: false });
    const s = await startEnglish(box, (b) => startProgram(b, ['--cwd', b.env.HOME]));
    const [pid] = box.running('corvella-desktop');
    assert(pid, 'the program is not running');
    const args = () => {
      try {
        return readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0').filter(Boolean);
      } catch {
        return null;
      }
    };
    assert(args().includes('--cwd'), `the first start's arguments: ${args()}`);
    // The page goes with the old program, so the call may never be answered.
    void s.invoke('plugin:process|restart').catch(() => {});
    const again = await waitFor('the same process started again', async () => {
      const now = args();
      return now?.length && !now.includes('--cwd') ? now : null;
    });
    assert(again.includes('--automation'), `the restart's arguments: ${again}`);
  });
}
