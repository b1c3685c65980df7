// Join links that start the program: one on the first start's command line
// waits for the page, which takes it into the join form; one handed over by a
// later start reaches the page before that start's folder does. And two
// programs linked over the LAN, each in a home of its own, in a network namespace of the test's
// own where a device with a private address is the LAN: the host's
// person makes an invite in the dialog, the guest's pastes it, both windows
// show the same three pictures, the host allows, and the guest opens its
// helper tab with the agent and the lead's briefing; the lead's shell reads
// the helper's screen with `corvella read <PC>:<tab>`, and the host's
// assistant (the fake agent program calling its tools) lists the guest
// among the linked PCs and reads the same screen; the lead prompts it (typed
// only once the guest's person allows, and not at all when they deny),
// sends it a file, which lands there unasked, and fetches one the guest's
// person allows; a fetch of a private key in the guest's home is asked
// there with "ask before acting" off, "Don't ask again" on and after
// "Allow all this session"; the host's person watches the helper's screen from its
// row; and the host's disconnect ends the link on both PCs. A second lead
// tab opens a helper of its own there, a restart of the guest's program
// brings its links and helpers back, and the guest's Disconnect in the
// link's menu ends that link on both. Two guests that both join as "laptop",
// their helpers named "Аlpha" (a Cyrillic А) and "Alpha", are told apart on
// the host by the link id's part after the name, in the window's rows and
// helper strip, in `corvella list`, and in the inbox folders a file fetched
// from each lands in.

import {
  appendFileSync,
  chmodSync,
  existsSync,
  mkdirSync,
  readFileSync,
  readdirSync,
  realpathSync,
  rmSync,
  symlinkSync,
  writeFileSync,
} from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { NetNamespace, Sandbox, collectEvents, completeLines, eventsNamed, waitFor } from './webdriver.mjs';
import { fakeLog, installFake, onPage } from './assistant_tests.mjs';
import { clickText, fill, textOf } from './git_tests.mjs';
import { startKeyring } from './servers_tests.mjs';
import { startEnglish } from './settings_tests.mjs';
import { BASE_SETTINGS, quit, screen, tabsOf, writeFixtureStore } from './tab_tests.mjs';

const here = dirname(fileURLToPath(import.meta.url));

const assert = (cond, what) => {
  if (!cond) throw new Error(what);
};
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// A stand-in `claude` for the helper tab: it keeps the prompt it was
// started with (the lead's briefing) in the home, then runs the
// coordination suite's fake agent.
function fakeClaude(box) {
  const bin = join(box.root, 'bin');
  mkdirSync(bin, { recursive: true });
  // Under a Claude script name, as npm installs the real one, so that the
  // process watch sees an agent in the helper tab.
  const agent = join(box.root, 'claude.mjs');
  symlinkSync(join(here, '..', 'coord', 'fake_agent.mjs'), agent);
  writeFileSync(
    join(bin, 'claude'),
    `#!/bin/sh\nprintf '%s' "$*" > "$HOME/helper-started.txt"\nexec ${JSON.stringify(process.execPath)} ${JSON.stringify(agent)} helper-conversation\n`,
  );
  chmodSync(join(bin, 'claude'), 0o755);
  return bin;
}

const has = (s, css) => s.run(`return !!document.querySelector(arguments[0]);`, css);

/** The three pictures of a card, once all three show. */
export const pictures = (s, css) =>
  waitFor(`the pictures in ${css}`, async () => {
    const got = await s.run(
      `return [...document.querySelectorAll(arguments[0] + ' .peer-pictures span')].map((e) => e.textContent);`,
      css,
    );
    return got?.length === 3 && got.every(Boolean) ? got : null;
  });

/** What a command the lead's shell ran into "$HOME/<name>.txt" has written so far. */
function printed(home, name) {
  const out = join(home, `${name}.txt`);
  return existsSync(out) ? readFileSync(out, 'utf8') : '(nothing)';
}

/**
 * What a command the lead's shell ran into "$HOME/<name>.txt" wrote, once
 * its exit code is in "$HOME/<name>.rc".
 */
async function finished(home, name) {
  const out = join(home, `${name}.txt`);
  try {
    return await waitFor(`${name} to finish in the lead's shell`, async () => {
      const rc = join(home, `${name}.rc`);
      const code = existsSync(rc) ? readFileSync(rc, 'utf8').trim() : '';
      return code ? { rc: code, out: readFileSync(out, 'utf8') } : null;
    });
  } catch (err) {
    throw new Error(`${err.message}; it printed: ${printed(home, name)}`);
  }
}

/** The first file named `name` below `dir`, or null. */
function findFile(dir, name) {
  for (const entry of readdirSync(dir, { withFileTypes: true })) {
    const path = join(dir, entry.name);
    if (entry.isFile() && entry.name === name) return path;
    if (entry.isDirectory() && !entry.isSymbolicLink()) {
      const found = findFile(path, name);
      if (found) return found;
    }
  }
  return null;
}

/** The code of an invite made in the host's dialog for its lead; the dialog stays open. */
export async function inviteInDialog(hs) {
  await hs.click('.side-foot button:nth-child(3)');
  await waitFor('the invite dialog', () => has(hs, '.peer-dialog[data-peer-dialog="invite"] .peer-create'));
  await hs.click('.peer-create');
  await hs.click('.peer-code-card .btn.link');
  return waitFor('the invite code', () => hs.run(`return document.querySelector('.peer-code-full')?.value || null;`));
}

