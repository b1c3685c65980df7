// Text typed into a pane for someone other than the person at its keyboard,
// in the real window: a lead's broadcast into its helper's question types
// nothing and asks no card, and its forced prompt's card says it answers the
// question, walked backwards with Shift+Tab on the X keyboard without the
// focus leaving it or a widening choice being taken; the assistant's
// send_to_pane into a question is asked, with and without a plan step for
// that tab, on a card that says it answers the question; and a plan whose
// tabs are renamed while its card waits, or whose "all but current" step
// meets a focus change after Go ahead, acts on no tab its card did not show.

import { mkdirSync, readFileSync, symlinkSync, writeFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { fakeLog, installFake, onPage, toolResult } from './assistant_tests.mjs';
import { send } from './layout_tests.mjs';
import { startEnglish } from './settings_tests.mjs';
import { BASE_SETTINGS, screen, tabsOf, waitPrompt, writeFixtureStore } from './tab_tests.mjs';
import { waitFor } from './webdriver.mjs';
import { haveXUtils, pressOnXKeyboard, waitForViewableWindow } from './x_window.mjs';

const HERE = dirname(fileURLToPath(import.meta.url));
const AGENT = join(HERE, '..', 'coord', 'fake_agent.mjs');
const QUESTION = 'Do you want to proceed?';

const assert = (cond, what) => {
  if (!cond) throw new Error(what);
};

const screenText = async (s, paneId) => ((await screen(s, paneId)) ?? []).join('\n');

/** Opens a local tab named `title` in its own folder and waits for its shell; answers its pane. */
async function shellTab(s, box, title, inHome = false) {
  const cwd = join(box.root, title);
  mkdirSync(cwd, { recursive: true });
  // Without a folder the shell starts in the home the password database names: the sandbox's own.
  const tabId = await s.run(
    `return window.__corvellaTest.state().openLocalTab(arguments[0], arguments[1] ? undefined : { cwd: arguments[2] });`,
    title,
    inHome,
    cwd,
  );
  const pane = await waitFor(`the shell of ${title}`, async () => {
    const p = ((await tabsOf(s)) ?? []).find((t) => t.id === tabId)?.panes[0];
    return p?.status === 'connected' && p.sessionId ? p : null;
  });
  await waitPrompt(s, pane.id);
  await s.run(`window.__corvellaTest.state().renameTab(arguments[0], arguments[1]); return true;`, tabId, title);
  return { ...pane, tabId };
}

/** The stand-in agent started in the pane's shell; answers once the window sees it live. */
async function startAgent(s, pane, script, conversation) {
  await send(s, pane.sessionId, `node ${script} ${conversation}\n`);
  await waitFor(`the agent seen in ${conversation}`, async () =>
    s.run(
      `const walk = (l) => l.type === 'pane' ? [l.pane] : [...walk(l.a), ...walk(l.b)];
       const p = window.__corvellaTest.state().tabs.flatMap((t) => walk(t.layout)).find((x) => x.id === arguments[0]);
       return p?.agentLive === true;`,
      pane.id,
    ),
  );
  await waitFor(`the input box in ${conversation}`, async () => (await screenText(s, pane.id)).includes('fake agent ready'));
}

/** Has the stand-in agent ask its yes/no question, typed as the person would; waits for it on the screen. */
async function askQuestion(s, pane) {
  await send(s, pane.sessionId, 'this needs approval\r');
  await waitFor('the agent asking its question', async () => (await screenText(s, pane.id)).includes(QUESTION));
}

/**
 * Starts shell `script` in the pane's shell with its output in files;
 * answers a waiter for its exit code and output. The typed line never
 * holds the marker it waits for.
 */
function shellRunner(s, box, pane) {
  const out = join(box.root, 'runs');
  mkdirSync(out, { recursive: true });
  writeFileSync(
    join(out, 'r'),
    `#!/bin/sh\ncd '${out}' || exit 1\nsh "$1.sh" > "$1.out" 2> "$1.err" < /dev/null\necho "run-$(($1*1000))-exit-$?"\n`,
    { mode: 0o755 },
  );
  let runs = 0;
  return async (script) => {
    const n = ++runs;
    writeFileSync(join(out, `${n}.sh`), script);
    await send(s, pane.sessionId, `${join(out, 'r')} ${n}\n`);
    const marker = new RegExp(`run-${n * 1000}-exit-(\\d+)`);
    // A spawn answers once its helper's agent is ready, which a loaded machine takes its time over.
    return async () => {
      const text = await waitFor(
        `run ${n}: ${script}`,
        async () => {
          const t = await screenText(s, pane.id);
          return marker.test(t) ? t : null;
        },
        300000,
        250,
      ).catch(async (err) => {
        const seen = await s.run(
          `const t = window.__corvellaTest; return { toasts: t.toasts(), tabs: t.state().tabs.map((x) => x.title), card: document.querySelector('.coord-approve-card')?.textContent ?? null };`,
        );
        throw new Error(`${err.message}; the window: ${JSON.stringify(seen)}; the pane:\n${await screenText(s, pane.id)}`);
      });
      return {
        code: Number(marker.exec(text)[1]),
        out: readFileSync(join(out, `${n}.out`), 'utf8'),
        err: readFileSync(join(out, `${n}.err`), 'utf8'),
      };
    };
  };
}

/** The action card on the page once it counts clicks and keys: its text. */
const armedCard = (s) =>
  waitFor('the armed approval card', async () =>
    s.run(`const c = document.querySelector('.coord-approve-card[data-armed]'); return c ? c.textContent : null;`),
  );

/** The assistant chat's cards, each as its items and its warning. */
const chatCards = (s) =>
  onPage(
    s,
    `async () => (await window.__corvellaTest.assistant()).useAssistant.getState().confirms.map((c) => ({ items: c.items, warn: c.warn ?? null }))`,
  );

/** Waits for the one chat card showing `items` and presses its refusal or its consent; answers the card. */
async function answerChatCard(s, allow, items) {
  const card = await waitFor(`the chat card for ${JSON.stringify(items)}`, async () => {
    const now = await chatCards(s);
    return now.length === 1 && JSON.stringify(now[0].items) === JSON.stringify(items) ? now[0] : null;
  });
  const shown = await waitFor(`the ${allow ? 'consent' : 'refusal'} of the card`, async () =>
    s.run(
      `const card = document.querySelector('.as-confirm');
       const b = card?.querySelector(arguments[0] ? '.as-card-acts .as-primary' : '.as-card-acts button:first-child');
       if (!b) return null;
       b.click();
       return card.textContent;`,
      allow,
    ),
  );
  return { ...card, shown };
}

export function typingGateTests({ test, startProgram, binary }) {
  test("typing gate: a lead's broadcast into its helper's question types nothing unasked; the forced prompt's card says it answers it and Shift+Tab on the X keyboard walks its buttons backwards", async (box) => {
    if (!(await haveXUtils())) throw new Error('xwininfo and xprop are missing (Debian package x11-utils)');
    // The helpers' stand-in agent as `claude` on the panes' PATH, which spawn starts.
    const bin = join(box.root, 'bin');
    mkdirSync(bin);
    symlinkSync(join(HERE, 'fakes', 'helper_tabs', 'agent.mjs'), join(bin, 'claude'));
    box.env.PATH = `${bin}:${box.env.PATH}`;
    writeFixtureStore(box, { ...BASE_SETTINGS, startupMode: 'none', coordEnabled: true, coordApprove: true });
    const dir = join(box.env.XDG_CONFIG_HOME, 'corvella');
    writeFileSync(
      join(dir, 'servers.toml'),
      `${readFileSync(join(dir, 'servers.toml'), 'utf8')}\n[[projects]]\npath = ${JSON.stringify(box.env.HOME)}\ncoord = true\n`,
    );
    const s = await startEnglish(box, startProgram);
    const lead = await shellTab(s, box, 'lead', true);
    await waitFor('the lead taking part in coordination', async () =>
      s.run(
        `const tab = window.__corvellaTest.state().tabs.find((t) => t.id === arguments[0]);
         return tab?.layout.type === 'pane' && tab.layout.pane.coordActive === true;`,
        lead.tabId,
      ),
    );
    const tool = resolve(dirname(binary), 'corvella');
    const run = shellRunner(s, box, lead);

    // The helper is opened under the lead once its card is allowed.
    const spawning = await run(`exec '${tool}' --json spawn --agent claude --name aide --task 'say hello'`);
    await armedCard(s);
    await s.click('.coord-approve-card [data-choice="allow"]');
    const spawned = await spawning();
    const reply = JSON.parse(spawned.out);
    assert(reply.ok && reply.ready === true && reply.sessionId, `spawn: ${JSON.stringify(spawned)}`);
    const aide = await waitFor('the helper pane', async () =>
      ((await tabsOf(s)) ?? []).flatMap((t) => t.panes).find((p) => p.sessionId === reply.sessionId),
    );
    await waitFor('the helper done with its task', async () => (await screenText(s, aide.id)).includes('answer to: say hello'));

    // Its own lead's prompt goes in unasked (the tie spares its card) and the helper asks.
    const prompted = await (await run(`exec '${tool}' --json prompt aide 'this needs approval'`))();
    assert(prompted.code === 0, `the lead's prompt: ${JSON.stringify(prompted)}`);
    await waitFor('the helper asking its question', async () => (await screenText(s, aide.id)).includes(QUESTION)).catch(
      async (err) => {
        throw new Error(`${err.message}; the helper's screen:\n${await screenText(s, aide.id)}; the prompt: ${JSON.stringify(prompted)}`);
      },
    );
    // The broadcast leaves the moment the tool reads the question, as a lead
    // polling for it would: the helper's last lines hold it, however many
    // blank rows its tall screen has below.
    const cast = await (
      await run(
        `n=0; until '${tool}' read aide --tail 8 | grep -q '${QUESTION.slice(0, -1)}'; do n=$((n+1)); [ $n -gt 100 ] && exit 9; sleep 0.2; done\nexec '${tool}' --json broadcast 1 --to '^aide$'`,
      )
    )();
    assert(cast.code !== 9, `the tool's read of the helper never held its question: ${JSON.stringify(cast)}`);
    const castReply = JSON.parse(cast.out);
    assert(
      castReply.ok === false && /nothing to broadcast to — none of 1 matching panes is ready/.test(castReply.error ?? ''),
      `the broadcast into the question: ${JSON.stringify(cast)}`,
    );
    assert(!(await s.run(`return !!document.querySelector('.coord-approve-card');`)), 'the broadcast raised a card');
    const asking = await screenText(s, aide.id);
    assert(asking.includes(QUESTION) && !asking.includes('approved ('), `the helper took the broadcast:\n${asking}`);

    // Forced, the lead's prompt is asked even of its own helper, and the card says what the text does.
    const forcing = await run(`exec '${tool}' --json prompt aide 1 --force`);
    const cardText = await armedCard(s);
    assert(
      cardText.includes('Forced: this answers the question the pane is asking.'),
      `the forced card does not say it answers the question: ${cardText}`,
    );

    // Shift+Tab as the X keyboard gives it (WebKitGTK names the key as it
    // likes): the focus enters on the refusal and walks backwards through
    // the card's buttons, never leaving the card and choosing nothing.
    await s.run(
      `window.__seenKeys = [];
       const raw = Object.getOwnPropertyDescriptor(KeyboardEvent.prototype, 'key').get;
       // On the key's release: the card's trap takes its press before any later listener.
       window.addEventListener('keyup', (e) => window.__seenKeys.push(raw.call(e) + '/' + e.code), true);
       return true;`,
    );
    const choices = await s.run(
      `return [...document.querySelectorAll('.coord-approve-card button[data-choice]:not([disabled])')].map((b) => b.dataset.choice);`,
    );
    const entry = choices.indexOf('deny');
    assert(entry >= 0 && choices.includes('session') && choices.includes('always'), `the card's buttons: ${choices}`);
    const [pid] = box.running('corvella-desktop');
    const windowId = await waitForViewableWindow(pid, 60000, 50);
    assert(windowId, 'no window of the program is viewable');
    const walked = [];
    for (let i = 0; i <= choices.length; i++) {
      await pressOnXKeyboard(windowId, 'shift+Tab');
      const want = choices[(entry - i + choices.length * 2) % choices.length];
      const at = await waitFor(`Shift+Tab ${i + 1} onto ${want}`, async () => {
        const now = await s.run(
          `const a = document.activeElement;
           return a?.closest('.coord-approve-card') ? (a.dataset.choice ?? 'card') : 'outside: ' + (a?.className ?? a?.tagName);`,
        );
        return now === want ? now : null;
      }).catch(async (err) => {
        const seen = await s.run(`return { keys: window.__seenKeys, at: document.activeElement?.outerHTML.slice(0, 120) };`);
        throw new Error(`${err.message}; walked ${walked}; the page saw ${JSON.stringify(seen)}`);
      });
      walked.push(at);
    }
    const seenKeys = await s.run(`return window.__seenKeys;`);
    console.log(`  the engine's Shift+Tab: ${[...new Set(seenKeys)].join(', ')}`);
    assert(
      await s.run(`return !!document.querySelector('.coord-approve-card');`),
      `the walk answered the card: ${walked}`,
    );
    const labels = await s.run(
      `return [...document.querySelectorAll('.coord-approve-card button[data-choice]')].map((b) => b.textContent.trim());`,
    );
    assert(!labels.some((l) => /confirm/i.test(l)), `the walk armed a widening choice: ${labels}`);

    // Denied, nothing is typed and the question still waits for its answer.
    await s.click('.coord-approve-card [data-choice="deny"]');
    const forced = await forcing();
    assert(JSON.parse(forced.out).ok === false, `the denied forced prompt: ${JSON.stringify(forced)}`);
    const after = await screenText(s, aide.id);
    assert(after.includes(QUESTION) && !after.includes('approved ('), `the helper took the denied text:\n${after}`);
  });

  test('typing gate: the assistant typing into a pane asking a question is asked, plan step or none, on a card that says it answers it', async (box) => {
    box.usePrivateHome();
    // A Claude script name, as npm installs the real one, so the process watch sees an agent.
    const agentScript = join(box.root, 'claude.mjs');
    symlinkSync(AGENT, agentScript);
    installFake(box, [
      { read: true },
      {
        mcpCalls: [
          { tool: 'send_to_pane', args: { tab: 'qa', text: '1' } },
          {
            tool: 'propose_plan',
            args: { title: 'Work in qa', steps: [{ label: 'Type into qa', tool: 'send_to_pane', args: { tab: 'qa' } }] },
          },
          { tool: 'send_to_pane', args: { tab: 'qa', text: '1' } },
        ],
      },
    ]);
    writeFixtureStore(box, BASE_SETTINGS);
    const s = await startEnglish(box, startProgram);
    const qa = await shellTab(s, box, 'qa');
    await startAgent(s, qa, agentScript, `conv-qa-${process.pid}`);
    await askQuestion(s, qa);

    await onPage(s, `async () => { const a = await window.__corvellaTest.assistant(); a.openAssistant(true); await a.sendMessage('answer qa'); }`);
    const warn = 'The pane is asking a question — this text answers it';
    // Without a plan: asked, and the card says the text answers the question.
    const first = await answerChatCard(s, false, ['qa', '1']);
    assert(first.warn === warn && first.shown.includes(warn), `the card without a plan: ${JSON.stringify(first)}`);
    const denied = await toolResult(box, 0, 'the declined typing');
    assert(denied.isError && denied.text === 'user declined', `after Deny: ${JSON.stringify(denied)}`);
    assert(!(await screenText(s, qa.id)).includes('approved ('), 'the declined text answered the question');

    // A plan step for qa approved: typing into its question is still asked.
    const plan = await waitFor('the plan card', async () =>
      onPage(s, `async () => {
        const st = (await window.__corvellaTest.assistant()).useAssistant.getState();
        return st.messages[st.activeChatId]?.find((m) => m.plan?.status === 'proposed')?.plan.reqId ?? null;
      }`),
    );
    await s.click(`[data-plan="${plan}"] .as-card-acts .as-primary`);
    const approved = await toolResult(box, 1, 'the approved plan');
    assert(/^approved/.test(approved.text), `the plan: ${JSON.stringify(approved)}`);
    const second = await answerChatCard(s, true, ['qa', '1']);
    assert(second.warn === warn && second.shown.includes(warn), `the card under the plan: ${JSON.stringify(second)}`);
    const typed = await toolResult(box, 2, 'the allowed typing');
    assert(!typed.isError && typed.text === 'typed into "qa"', `after Allow: ${JSON.stringify(typed)}`);
    await waitFor('the question answered by the allowed text', async () =>
      (await screenText(s, qa.id)).includes('approved (1), carrying on'),
    );
  });

  test('typing gate: a plan binds the tabs its card shows: renames while it waits redraw it and its step types into no other tab; a focus change after Go ahead leaves "all but current" asked', async (box) => {
    box.usePrivateHome();
    // The renames go while the plan's card waits: once the test has seen it drawn.
    const drawn = join(box.root, 'plan-drawn');
    installFake(box, [
      { read: true },
      {
        mcpCalls: [
          {
            together: [
              {
                tool: 'propose_plan',
                args: {
                  title: 'Tidy up',
                  steps: [
                    { label: 'Type into alpha', tool: 'send_to_pane', args: { tab: 'alpha' } },
                    { label: 'Close the others', tool: 'close_tabs', args: { where: 'all-but-current' } },
                  ],
                },
              },
              [
                { waitFile: drawn },
                { tool: 'rename_tab', args: { tab: 'alpha', name: 'old-alpha' } },
                { tool: 'rename_tab', args: { tab: 'beta', name: 'alpha' } },
              ],
            ],
          },
          { tool: 'send_to_pane', args: { tab: 'alpha', text: 'echo typed-by-plan' } },
          { tool: 'focus_tab', args: { tab: 'alpha' } },
          { tool: 'close_tabs', args: { where: 'all-but-current' } },
        ],
      },
    ]);
    writeFixtureStore(box, BASE_SETTINGS);
    const s = await startEnglish(box, startProgram);
    const alpha = await shellTab(s, box, 'alpha');
    const beta = await shellTab(s, box, 'beta');
    await s.run(`window.__corvellaTest.state().setActive(arguments[0]); return true;`, alpha.tabId);
    const planNow = () =>
      onPage(s, `async () => {
        const st = (await window.__corvellaTest.assistant()).useAssistant.getState();
        const p = st.messages[st.activeChatId]?.find((m) => m.plan)?.plan;
        return p ? { reqId: p.reqId, status: p.status, shown: p.steps.map((x) => x.shown ?? []) } : null;
      }`);

    await onPage(s, `async () => { const a = await window.__corvellaTest.assistant(); a.openAssistant(true); await a.sendMessage('tidy my tabs'); }`);
    const first = await waitFor('the plan card', async () => {
      const p = await planNow();
      return p?.status === 'proposed' ? p : null;
    });
    assert(first.shown.map((x) => x.join()).join('|') === 'alpha|beta', `the plan as first drawn: ${JSON.stringify(first)}`);
    writeFileSync(drawn, '');
    // Both renames answer while the card waits; the card now names the tab
    // it was drawn for by its new name.
    await waitFor('both renames answered', async () => fakeLog(box).filter((e) => e.mcpResult?.tool === 'rename_tab').length === 2);
    const named = Object.fromEntries(((await tabsOf(s)) ?? []).map((t) => [t.id, t.title]));
    assert(named[alpha.tabId] === 'old-alpha' && named[beta.tabId] === 'alpha', `the tabs' names: ${JSON.stringify(named)}`);
    const redrawn = await waitFor('the plan card redrawn with the renamed tab', async () => {
      const p = await planNow();
      return p?.status === 'proposed' && p.shown[0]?.join() === 'old-alpha' ? p : null;
    }).catch(async (err) => {
      throw new Error(`${err.message}: ${JSON.stringify(await planNow())}`);
    });
    assert(redrawn.shown[1]?.join() === 'alpha', `the close step's tabs as drawn: ${JSON.stringify(redrawn)}`);
    await waitFor('the card showing the renamed tab', async () =>
      s.run(
        `return [...document.querySelectorAll(arguments[0])].map((e) => e.textContent).join('|') === '→ old-alpha|→ alpha';`,
        `[data-plan="${redrawn.reqId}"] .as-step-tabs`,
      ),
    );
    await s.click(`[data-plan="${redrawn.reqId}"] .as-card-acts .as-primary`);
    const approved = await waitFor('the plan answered', async () =>
      fakeLog(box).find((e) => e.mcpResult?.tool === 'propose_plan')?.mcpResult,
    );
    assert(/^approved/.test(approved.text), `the plan: ${JSON.stringify(approved)}`);

    // The step's "alpha" is the tab now called old-alpha: typing into the
    // tab that took the name is asked, and denied it reaches neither shell.
    await answerChatCard(s, false, ['alpha', 'echo typed-by-plan']);
    const typing = await toolResult(box, 3, 'the typing under the plan');
    assert(typing.isError && typing.text === 'user declined', `the step typed unasked: ${JSON.stringify(typing)}`);
    for (const pane of [alpha, beta])
      assert(!(await screenText(s, pane.id)).includes('typed-by-plan'), `the step's text reached ${pane.id}`);

    // The focus moves unasked; "all but current" now means other tabs than the card showed, so it is asked.
    const focused = await toolResult(box, 4, 'the focus change');
    assert(!focused.isError, `focus_tab: ${JSON.stringify(focused)}`);
    const tabsBefore = ((await tabsOf(s)) ?? []).map((t) => t.id).sort();
    await waitFor('the close card', async () => (await chatCards(s)).length === 1);
    await s.click('.as-confirm .as-card-acts button:first-child');
    const closing = await toolResult(box, 5, 'the close under the plan');
    assert(closing.isError && closing.text === 'user declined', `the close ran unasked: ${JSON.stringify(closing)}`);
    const tabsAfter = ((await tabsOf(s)) ?? []).map((t) => t.id).sort();
    assert(JSON.stringify(tabsAfter) === JSON.stringify(tabsBefore), `tabs were closed: ${tabsBefore} -> ${tabsAfter}`);
  });
}
