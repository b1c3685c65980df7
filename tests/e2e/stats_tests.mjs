// Usage statistics in the real program: the consent card (its two minutes
// cut short), and what its answers send to a local stand-in for the service.

import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { startHttpStub } from './http_stub.mjs';
import { startEnglish, toastShown } from './settings_tests.mjs';
import { BASE_SETTINGS, quit, writeFixtureStore } from './tab_tests.mjs';
import { waitFor } from './webdriver.mjs';

const assert = (cond, what) => {
  if (!cond) throw new Error(what);
};

// The card shows once the page is past its start; a loaded machine may
// take a while.
const CARD_WAIT_MS = 2 * 60_000;

const telemetryFile = (box) => join(box.env.XDG_CONFIG_HOME, 'corvella', 'telemetry.json');
const storedChoice = (box) =>
  /usageStats = "(\w+)"/.exec(readFileSync(join(box.env.XDG_CONFIG_HOME, 'corvella', 'servers.toml'), 'utf8'))?.[1];

async function startUndecided(box) {
  const stub = await startHttpStub(box);
  box.env.CORVELLA_TEST_TELEMETRY_URL = stub.url;
  box.env.CORVELLA_TEST_TELEMETRY_CA = stub.ca;
  writeFixtureStore(box, BASE_SETTINGS);
  return stub;
}

async function answerCard(s, button) {
  // The two minutes before the card are the page's own timer, tested
  // against a fake clock; here the card's answers are what is tested.
  await s.call(`() => window.__corvellaTest.askUsageNow()`);
  await waitFor('the consent card', async () => s.run(`return !!document.querySelector('.usage-ask-card');`), CARD_WAIT_MS, 250);
  const title = await s.run(`return document.querySelector('.usage-ask-card .nudge-title').textContent;`);
  assert(title === 'Send anonymous usage statistics?', `card title: ${title}`);
  await s.click(`.usage-ask-card ${button}`);
  await waitFor('the card gone', async () => s.run(`return !document.querySelector('.usage-ask-card');`));
}

export function statsTests({ test, startProgram }) {
  test('usage statistics: "Send" on the consent card stores the choice and the day reaches the service at exit', async (box) => {
    const stub = await startUndecided(box);
    const s = await startEnglish(box, startProgram);
    await answerCard(s, '.nudge-btn.primary');
    await toastShown(s, 'Thank you. You can turn this off any time in Settings › About.');
    await waitFor('"on" saved', async () => storedChoice(box) === 'on');
    const id = await waitFor('an install id', async () => {
      if (!existsSync(telemetryFile(box))) return null;
      return JSON.parse(readFileSync(telemetryFile(box), 'utf8')).installId;
    });
    assert(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/.test(id), `install id ${id}`);
    assert(stub.requests().length === 0, 'today is delivered at exit or tomorrow, not at once');

    await quit(box, s);
    const sent = stub.requests();
    assert(sent.length === 1, `requests: ${JSON.stringify(sent)}`);
    assert(sent[0].method === 'POST' && sent[0].path === '/api/telemetry', `request ${sent[0].method} ${sent[0].path}`);
    const type = sent[0].headers.find(([name]) => name.toLowerCase() === 'content-type')?.[1];
    assert(type === 'application/json', `content type ${type}`);
    const report = JSON.parse(sent[0].body);
    assert(
      JSON.stringify(Object.keys(report)) ===
        '["installId","version","os","locale","day","runs","uptimeMin","features"]',
      `report keys ${Object.keys(report)}`,
    );
    assert(report.installId === id && report.runs === 1 && report.locale === 'en', `report ${sent[0].body}`);
    assert(report.os.startsWith('linux'), `os ${report.os}`);
    const stored = JSON.parse(readFileSync(telemetryFile(box), 'utf8'));
    assert(stored.days.at(-1).sent === true, `stored after the delivery: ${JSON.stringify(stored)}`);
  });

  test('usage statistics: "Don\'t send" on the consent card stores "off" and nothing is sent', async (box) => {
    const stub = await startUndecided(box);
    const s = await startEnglish(box, startProgram);
    await answerCard(s, '.nudge-btn:not(.primary)');
    await toastShown(s, 'Nothing will be sent. You can change this in Settings › About.');
    await waitFor('"off" saved', async () => storedChoice(box) === 'off');
    // Counted uses no longer leave the page, and the program keeps nothing.
    const counted = () => s.run(`return window.__corvellaTest.calls('telemetry_count');`);
    const before = await counted();
    await s.call(`() => window.__corvellaTest.state().togglePalette(true)`);
    await waitFor('the palette', async () => s.run(`return window.__corvellaTest.state().paletteOpen;`));
    assert((await counted()) === before, 'a use was counted after "off"');
    await s.call(`() => window.__corvellaTest.state().togglePalette(false)`);
    await quit(box, s);
    assert(stub.requests().length === 0, `requests: ${JSON.stringify(stub.requests())}`);
    assert(!existsSync(telemetryFile(box)), 'telemetry.json kept after "off"');
  });
}
