// End-to-end tests of the real desktop program under Xvfb, driven through
// WebKitWebDriver. Usage: node run.mjs <corvella-desktop> <build folder>
// Exits 77 (skipped) without a display or without WebKitWebDriver.
// E2E_ONLY / E2E_SKIP pick scenarios by name, E2E_MATCH by a regular
// expression, E2E_SHARD="i/n" runs one share of them, E2E_LIST=1 prints the
// picked scenarios instead of running them (each line the file that defines
// it, a tab, its name), and E2E_TIMING=1 adds, below each scenario's line,
// how long the harness's steps took and which waits took a second or more.

import { execFileSync } from 'node:child_process';
import { createServer } from 'node:http';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import {
  Driver,
  OWN_ORIGIN,
  Sandbox,
  Skipped,
  collectEvents,
  disposeEverySandbox,
  eventsNamed,
  requireDesktopE2e,
  sleep,
  takeStepTimes,
  timed,
  waitFor,
} from './webdriver.mjs';
import { tabTests, trayTests } from './tab_tests.mjs';
import { haveXUtils, waitForViewableWindow } from './x_window.mjs';
import { sshTests } from './ssh_tests.mjs';
import { serversTests } from './servers_tests.mjs';
import { layoutTests } from './layout_tests.mjs';
import { windowPaneTests } from './window_pane_tests.mjs';
import { outsideBytesTests } from './outside_bytes_tests.mjs';
import { settingsTests } from './settings_tests.mjs';
import { floodTests } from './flood_tests.mjs';
import { windowsTests } from './windows_tests.mjs';
import { alertsTests } from './alerts_tests.mjs';
import { gitTests } from './git_tests.mjs';
import { githubTests } from './github_tests.mjs';
import { reviewTests } from './review_tests.mjs';
import { workspaceTests } from './workspace_tests.mjs';
import { paletteTests } from './palette_tests.mjs';
import { statsTests } from './stats_tests.mjs';
import { updateTests } from './update_tests.mjs';
import { usageTests } from './usage_tests.mjs';
import { sftpTests } from './sftp_tests.mjs';
import { errandTests } from './errand_tests.mjs';
import { chiefTests } from './chief_tests.mjs';
import { queueTests } from './queue_tests.mjs';
import { helperTabsTests } from './helper_tabs_tests.mjs';
import { sessionsTests } from './sessions_tests.mjs';
import { windowShellTests } from './window_shell_tests.mjs';
import { peerTests } from './peer_tests.mjs';
import { peerMailboxTests } from './peer_mailbox_tests.mjs';
import { assistantTests } from './assistant_tests.mjs';
import { nestedAnswerTests, pageHoldTests } from './page_hold_tests.mjs';
import { typingGateTests } from './typing_gate_tests.mjs';

const [binary, buildDir] = process.argv.slice(2);
if (!binary || !buildDir) {
  console.error('usage: node run.mjs <corvella-desktop> <build folder>');
  process.exit(2);
}
// A listing runs nothing, so it needs neither a display nor the namespace.
const listing = process.env.E2E_LIST === '1';
if (!listing) requireDesktopE2e();

const assert = (cond, what) => {
  if (!cond) throw new Error(what);
};

// Starts the program (this build's, or `program`) under WebDriver in `box`
// and waits for its page.
async function startProgram(box, extra = [], program = binary) {
  const driver = await Driver.start(box);
  const session = await driver.newSession(program, ['--automation', ...extra]);
  await timed('page', () =>
    waitFor('the embedded page', async () => (await session.url()).startsWith(OWN_ORIGIN)),
  );
  // A fresh home starts with the first-run wizard over the window; the
  // suites drive the window itself, so it is closed as its Skip button does.
  await timed('page hooks', () =>
    waitFor('the page hooks', async () =>
      session.run(`const h = window.__corvellaTest; if (!h) return false; h.state().toggleOnboard(false); return true;`),
    ),
  );
  return session;
}



const tests = [];
// Each scenario remembers the file that registered it (the caller's frame),
// which a listing names so that a change to that file can pick its scenarios.
const callerFile = () =>
  /([^/\\]+\.mjs):\d+:\d+\)?$/.exec(new Error().stack.split('\n')[3] ?? '')?.[1] ?? '';
const test = (name, fn) => tests.push({ name, fn, file: callerFile() });

test('the page loads from the embedded assets and reports ui_ready', async (box) => {
  const s = await startProgram(box);
  const root = await s.run(`return !!document.getElementById('root');`);
  assert(root, 'the embedded index.html has no #root');
  await waitFor('ui_ready from the page', async () => (await s.test('ready', { label: 'main' })).v === true);
});