/** The guest's join form with `code` pasted and its PC named "laptop", not yet sent. */
export async function fillJoinForm(gs, code) {
  // Each code box that comes and goes, for a failure's message: a form
  // drawn afresh after the fill tells itself from a fill that went astray.
  await gs.run(
    `const t0 = performance.now();
     window.__codeBoxes = [];
     const note = (what, node) => {
       const boxes = node.nodeType === 1 ? [...(node.matches('.peer-code-box') ? [node] : []), ...node.querySelectorAll('.peer-code-box')] : [];
       if (boxes.length) window.__codeBoxes.push(\`\${Math.round(performance.now() - t0)} ms \${what}\${node.closest?.('.kx-leaving') || node.classList.contains('kx-leaving') ? ' (fading copy)' : ''}\`);
     };
     window.__codeBoxWatch?.disconnect();
     window.__codeBoxWatch = new MutationObserver((changes) => changes.forEach((c) => {
       c.addedNodes.forEach((n) => note('drawn', n));
       c.removedNodes.forEach((n) => note('removed', n));
     }));
     window.__codeBoxWatch.observe(document.body, { childList: true, subtree: true });
     return true;`,
  );
  await gs.click('.side-foot button:nth-child(3)');
  await gs.click('[data-peer-mode="join"]');
  await waitFor('the join dialog', () => has(gs, '.peer-dialog[data-peer-dialog="join"] .peer-code-box'));
  await fill(gs, '.peer-code-box', code);
  await gs.run(`window.__filledBox = document.querySelector('.peer-code-box'); return true;`);
  // On a loaded machine a fill that lands as the form is first drawn can
  // come back empty (the box stays the same, its value ""): it is filled
  // again until it holds the code or the preview has replaced it.
  await waitFor('the code in its box', async () => {
    const box = await gs.run(
      `return document.querySelector('.peer-preview') ? true : document.querySelector('.peer-code-box')?.value ?? null;`,
    );
    if (box === true || box === code) return true;
    if (box === '') await fill(gs, '.peer-code-box', code);
    return false;
  });
  await waitFor('the preview', () => has(gs, '.peer-preview')).catch(async (err) => {
    // What the form holds and whether the page ever asked for the preview
    // tell a lost code from a check never made and from an answer dropped.
    const shown = await gs.run(
      `return { dialog: document.querySelector('.peer-dialog')?.innerText ?? null,
                codeBox: document.querySelector('.peer-code-box')?.value ?? null,
                previewsAsked: window.__corvellaTest.calls('peer_join_preview'),
                filledBox: { inPage: window.__filledBox?.isConnected ?? null, value: window.__filledBox?.value ?? null },
                codeBoxes: window.__codeBoxes };`,
    );
    throw new Error(`${err.message}; the guest shows ${JSON.stringify(shown)}`);
  });
  await fill(gs, '.peer-name', 'laptop');
}

/**
 * The guest's join in its dialog, until both windows show the same
 * pictures; `sessions` are the windows a time-out describes.
 */
export async function joinInDialog(hs, gs, code, sessions = [hs, gs]) {
  await fillJoinForm(gs, code);
  await gs.click('.peer-join');
  const onGuest = await pictures(gs, '.peer-result');
  const onHost = await explained(sessions, 'the ask on the host', () => pictures(hs, '.peer-ask'));
  assert(onGuest.join('') === onHost.join(''), `pictures: guest ${onGuest}, host ${onHost}`);
}

/** What each window's links and dialogs are, for a failure's message. */
async function linkState(s) {
  const links = await s.invoke('peer_list').catch((err) => String(err));
  const cards = await s
    .run(`return [...document.querySelectorAll('.peer-dialog, .peer-ask')].map((e) => e.innerText);`)
    .catch((err) => String(err));
  return `${JSON.stringify({ links, cards })}\n  the program printed: ${s.driver.proc.output.slice(-3000)}`;
}

/** waitFor, whose time-out says what both windows show of their links. */
export async function explained(sessions, what, probe, more = async () => '') {
  try {
    return await waitFor(what, probe);
  } catch (err) {
    const states = await Promise.all(sessions.map(linkState));
    throw new Error(`${err.message}\n  ${states.join('\n  ')}\n  ${await more()}`);
  }
}

/**
 * Runs `body` with a host and one program for each of `guests` (the names of
 * their sandboxes), each in a home of its own, all in a network namespace
 * made for them (with a LAN device unless `lan` is false); ends all they
 * started and the namespace, whatever `body` does. `body` gets the host as
 * `host` and `hs`, and every guest as `{ box, s }` in `guests`. `prepare`
 * runs before the programs start, with the same boxes; what it answers is
 * handed to `body` too, and the sandboxes it passes to `own` end after the
 * programs.
 */