test('a command and events make the round trip', async (box) => {
  const s = await startProgram(box);
  const cwd = await s.invoke('take_initial_cwd');
  assert(cwd.ok && cwd.v === null, `take_initial_cwd: ${JSON.stringify(cwd)}`);
  const missing = await s.invoke('ssh_sen', {});
  assert(!missing.ok && missing.e === 'Command ssh_sen not found', `unknown command: ${JSON.stringify(missing)}`);
  const acl = await s.invoke('plugin:window|center', {});
  assert(!acl.ok && acl.e === 'Command plugin:window|center not allowed by ACL', `acl: ${JSON.stringify(acl)}`);

  await collectEvents(s, 'e2e-ping');
  // From the program's side (a worker thread, as a subsystem emits)...
  await s.test('emit', { event: 'e2e-ping', payload: { from: 'native' } });
  await waitFor('the native event', async () => (await eventsNamed(s, 'e2e-ping')).length === 1);
  // ...and from the page itself: an emit reaches the sender too.
  const emitted = await s.invoke('plugin:event|emit', { event: 'e2e-ping', payload: { from: 'page' } });
  assert(emitted.ok, `emit: ${JSON.stringify(emitted)}`);
  const got = await waitFor('both events', async () => {
    const e = await eventsNamed(s, 'e2e-ping');
    return e.length >= 2 ? e : null;
  });
  assert(got[0].payload.from === 'native' && got[1].payload.from === 'page', `order: ${JSON.stringify(got)}`);
});

test('the hidden main window is shown by its page, as the X server sees it, and a screenshot is saved', async (box) => {
  if (!(await haveXUtils())) throw new Error('xwininfo and xprop are missing (Debian package x11-utils)');
  const s = await startProgram(box);
  const [pid] = box.running('corvella-desktop');
  assert(pid, 'the program is not running');
  // Under automation the program's watchdog waits far longer than this, so
  // a window seen here was shown by the page itself.
  const id = await waitForViewableWindow(pid, 60000, 50);
  assert(id, 'no window of the program became viewable');
  const size = await s.invoke('plugin:window|inner_size');
  assert(size.ok && size.v.width > 0 && size.v.height > 0, `inner_size: ${JSON.stringify(size)}`);
  const png = await s.screenshot();
  assert(png.subarray(1, 4).toString() === 'PNG', 'the screenshot is not a PNG');
  const file = join(buildDir, 'e2e-main-window.png');
  writeFileSync(file, png);
  console.log(`  screenshot: ${file}`);
});

test('a second start without --multi hands its --cwd to the first and exits', async (box) => {
  const s = await startProgram(box);
  await waitFor('the instance socket', async () => (await s.test('ready', { label: 'main' })).ok);
  await collectEvents(s, 'open-cwd');
  const later = box.spawn(binary, ['--cwd', '/srv/app/.', '--agent', 'codex']);
  const { code } = await Promise.race([later.exited, sleep(60000).then(() => ({ code: 'still running' }))]);
  assert(code === 0, `the second start ended with ${code}: ${later.output}`);
  const got = await waitFor('open-cwd', async () => (await eventsNamed(s, 'open-cwd'))[0]);
  assert(got.payload.cwd === '/srv/app' && got.payload.agent === 'codex', `open-cwd: ${JSON.stringify(got)}`);
});

test('a second start with a folder that is not UTF-8 hands it over with its exact bytes, and the page lives', async (box) => {
  const s = await startProgram(box);
  await waitFor('the instance socket', async () => (await s.test('ready', { label: 'main' })).ok);
  await collectEvents(s, 'open-cwd');
  // Each kind of byte run that is not UTF-8, as octal escapes for printf:
  // Latin-1, 0xFF/0xFE, a lone continuation, an overlong form, an encoded
  // surrogate and a cut sequence.
  const kinds = ['caf\\351', 'bad\\377name\\376', 'a\\200b', 'o\\300\\257', 's\\355\\240\\200', 'cut\\342\\202'];
  for (const [i, kind] of kinds.entries()) {
    const bytes = Buffer.from(execFileSync('printf', [`/srv/${kind}`]));
    const later = box.spawn('/bin/sh', ['-c', `exec "$0" --cwd "$(printf '/srv/${kind}')"`, binary]);
    const { code } = await Promise.race([later.exited, sleep(60000).then(() => ({ code: 'still running' }))]);
    assert(code === 0, `the second start ended with ${code}: ${later.output}`);
    const got = await waitFor(`open-cwd ${i}`, async () => (await eventsNamed(s, 'open-cwd'))[i]);
    // The text shows U+FFFD where the bytes were not UTF-8; the bytes are beside it as they were.
    assert(got.payload.cwd === bytes.toString('utf8') && got.payload.cwd.includes('\uFFFD'), `open-cwd: ${JSON.stringify(got)}`);
    assert(Buffer.from(got.payload.cwdBytes, 'base64').equals(bytes), `open-cwd bytes: ${JSON.stringify(got)}`);
  }
  // The page heard every one of them and still answers and draws.
  const call = await s.invoke('take_initial_cwd');
  assert(call.ok, `the page's call after the hand-overs: ${JSON.stringify(call)}`);
  assert(await s.run(`return document.getElementById('root').childElementCount > 0;`), 'the window is blank');
});