export async function withPrograms(
  startProgram,
  binary,
  guests,
  body,
  { lan = true, prepare = async () => ({}) } = {},
) {
  const net = new NetNamespace({ lan });
  const host = new Sandbox('peer-host', { ownMounts: true, net });
  const guestBoxes = guests.map((name) => new Sandbox(name, { ownMounts: true, net }));
  const boxes = [host, ...guestBoxes];
  const own = (box) => (boxes.push(box), box);
  let failure = null;
  try {
    const settings = { ...BASE_SETTINGS, coordEnabled: true, coordApprove: true };
    // Each home is a project that takes part in coordination.
    for (const box of [host, ...guestBoxes]) {
      writeFixtureStore(box, settings);
      const project = `\n[[projects]]\npath = ${JSON.stringify(box.env.HOME)}\ncoord = true\n`;
      appendFileSync(join(box.env.XDG_CONFIG_HOME, 'corvella', 'servers.toml'), project);
    }
    host.env.PATH = `${dirname(binary)}:${host.env.PATH}`;
    for (const guest of guestBoxes) guest.env.PATH = `${fakeClaude(guest)}:${dirname(binary)}:${guest.env.PATH}`;
    // Each keeps its link's key in a keyring of its own.
    for (const box of [host, ...guestBoxes]) await startKeyring(box);
    const prepared = await prepare({ host, guests: guestBoxes, net, own });
    const hs = await startEnglish(host, startProgram);
    const started = [];
    for (const box of guestBoxes) started.push({ box, s: await startEnglish(box, startProgram) });
    await body({ ...prepared, host, hs, guests: started });
  } catch (err) {
    failure = err;
  }
  for (const box of boxes) await box.dispose().catch((err) => (failure ??= err));
  net.dispose();
  if (failure) throw failure;
}

/**
 * Runs `body` with two programs, host and guest: withPrograms with one
 * guest, handed to `body` (and `prepare`) as `guest` and `gs`.
 */
export const withTwoPrograms = (startProgram, binary, body, { lan = true, prepare = async () => ({}) } = {}) =>
  withPrograms(
    startProgram,
    binary,
    ['peer-guest'],
    ({ guests: [{ box, s }], ...rest }) => body({ ...rest, guest: box, gs: s }),
    { lan, prepare: ({ guests: [guest], ...rest }) => prepare({ ...rest, guest }) },
  );

/** The helper's tab on the guest, once there is exactly `count` of them: the last one. */
const guestHelpers = (gs) =>
  gs.run(`const st = window.__corvellaTest.state();
    const walk = (l) => l.type === 'pane' ? [l.pane] : [...walk(l.a), ...walk(l.b)];
    return st.tabs.filter((t) => t.peerHelper).map((t) => ({ id: t.id, title: t.title, pane: walk(t.layout)[0].id, helper: t.peerHelper }));`);

/** A local tab in the host's window, connected; answers its pane. */
async function openLead(hs, count) {
  await hs.run(`window.__corvellaTest.state().openLocalTab(); return true;`);
  return waitFor('the lead tab connected', async () => {
    const panes = ((await tabsOf(hs)) ?? []).flatMap((t) => t.panes);
    const last = panes[count - 1];
    return panes.length === count && last.status === 'connected' && last.sessionId ? last : null;
  });
}

/**
 * The lead's shell on the host: `startInLead(name, command)` starts a
 * command there, its output and exit code kept for `finished`, and
 * `runInLead` waits for what it printed too.
 */
function leadShell(host, hs, lead) {
  const inLead = (line) =>
    hs.invoke('ssh_send', { sessionId: lead.sessionId, b64: Buffer.from(`${line}\n`).toString('base64') });
  const startInLead = async (name, command) => {
    rmSync(join(host.env.HOME, `${name}.rc`), { force: true });
    await inLead(`${command} > "$HOME/${name}.txt" 2>&1; echo $? > "$HOME/${name}.rc"`);
  };
  const runInLead = async (name, command) => {
    await startInLead(name, command);
    return finished(host.env.HOME, name);
  };
  return { startInLead, runInLead };
}

/**
 * The host invites from its lead tab, the guest joins as "laptop", both show
 * the same pictures and the host allows; answers the helper tab on the guest
 * and what the lead's shell needs to reach it.
 */
async function linkPcs({ host, guest, hs, gs }) {
  const lead = await openLead(hs, 1);
  const code = await inviteInDialog(hs);
  const route = await textOf(hs, '.peer-route');
  assert(route?.includes(NetNamespace.ADDRESS), `the invite's road: ${route}`);

  await fillJoinForm(gs, code);
  const skipping = await gs.run(`return document.querySelector('.peer-skip').checked;`);
  assert(!skipping, 'the helper skips permission prompts unless asked to');
  await gs.click('.peer-join');

  const onGuest = await pictures(gs, '.peer-result');
  const onHost = await pictures(hs, '.peer-ask');
  assert(onGuest.join('') === onHost.join(''), `pictures: guest ${onGuest}, host ${onHost}`);
  await hs.click('.peer-allow');

  const helper = await explained(
    [hs, gs],
    'the helper tab on the guest',
    async () => {
      const marked = (await guestHelpers(gs)) ?? [];
      return marked.length === 1 ? marked[0] : null;
    },
    async () => `the guest's helpers: ${JSON.stringify(await guestHelpers(gs))}`,
  );
  const started = join(guest.env.HOME, 'helper-started.txt');
  const argv = await waitFor('the agent started with its briefing', async () =>
    existsSync(started) ? readFileSync(started, 'utf8') : null,
  );
  assert(argv.trim().length > 0, 'the helper agent had no briefing');
  assert(!argv.includes('--dangerously-skip-permissions'), `the helper was started without asking: ${argv}`);
  await waitFor('the fake agent on the helper screen', async () =>
    ((await screen(gs, helper.pane)) ?? []).some((l) => l.includes('fake agent ready')),
  );

  // The lead's shell reaches the helper as "<PC>:<tab>" with the usual verbs.
  // Its name as the host knows it now: the tab's title may follow its folder.
  const helperName = () =>
    explained([hs, gs], 'the helper reported to the host', async () => {
      const links = await hs.invoke('peer_list');
      return links.ok ? links.v[0]?.panes?.[0]?.name : null;
    });
  const { startInLead, runInLead } = leadShell(host, hs, lead);
  // The screen it reads is the helper's as the link last carried it, so
  // it is read again until the agent's first line has come across.
  await waitFor(
    'the helper screen read across the link',
    async () => {
      const read = await runInLead('read', `corvella read 'laptop:${await helperName()}'`);
      assert(read.rc === '0', `corvella read: ${JSON.stringify(read)}`);
      return read.out.includes('fake agent ready');
    },
    60000,
    1000,
  );
  // A prompt needs the agent seen running in the helper, which the guest
  // finds a moment after the agent's first line; the host hears it with
  // the helper's other news.
  await explained([hs, gs], 'the host told of the agent in the helper', async () => {
    const links = await hs.invoke('peer_list');
    return links.ok && links.v[0]?.panes?.[0]?.agent === true;
  });
  return { lead, helper, helperName, startInLead, runInLead };
}

/** What the host's assistant asks of the linked PCs once it reads a message. */
const ASSISTANT_ON_HOST = [
  { read: true },
  { mcpCalls: [{ tool: 'list_pcs' }, { tool: 'read_pc_screen', args: { pc: 'laptop' } }] },
];

/** The answers of a card that the gate would keep for later requests. */
const keptAnswers = ['Allow all this session', 'Always allow', "Don't ask again", 'Always deny'];

const approvalCard = (s) =>
  s.run(`const card = document.querySelector('.coord-approve-card');
    return card ? card.innerText : null;`);

/**
 * Answers the approval card that shows `text` with the button `label`. A
 * card ignores clicks in its first moments, so the click is repeated until
 * the card has gone.
 */
async function answerCard(s, text, label) {
  const shown = await waitFor(`the approval card about "${text}"`, async () => {
    const card = await approvalCard(s);
    return card?.includes(text) ? card : null;
  });
  await waitFor(`"${label}" taken on the card about "${text}"`, async () => {
    const card = await approvalCard(s);
    if (!card?.includes(text)) return true;
    await s.run(
      `const b = [...document.querySelectorAll('.coord-approve-buttons button')].find((x) => x.textContent.trim() === arguments[0]);
       b?.click();
       return true;`,
      label,
    );
    return false;
  });
  return shown;
}

/**
 * Checks that the guest's approval card `card` says the request came over
 * the link from the host, with `message` ("{pc}" standing for the host as
 * the guest calls it), names the host's lead that asked, and claims no
 * check of a process on this PC.
 */
async function assertCardFromHost(gs, card, message) {
  const links = await gs.invoke('peer_list');
  assert(links.ok && links.v.length === 1, `the guest's links: ${JSON.stringify(links)}`);
  const { name: pc, leadName, panes } = links.v[0];
  assert(card.includes(message.replace('{pc}', pc)), `the card does not say it came from "${pc}": ${card}`);
  const leads = [leadName, ...panes.map((p) => p.name)].filter(Boolean);
  assert(
    leads.some((lead) => card.includes(`${lead} on ${pc}`)),
    `the card names none of the host's tabs ${JSON.stringify(leads)} on "${pc}": ${card}`,
  );
  assert(!card.includes('verified from its process'), `the card claims a check it never made: ${card}`);
}

/** What the fake agent in `home` was given as prompts, from its conversation file. */
function agentPrompts(home) {
  const dir = join(home, '.claude', 'projects');
  if (!existsSync(dir)) return [];
  const prompts = [];
  for (const folder of readdirSync(dir)) {
    const file = join(dir, folder, 'helper-conversation.jsonl');
    if (!existsSync(file)) continue;
    for (const line of completeLines(file).filter(Boolean)) {
      const record = JSON.parse(line);
      if (record.type === 'user') prompts.push(record.message.content);
    }
  }
  return prompts;
}

/** Waits until neither program lists the link any more. */
const linkGone = (hs, gs, linkId) =>
  explained([hs, gs], `the link ${linkId} gone on both PCs`, async () => {
    const [h, g] = await Promise.all([hs.invoke('peer_list'), gs.invoke('peer_list')]);
    const has = (r) => r.v.some((l) => l.linkId === linkId);
    return h.ok && g.ok && !has(h) && !has(g);
  });