test('--multi runs beside the first copy', async (box) => {
  const first = await startProgram(box);
  const second = await startProgram(box, ['--multi']);
  const a = await first.invoke('take_initial_cwd');
  const b = await second.invoke('take_initial_cwd');
  assert(a.ok && b.ok, `both copies answer: ${JSON.stringify([a, b])}`);
});

test('a page of another origin cannot call commands, and pages cannot leave our origin', async (box) => {
  const server = createServer((req, res) => {
    res.writeHead(200, { 'content-type': 'text/html' });
    res.end('<!doctype html><title>foreign</title><p>foreign page</p>');
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const foreign = `http://127.0.0.1:${server.address().port}/foreign.html`;
  try {
    const s = await startProgram(box);
    // Our page may not navigate away or open windows.
    await s.run(`location.href = arguments[0];`, foreign);
    const opened = await s.run(`return window.open(arguments[0]) === null;`, foreign);
    await sleep(500);
    assert((await s.url()).startsWith(OWN_ORIGIN), `the view left our origin: ${await s.url()}`);
    assert(opened, 'window.open gave the page a window');

    // Put a foreign page in the view past the rules, as an attacker's page would be.
    await s.test('load', { uri: foreign });
    await waitFor('the foreign page', async () => (await s.url()) === foreign);
    const call = await s.invoke('take_initial_cwd');
    assert(!call.ok && /own pages/.test(call.e), `a foreign page called a command: ${JSON.stringify(call)}`);
    const op = await s.invoke('plugin:window|show');
    assert(!op.ok && /own pages/.test(op.e), `a foreign page called a shell operation: ${JSON.stringify(op)}`);
    const hook = await s.test('ready', { label: 'main' });
    assert(!hook.ok, `a foreign page used the test channel: ${JSON.stringify(hook)}`);
  } finally {
    server.close();
  }
});

tabTests({ test, startProgram, buildDir });
trayTests({ test, startProgram, binary });
sshTests({ test, startProgram });
serversTests({ test, startProgram });
layoutTests({ test, startProgram, binary, buildDir });
windowPaneTests({ test, startProgram, binary });
outsideBytesTests({ test, startProgram });
settingsTests({ test, startProgram });
floodTests({ test, startProgram });
windowsTests({ test, startProgram, binary });
alertsTests({ test, startProgram });
gitTests({ test, startProgram });
githubTests({ test, startProgram });
reviewTests({ test, startProgram });
workspaceTests({ test, startProgram });
paletteTests({ test, startProgram });
statsTests({ test, startProgram });
updateTests({ test, startProgram });
usageTests({ test, startProgram, buildDir });
sftpTests({ test, startProgram });
errandTests({ test, startProgram, buildDir });
chiefTests({ test, startProgram, binary, buildDir });
queueTests({ test, startProgram, buildDir });
helperTabsTests({ test, startProgram, binary, buildDir });
sessionsTests({ test, startProgram, buildDir });
windowShellTests({ test, startProgram, binary });
peerTests({ test, startProgram, binary });
peerMailboxTests({ test, startProgram, binary });
assistantTests({ test, startProgram });
pageHoldTests({ test, startProgram });
nestedAnswerTests({ test, startProgram });
typingGateTests({ test, startProgram, binary });

// Runs only the tests whose names contain this text (E2E_ONLY), for working on one.
const only = process.env.E2E_ONLY;
if (only) tests.splice(0, tests.length, ...tests.filter((t) => t.name.includes(only)));
// And leaves out those whose names contain this text (E2E_SKIP), which run as a test of their own.
const skip = process.env.E2E_SKIP;
if (skip) tests.splice(0, tests.length, ...tests.filter((t) => !t.name.includes(skip)));
// And those whose names the regular expression E2E_MATCH finds something in.
const match = process.env.E2E_MATCH;
if (match) tests.splice(0, tests.length, ...tests.filter((t) => new RegExp(match).test(t.name)));
// One share of what is left (E2E_SHARD="i/n"), so that several tests can run
// the suites side by side.
const shard = /^(\d+)\/(\d+)$/.exec(process.env.E2E_SHARD ?? '');
if (shard) tests.splice(0, tests.length, ...shareOf(tests, Number(shard[1]), Number(shard[2])));

// The shares are dealt by what each scenario costs (scenario_costs.json: the
// seconds of a run's "ok - <name> (<s> s)" lines), longest first, each to
// the share that is lightest so far, so that the shares end about together
// rather than one waiting on a share that drew the long ones. A scenario
// missing from the table counts as a middling one. Every share deals the
// same way, so together they run each scenario once.
function shareOf(all, index, count) {
  const costs = JSON.parse(readFileSync(new URL('./scenario_costs.json', import.meta.url), 'utf8'));
  const known = Object.values(costs).sort((a, b) => a - b);
  const middling = known[Math.floor(known.length / 2)] ?? 1;
  const cost = (t) => costs[t.name] ?? middling;
  const load = new Array(count).fill(0);
  const mine = new Set();
  const order = all.map((t, i) => ({ t, i })).sort((a, b) => cost(b.t) - cost(a.t) || a.i - b.i);
  for (const { t } of order) {
    const lightest = load.indexOf(Math.min(...load));
    load[lightest] += cost(t);
    if (lightest === index) mine.add(t);
  }
  // In the suites' own order, which keeps a share's log easy to follow.
  return all.filter((t) => mine.has(t));
}

if (listing) {
  for (const t of tests) console.log(`${t.file}\t${t.name}`);
  process.exit(0);
}

// Each scenario has a time of its own, well under its share's (the CTest
// test's 1800 s), however long the waits inside it: one that hangs fails by
// name with what its processes printed, and the share goes on with the next.
// E2E_SCENARIO_LIMIT (seconds) sets another.
const scenarioLimit = Number(process.env.E2E_SCENARIO_LIMIT || 600) * 1000;
const RAN_OUT = Symbol('ran out');

let passed = 0;
let skipped = 0;
let failed = 0;
for (const t of tests) {
  const began = performance.now();
  // Said before it runs, so that a share cut short by its own limit still
  // names the scenario it was in.
  console.log(`# ${t.name}`);
  const box = new Sandbox('t');
  let error = null;
  let skippedWhy = null;
  let timer;
  const ran = Promise.resolve()
    .then(() => t.fn(box))
    .then(
      () => null,
      (err) => err,
    );
  const outcome = await Promise.race([ran, new Promise((r) => (timer = setTimeout(() => r(RAN_OUT), scenarioLimit)))]);
  clearTimeout(timer);
  if (outcome === RAN_OUT) {
    // Its own clean-ups will never run: every sandbox still live (the ones
    // it made itself too) is taken down here, which ends whatever it waits on.
    let why = `ran out of its ${scenarioLimit / 1000} s`;
    const printed = await disposeEverySandbox().catch((err) => {
      why += `; its teardown failed: ${err.message}`;
      return [];
    });
    for (const text of printed) why += `\n  ${text.replaceAll('\n', '\n    ')}`;
    error = { stack: why };
  } else if (outcome instanceof Skipped) skippedWhy = outcome.message;
  else if (outcome) {
    // A failure says what its processes printed, as a scenario that ran out
    // does: one seen once on a loaded machine is read from that log, since
    // it may not come again when it is run alone.
    let why = outcome.stack ?? String(outcome);
    for (const text of box.printed()) why += `\n  ${text.replaceAll('\n', '\n    ')}`;
    error = { stack: why };
  }
  // Every process the test caused ends with it; one that cannot be ended fails it.
  await box.dispose().catch((err) => (error ??= err));
  // Each line ends with the scenario's time, which scripts/ci-times ranks.
  const took = `(${((performance.now() - began) / 1000).toFixed(1)} s)`;
  const steps = takeStepTimes();
  if (error) {
    failed++;
    console.log(`not ok - ${t.name} ${took}\n  ${error.stack ?? error}`);
  } else if (skippedWhy !== null) {
    skipped++;
    console.log(`ok - ${t.name} ${took} # SKIP ${skippedWhy}`);
  } else {
    passed++;
    console.log(`ok - ${t.name} ${took}`);
  }
  if (steps) console.log(steps);
}
console.log(`${passed} passed, ${skipped} skipped, ${failed} failed`);
// A run in which every test was skipped says so to CTest (77) instead of passing.
process.exit(failed ? 1 : passed === 0 && skipped > 0 ? 77 : 0);