export function peerTests({ test, startProgram, binary }) {
  test('peers over the LAN: an invite made in the dialog and pasted on the guest shows the same pictures on both, Allow opens the helper with its briefing, the lead reads its screen, the assistant lists the guest and reads that screen too, prompts it as the guest allows or denies, sends it a file and fetches one as the guest allows, a private key only as the person there allows whatever the switches there say, the host sees its screen live, and the host disconnecting ends the link on both', async () => {
    await withTwoPrograms(startProgram, binary, async ({ host, guest, hs, gs }) => {
      const { helper, helperName, startInLead, runInLead } = await linkPcs({ host, guest, hs, gs });
      const target = `'laptop:${await helperName()}'`;
      const helperScreen = async () => ((await screen(gs, helper.pane)) ?? []).join('\n');

      // The host's assistant sees the guest among its linked PCs and reads the helper's screen.
      await onPage(hs, `async () => (await window.__corvellaTest.assistant()).sendMessage('what does laptop show')`);
      const [pcs, read] = await explained(
        [hs, gs],
        "the assistant's answers about the linked PC",
        async () => {
          const results = fakeLog(host).filter((e) => e.mcpResult).map((e) => e.mcpResult);
          return results.length >= 2 ? results : null;
        },
        async () => `the fake's log: ${JSON.stringify(fakeLog(host).filter((e) => !e.argv))}`,
      );
      assert(!pcs.isError && /^laptop · helps this PC's /m.test(pcs.text), `list_pcs: ${JSON.stringify(pcs)}`);
      assert(!read.isError && read.text.includes('fake agent ready'), `read_pc_screen: ${JSON.stringify(read)}`);

      // The host's person watches the helper's screen from its row.
      const sid = await explained([hs, gs], "the helper's row on the host", async () => {
        const links = await hs.invoke('peer_list');
        return links.ok ? links.v[0]?.panes?.[0]?.sid : null;
      });
      await waitFor("the helper's row", () =>
        hs.run(
          `const row = document.querySelector('[data-peer-pane="' + arguments[0] + '"]');
           row?.click();
           return !!document.querySelector('.peer-viewer');`,
          sid,
        ),
      );
      const viewerText = () => hs.run(`return document.querySelector('.peer-viewer-body')?.innerText ?? '';`);

      // A prompt from the lead waits for the guest's person: nothing is typed
      // into the helper until Allow.
      await startInLead('prompt', `corvella prompt ${target} 'count the apples'`);
      const card = await waitFor('the approval card on the guest', async () => {
        const shown = await approvalCard(gs);
        return shown?.includes('count the apples') ? shown : null;
      }).catch((err) => {
        throw new Error(`${err.message}; the lead printed: ${printed(host.env.HOME, 'prompt')}`);
      });
      assert(
        !(await hs.run(`return !!document.querySelector('.coord-approve-card');`)),
        `the host asked too: ${card}`,
      );
      assert(
        !(await helperScreen()).includes('count the apples'),
        `typed before Allow: ${await helperScreen()}`,
      );
      assert(
        !agentPrompts(guest.env.HOME).includes('count the apples'),
        'the helper took the prompt before Allow',
      );
      assert(!existsSync(join(host.env.HOME, 'prompt.rc')), 'the prompt ended before Allow');
      // The card says the text comes from the host's lead, and offers only
      // this once: typing from the other PC asks every time.
      await assertCardFromHost(gs, card, 'The linked PC "{pc}" wants to type into a pane on this PC.');
      assert(
        !keptAnswers.some((kept) => card.includes(kept)),
        `the typing card offers an answer that would be kept: ${card}`,
      );
      await answerCard(gs, 'count the apples', 'Allow');
      await explained(
        [hs, gs],
        'the allowed prompt answered on the helper',
        async () => (await helperScreen()).includes('answer to: count the apples'),
        async () =>
          `the helper screen: ${await helperScreen()}\n  the lead printed: ${printed(host.env.HOME, 'prompt')}`,
      );
      const prompted = await finished(host.env.HOME, 'prompt');
      assert(prompted.rc === '0', `corvella prompt: ${JSON.stringify(prompted)}`);
      assert(
        agentPrompts(guest.env.HOME).filter((p) => p === 'count the apples').length === 1,
        `the helper's prompts: ${JSON.stringify(agentPrompts(guest.env.HOME))}`,
      );
      // The host's view of the helper follows its screen.
      await waitFor("the helper's answer in the host's viewer", async () =>
        (await viewerText()).includes('answer to: count the apples'),
      );

      // Denied, the lead's command fails with the refusal and nothing is typed.
      await startInLead('denied', `corvella prompt ${target} 'peel the oranges'`);
      await answerCard(gs, 'peel the oranges', 'Deny');
      const denied = await finished(host.env.HOME, 'denied');
      assert(denied.rc !== '0' && denied.out.includes('refused'), `denied prompt: ${JSON.stringify(denied)}`);
      assert(!(await helperScreen()).includes('peel the oranges'), `helper screen: ${await helperScreen()}`);
      assert(
        !agentPrompts(guest.env.HOME).includes('peel the oranges'),
        `the helper's prompts: ${JSON.stringify(agentPrompts(guest.env.HOME))}`,
      );

      // A file sent to the helper lands in its inbox without asking.
      writeFileSync(join(host.env.HOME, 'from-lead.txt'), 'lead file\n');
      const sent = await runInLead('send', `corvella send ${target} "$HOME/from-lead.txt"`);
      assert(sent.rc === '0', `corvella send: ${JSON.stringify(sent)}`);
      const arrived = await waitFor('the sent file on the guest', async () =>
        findFile(guest.env.HOME, 'from-lead.txt'),
      );
      assert(readFileSync(arrived, 'utf8') === 'lead file\n', `the sent file: ${arrived}`);

      // A file fetched from the helper's folder is the guest's person's to
      // allow, and the card names it as it is read.
      const helperDir = join(guest.env.HOME, 'Corvella-helper');
      mkdirSync(helperDir, { recursive: true });
      writeFileSync(join(helperDir, 'for-lead.txt'), 'helper file\n');
      await startInLead('fetch', `corvella fetch ${target} '~/Corvella-helper/for-lead.txt'`);
      const fetchCard = await answerCard(gs, 'for-lead.txt', 'Allow');
      assert(
        fetchCard.includes(join(realpathSync(helperDir), 'for-lead.txt')),
        `the fetch card names the file as it is read: ${fetchCard}`,
      );
      assert(/\b1 file.*\b12 B\b/.test(fetchCard), `the fetch card counts what would leave: ${fetchCard}`);
      await assertCardFromHost(gs, fetchCard, 'The linked PC "{pc}" wants to fetch files from a pane on this PC.');
      assert(
        !keptAnswers.some((kept) => fetchCard.includes(kept)),
        `the fetch card offers an answer that would be kept: ${fetchCard}`,
      );
      const fetched = await finished(host.env.HOME, 'fetch');
      assert(fetched.rc === '0', `corvella fetch: ${JSON.stringify(fetched)}`);
      const got = findFile(host.env.HOME, 'for-lead.txt');
      assert(got && readFileSync(got, 'utf8') === 'helper file\n', `the fetched file: ${got}`);

      // A private key outside the helper's folder is refused before any
      // card, named plainly or through a link in that folder: nothing leaves.
      const ssh = join(guest.env.HOME, '.ssh');
      mkdirSync(ssh, { recursive: true, mode: 0o700 });
      writeFileSync(join(ssh, 'id_ed25519'), "the test's stand-in for a private key\n", { mode: 0o600 });
      symlinkSync(ssh, join(helperDir, 'sshdir'));
      for (const [i, path] of ['~/.ssh/id_ed25519', '~/Corvella-helper/sshdir/id_ed25519'].entries()) {
        const outside = await runInLead(`outside${i}`, `corvella fetch ${target} '${path}'`);
        assert(
          outside.rc !== '0' && outside.out.includes("outside the helper's folder"),
          `the fetch of ${path}: ${JSON.stringify(outside)}`,
        );
        assert(!findFile(host.env.HOME, 'id_ed25519'), `the private key reached the host through ${path}`);
      }
      assert(!(await approvalCard(gs)), 'a card was shown for a file outside the helper\'s folder');

      // A key kept in the helper's folder is asked for there whatever the
      // guest's own switches say: "ask before acting" off, "Don't ask
      // again" on, and "Allow all this session" as a card of the guest's
      // own keeps it. Each card offers Deny and Allow alone, and denied,
      // nothing leaves.
      const kept = join(helperDir, 'keys');
      mkdirSync(kept, { recursive: true, mode: 0o700 });
      writeFileSync(join(kept, 'id_ed25519'), "the test's stand-in for a private key\n", { mode: 0o600 });
      const onGuest = (settings) =>
        gs.run(`window.__corvellaTest.state().updateSettings(arguments[0]); return true;`, settings);
      // What the guest's gate does for a request of its own PC: a switch is on once it lets one through.
      const gateHere = async (wanted) =>
        explained([hs, gs], `the guest's gate answering "${wanted}" for its own panes`, async () => {
          const peek = await gs.invoke('coord_gate_peek', { key: 'fetch:any' });
          return peek.ok && peek.v === wanted;
        });
      const switches = [
        ['"ask before acting" off', () => onGuest({ coordApprove: false }), () => onGuest({ coordApprove: true })],
        ['"Don\'t ask again" on', () => onGuest({ coordAutoApprove: true }), () => onGuest({ coordAutoApprove: false })],
        [
          '"Allow all this session"',
          () => gs.invoke('coord_gate_answer', { key: 'fetch:harmless', decision: 'session' }),
          null,
        ],
      ];
      for (const [i, [what, turnOn, turnOff]] of switches.entries()) {
        await turnOn();
        await gateHere('allow');
        const name = `key${i}`;
        await startInLead(name, `corvella fetch ${target} '~/Corvella-helper/keys/id_ed25519'`);
        const keyCard = await waitFor(`the private key's card on the guest with ${what}`, async () => {
          const shown = await approvalCard(gs);
          return shown?.includes('id_ed25519') ? shown : null;
        }).catch((err) => {
          throw new Error(`${err.message}; the lead printed: ${printed(host.env.HOME, name)}`);
        });
        await assertCardFromHost(gs, keyCard, 'The linked PC "{pc}" wants to fetch files from a pane on this PC.');
        const offered = await gs.run(
          `return [...document.querySelectorAll('.coord-approve-card button[data-choice]')].map((b) => b.dataset.choice);`,
        );
        assert(
          JSON.stringify(offered) === JSON.stringify(['deny', 'allow']),
          `the private key's card with ${what} offers ${JSON.stringify(offered)}: ${keyCard}`,
        );
        await answerCard(gs, 'id_ed25519', 'Deny');
        const refused = await finished(host.env.HOME, name);
        assert(refused.rc !== '0' && refused.out.includes('refused'), `the denied fetch with ${what}: ${JSON.stringify(refused)}`);
        assert(!findFile(host.env.HOME, 'id_ed25519'), `the private key reached the host with ${what}`);
        if (turnOff) {
          await turnOff();
          await gateHere('ask');
        }
      }

      // Disconnect on the host ends the link on both PCs.
      const removed = await hs.invoke('peer_remove', { linkId: helper.helper.linkId });
      assert(removed.ok, `peer_remove: ${JSON.stringify(removed)}`);
      await linkGone(hs, gs, helper.helper.linkId);
    }, { prepare: async ({ host }) => void installFake(host, ASSISTANT_ON_HOST) });
  });

  test("peers over the LAN: a second lead tab opens a second helper on the guest, a restart of the guest brings the link and its helpers back, and Disconnect in the guest's link menu ends that link on both", async () => {
    await withTwoPrograms(startProgram, binary, async ({ host, guest, hs, gs }) => {
      const { helper } = await linkPcs({ host, guest, hs, gs });
      const { linkId } = helper.helper;

      // A second lead tab on the host opens a helper of its own on the
      // linked PC without anyone there allowing it again.
      const second = await openLead(hs, 2);
      const opened = await hs.invoke('peer_open_more', { pc: 'laptop', leadSid: second.sessionId });
      assert(opened.ok, `peer_open_more: ${JSON.stringify(opened)}`);
      const helpers = await explained(
        [hs, gs],
        'a second helper tab on the guest',
        async () => {
          const marked = (await guestHelpers(gs)) ?? [];
          return marked.length === 2 ? marked : null;
        },
        async () => `the guest's helpers: ${JSON.stringify(await guestHelpers(gs))}`,
      );
      const links = helpers.map((h) => h.helper.linkId).sort();
      assert(
        links.includes(linkId) && new Set(links).size === 2,
        `the helpers' links: ${JSON.stringify(helpers)}`,
      );
      const more = helpers.find((h) => h.helper.linkId !== linkId);
      await waitFor('the fake agent in the second helper', async () =>
        ((await screen(gs, more.pane)) ?? []).some((l) => l.includes('fake agent ready')),
      );

      // The guest's program quits and starts again: its links come back
      // online and each has its helper tab again.
      await quit(guest, gs);
      await gs.close();
      // Written again only by an agent started again.
      const started = join(guest.env.HOME, 'helper-started.txt');
      rmSync(started);
      await explained([hs], 'the host seeing the guest gone', async () => {
        const h = await hs.invoke('peer_list');
        return h.ok && h.v.length === 2 && h.v.every((l) => l.status !== 'online');
      });
      const again = await startEnglish(guest, startProgram);
      await explained([hs, again], 'the links online again on both PCs', async () => {
        const [h, g] = await Promise.all([hs.invoke('peer_list'), again.invoke('peer_list')]);
        const online = (r) => r.ok && r.v.length === 2 && r.v.every((l) => l.status === 'online');
        return online(h) && online(g);
      });
      const back = await explained(
        [hs, again],
        'both helper tabs back on the guest',
        async () => {
          const tabs = (await guestHelpers(again)) ?? [];
          const ids = tabs.map((h) => h.helper.linkId).sort();
          return JSON.stringify(ids) === JSON.stringify(links) ? tabs : null;
        },
        async () => `the guest's helpers: ${JSON.stringify(await guestHelpers(again))}`,
      );
      assert(back.length === 2, `the guest's helpers: ${JSON.stringify(back)}`);
      await waitFor('a helper agent started again', async () => existsSync(started));

      // Disconnect from the link's menu in the guest's sidebar, confirmed,
      // ends that link on both PCs; the second helper's link is its own.
      await waitFor("the link's menu on the guest", () =>
        again.run(
          `const row = document.querySelector('[data-peer-row="' + arguments[0] + '"]');
           row?.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, clientX: 40, clientY: 200 }));
           return !!document.querySelector('.peer-menu');`,
          linkId,
        ),
      );
      await clickText(again, '.peer-menu', 'Disconnect');
      await waitFor('the question', () => has(again, '.confirm-card .btn.danger'));
      await again.run(`document.querySelector('.confirm-card .btn.danger').click(); return true;`);
      await linkGone(hs, again, linkId);
      const [h, g] = await Promise.all([hs.invoke('peer_list'), again.invoke('peer_list')]);
      assert(
        h.ok && g.ok && h.v.length === 1 && g.v.length === 1 && h.v[0].linkId === more.helper.linkId,
        `the links left: host ${JSON.stringify(h)}, guest ${JSON.stringify(g)}`,
      );
    });
  });

  test('peers over the LAN: two linked PCs both named "laptop", whose helpers are "Аlpha" with a Cyrillic А and "Alpha", are told apart by their link ids in the Linked PCs rows, the helper strip and `corvella list`, the look-alike marked, and a file fetched from each lands in a folder of its own', async () => {
    await withPrograms(startProgram, binary, ['peer-guest', 'peer-guest2'], async ({ host, hs, guests }) => {
      const lead = await openLead(hs, 1);
      const { startInLead, runInLead } = leadShell(host, hs, lead);
      const sessions = [hs, ...guests.map((g) => g.s)];
      // Both guests join as "laptop"; each names its helper tab, one with a
      // Cyrillic capital А (U+0410) that reads as the other's Latin A.
      const helperNames = ['\u0410lpha', 'Alpha'];
      const pcs = [];
      for (const [i, { box, s: gs }] of guests.entries()) {
        const code = await inviteInDialog(hs);
        await hs.run(`document.querySelector('.peer-dialog .btn.icon')?.click(); return true;`);
        await joinInDialog(hs, gs, code, sessions);
        await hs.click('.peer-allow');
        // The next join's ask is told from this one by this one being gone.
        await explained(sessions, `the ask for guest ${i + 1} answered`, async () => !(await has(hs, '.peer-ask')));
        const helper = await explained(sessions, `the helper tab on guest ${i + 1}`, async () => {
          const marked = (await guestHelpers(gs)) ?? [];
          return marked.length === 1 ? marked[0] : null;
        });
        await gs.run(`document.querySelector('.peer-dialog .btn.icon')?.click(); return true;`);
        await gs.run(
          `window.__corvellaTest.state().renameTab(arguments[0], arguments[1]); return true;`,
          helper.id,
          helperNames[i],
        );
        pcs.push({ box, gs, linkId: helper.helper.linkId, helperName: helperNames[i] });
      }
      const [first, second] = pcs;
      assert(
        first.linkId.slice(0, 4) !== second.linkId.slice(0, 4),
        `the links' ids: ${first.linkId}, ${second.linkId}`,
      );

      // The host hears each helper under the name its tab was given.
      const helperSids = await explained(sessions, "both helpers' names on the host", async () => {
        const links = await hs.invoke('peer_list');
        if (!links.ok) return null;
        const sids = pcs.map(({ linkId, helperName }) => {
          const link = links.v.find((l) => l.linkId === linkId);
          const pane = link?.status === 'online' && link.name === 'laptop' ? link.panes?.[0] : null;
          return pane?.name === helperName && pane.sid ? pane.sid : null;
        });
        return sids.every(Boolean) ? sids : null;
      });
      const label = ({ linkId }) => `laptop #${linkId.slice(0, 4)}`;

      // Each view draws the Cyrillic letter by its name, and marks each
      // helper's name as one that reads as another on screen.
      const shownHelper = ['⟨U+0410⟩lpha', 'Alpha'];
      const drawn = (css) =>
        hs.run(
          `return [...document.querySelectorAll(arguments[0])].map((e) => e.innerText.replace(/\s+/g, ' ').trim()).join(' | ');`,
          css,
        );
      const views = [
        ['the Linked PCs row', (i) => `[data-peer-row="${pcs[i].linkId}"]`, (i) => label(pcs[i])],
        [
          "the helper's line in the Linked PCs rows",
          (i) => `[data-peer-pane="${helperSids[i]}"]`,
          (i) => `${shownHelper[i]} ≈`,
        ],
        [
          'the helper strip',
          (i) => `[data-peer-helper="${helperSids[i]}"]`,
          (i) => `${label(pcs[i])}:${shownHelper[i]} ≈`,
        ],
      ];
      for (const [what, css, wanted] of views)
        await explained(
          sessions,
          `${what} telling the two laptops apart`,
          async () => {
            const texts = [await drawn(css(0)), await drawn(css(1))];
            return texts.every((t, i) => t.includes(wanted(i)) && !t.includes('\u0410')) && texts[0] !== texts[1];
          },
          async () =>
            `${what} reads ${JSON.stringify([await drawn(css(0)), await drawn(css(1))])}; wanted ${JSON.stringify([wanted(0), wanted(1)])}`,
        );

      // `corvella list` in the lead's shell: one line for each helper, each under its PC's label.
      const listed = await runInLead('list', 'corvella list');
      assert(listed.rc === '0' && !listed.out.includes('\u0410'), `corvella list: ${JSON.stringify(listed)}`);
      const lines = pcs.map((pc) => listed.out.split('\n').filter((l) => l.includes(`${label(pc)}:`)));
      assert(
        lines.every((l, i) => l.length === 1 && l[0].startsWith(`${label(pcs[i])}:${shownHelper[i]} `)),
        `corvella list does not name each laptop's helper once: ${JSON.stringify(listed.out)}`,
      );

      // A file of one name fetched from each lands in a folder of that PC's
      // own in the host's inbox, the folder named with the link id's part.
      const inbox = join(host.env.HOME, '.corvella', 'inbox');
      const filed = () =>
        existsSync(inbox)
          ? readdirSync(inbox)
              .filter((folder) => existsSync(join(inbox, folder, 'notes.txt')))
              .map((folder) => ({ folder, text: readFileSync(join(inbox, folder, 'notes.txt'), 'utf8') }))
          : [];
      for (const [i, pc] of pcs.entries()) {
        const dir = join(pc.box.env.HOME, 'Corvella-helper');
        mkdirSync(dir, { recursive: true });
        writeFileSync(join(dir, 'notes.txt'), `from laptop ${i + 1}\n`);
        const name = `fetch${i}`;
        await startInLead(name, `corvella fetch '${label(pc)}:${pc.helperName}' '~/Corvella-helper/notes.txt'`);
        await answerCard(pc.gs, 'notes.txt', 'Allow').catch((err) => {
          throw new Error(`${err.message}; the lead printed: ${printed(host.env.HOME, name)}`);
        });
        const got = await finished(host.env.HOME, name);
        const folder = `laptop__${pc.linkId.slice(0, 4)}_`;
        assert(
          got.rc === '0' && got.out.includes(`inbox/${folder}`),
          `corvella fetch from ${label(pc)}: ${JSON.stringify(got)}`,
        );
        const landed = filed().filter((f) => f.text === `from laptop ${i + 1}\n`);
        assert(
          landed.length === 1 && landed[0].folder.startsWith(folder),
          `the file fetched from ${label(pc)} is filed as ${JSON.stringify(filed())}`,
        );
      }
      const folders = filed();
      assert(folders.length === 2, `the inbox holds ${JSON.stringify(folders)}`);
    });
  });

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
