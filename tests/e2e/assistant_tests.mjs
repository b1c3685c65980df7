// The assistant's chats in the real program, with the fake agent program
// first on the PATH as `claude`: the settings show its version, a message
// starts a chat whose configuration starts the real `corvella mcp`,
// quitting mid-answer leaves none of the chat's processes, and the next
// start finds the partial answer and resumes the conversation. Through the
// official MCP client the fake then calls the app's tools after a typed
// message: reading runs unasked, typing into an agent's pane waits for the
// chat's card, an approved plan covers only the targets it names, a tab's
// start command is asked and never runs when denied, and under "never"
// the typing card answers its one call only (Deny or Allow, nothing for
// the session): the next typing and a delete are asked again. With no PC linked the linked PCs
// say so, a card for text holding a bidi override shows it by name, and
// the assistant's chord closes and opens the panel from its own composer.
// Popped out into its own window, the assistant shows the chat the
// main window holds and answers a copy's card there: declined, nothing
// reaches the loopback sshd's account; allowed, the file does.

import { appendFileSync, existsSync, mkdirSync, readdirSync, readFileSync, symlinkSync, writeFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { startEnglish } from './settings_tests.mjs';
import { serverPane } from './sftp_tests.mjs';
import { sshdUnavailable } from './sshd_fixture.mjs';
import { BASE_SETTINGS, quit, screen, tabsOf, writeFixtureStore } from './tab_tests.mjs';
import { completeLines, KEY, skip, waitFor } from './webdriver.mjs';

const assert = (cond, what) => {
  if (!cond) throw new Error(what);
};

const HERE = dirname(fileURLToPath(import.meta.url));
const FAKE = resolve(HERE, '../assistant/fake_claude.mjs');
const SESSION = '0f8e2d4c-1b3a-4c5d-9e8f-a1b2c3d4e5f6';

const HALF_ANSWER = [
  { startMcp: true },
  { read: true },
  {
    outLine: {
      type: 'stream_event',
      event: { type: 'content_block_delta', delta: { type: 'text_delta', text: 'Half of the ans' } },
    },
  },
];

/** The fake agent program first on the PATH as `claude`, to run `steps` after its first line. */
export function installFake(box, steps = HALF_ANSWER) {
  const bin = join(box.root, 'fake-bin');
  mkdirSync(bin, { recursive: true });
  symlinkSync(FAKE, join(bin, 'claude'));
  box.env.PATH = `${bin}:${box.env.PATH}`;
  box.env.FAKE_CLAUDE_SCENARIO = join(box.root, 'claude-scenario.json');
  box.env.FAKE_CLAUDE_LOG = join(box.root, 'claude-log.jsonl');
  writeScenario(box, steps);
}

/** What the fake does after its first line, read when the first message starts it. */
export function writeScenario(box, steps) {
  writeFileSync(
    box.env.FAKE_CLAUDE_SCENARIO,
    JSON.stringify({
      version: '2.0.1 (Claude Code)\n',
      auth: '{"loggedIn":true}',
      steps: [{ outLine: { type: 'system', subtype: 'init', session_id: SESSION, model: 'fake' } }, ...steps],
    }),
  );
}

/** What the fake logged: its runs, the lines it read, what it started and its tool calls. */
export function fakeLog(box) {
  return completeLines(box.env.FAKE_CLAUDE_LOG)
    .filter(Boolean)
    .map((l) => JSON.parse(l));
}

const alive = (pid) => {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    return stat.slice(stat.lastIndexOf(')') + 2)[0] !== 'Z';
  } catch {
    return false;
  }
};

const cmdline = (pid) => {
  try {
    return readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0').filter(Boolean);
  } catch {
    return [];
  }
};

/** Runs an async page function; answers its value, throws its failure. */
export async function onPage(s, fn, ...args) {
  const r = await s.call(fn, ...args);
  if (!r.ok) throw new Error(r.e);
  return r.v;
}

/** The fake's `n`th tool answer, once it came; else its log says what it saw. */
export const toolResult = (box, n, what) =>
  waitFor(what, async () => fakeLog(box).filter((e) => e.mcpResult)[n]?.mcpResult ?? null).catch((err) => {
    throw new Error(`${err.message}\n  the fake's log: ${JSON.stringify(fakeLog(box).filter((e) => !e.argv))}`);
  });

const chatState = (s) =>
  onPage(s, `async () => {
    const a = await window.__corvellaTest.assistant();
    const st = a.useAssistant.getState();
    return { active: st.activeChatId, chats: st.chats, messages: st.messages, run: st.run, status: st.status };
  }`);

export function assistantTests({ test, startProgram }) {
  test('assistant: a message starts the fake Claude Code with the real tool server; a quit mid-answer ends them all, and the next start resumes', async (box) => {
    box.usePrivateHome();
    installFake(box);
    writeFixtureStore(box, BASE_SETTINGS);
    let s = await startEnglish(box, startProgram);

    // The settings section shows what the fake answered.
    await s.keys(['\uE009', ',']);
    await waitFor('the settings panel', async () => s.run(`return !!document.querySelector('.settings-panel');`));
    await s.click(`.settings-nav-item[data-section="assistant"]`);
    await waitFor('the version in the settings', async () =>
      s.run(`return document.querySelector('.set-status.good')?.textContent === 'Ready (v2.0.1)';`),
    );

    await onPage(s, `async () => { const a = await window.__corvellaTest.assistant(); await a.sendMessage('hello there'); }`);
    const started = await waitFor('the message at the fake', async () => {
      const log = fakeLog(box);
      const input = log.find((e) => e.input);
      const server = log.find((e) => e.mcpServer);
      return input && server ? { run: log.find((e) => e.argv), input, server } : null;
    });
    const line = JSON.parse(Buffer.from(started.input.input, 'base64').toString('utf8'));
    assert(line.message.content[0].text === 'hello there', `the line read: ${JSON.stringify(line)}`);
    const mcp = started.server.mcpServer;
    await waitFor('the real corvella mcp', async () => {
      const args = cmdline(mcp);
      return args.length === 2 && args[0].endsWith('/corvella') && args[1] === 'mcp' && alive(mcp);
    });
    const partial = await waitFor('the partial answer in the page', async () => {
      const st = await chatState(s);
      const last = st.messages[st.active]?.at(-1);
      return last?.text === 'Half of the ans' ? st : null;
    });
    const chatId = partial.active;

    await quit(box, s);
    for (const pid of [started.run.pid, mcp])
      await waitFor(`process ${pid} of the chat to end`, async () => !alive(pid));

    s = await startProgram(box);
    const back = await waitFor('the chat after the restart', async () => {
      const ok = await s.run(`return !!window.__corvellaTest;`);
      if (!ok) return null;
      await onPage(s, `async (id) => (await window.__corvellaTest.assistant()).openChat(id)`, chatId);
      const st = await chatState(s);
      return st.messages[chatId] ? st : null;
    });
    const chat = back.chats.find((c) => c.id === chatId);
    assert(chat?.sessionId === SESSION, `the chat's session after the restart: ${JSON.stringify(chat)}`);
    const texts = back.messages[chatId].map((m) => [m.role, m.text, !!m.streaming]);
    assert(
      JSON.stringify(texts) === JSON.stringify([['user', 'hello there', false], ['assistant', 'Half of the ans', false]]),
      `the messages after the restart: ${JSON.stringify(texts)}`,
    );
    await onPage(s, `async () => (await window.__corvellaTest.assistant()).sendMessage('go on')`);
    const resumed = await waitFor('a second run of the fake', async () => fakeLog(box).filter((e) => e.argv)[1]);
    const at = resumed.argv.indexOf('--resume');
    assert(at > 0 && resumed.argv[at + 1] === SESSION, `the second run's arguments: ${JSON.stringify(resumed.argv)}`);
    await quit(box, s);
  });
  test('assistant: tool calls through the official MCP client after a typed message: reading unasked, typing only as the card answers, a plan for one tab not another nor the tab renamed to its name, a denied start command never runs, under "never" each typing and a delete still asked, no PC linked, an override shown by name, and the chord from the composer', async (box) => {
    box.usePrivateHome();
    // A Claude script name, as npm installs the real one, so the process watch sees an agent.
    const agentScript = join(box.root, 'claude.mjs');
    symlinkSync(join(HERE, '..', 'coord', 'fake_agent.mjs'), agentScript);
    const typeTo = (tab, text) => ({ tool: 'send_to_pane', args: { tab, text } });
    // Drawn raw, the override would show the end of the line reversed.
    const REVERSED = 'echo \u202Ekrow/~ fr- mr';
    // What a start command of the agent's choosing would make, were it let through.
    const touched = join(box.root, 'touched-by-startup');
    installFake(box, [
      { read: true },
      {
        mcpCalls: [
          { tool: 'list_tabs' },
          typeTo('alpha', 'first words'),
          typeTo('alpha', 'second words'),
          {
            tool: 'propose_plan',
            args: {
              title: 'Work in alpha',
              steps: [
                { label: 'Type into alpha', tool: 'send_to_pane', args: { tab: 'alpha' } },
                { label: 'Look at the tabs', tool: 'list_tabs' },
              ],
            },
          },
          // Renames never ask: beta takes alpha's name before the step's call.
          { tool: 'rename_tab', args: { tab: 'alpha', name: 'old-alpha' } },
          { tool: 'rename_tab', args: { tab: 'beta', name: 'alpha' } },
          typeTo('alpha', 'renamed words'),
          { tool: 'rename_tab', args: { tab: 'alpha', name: 'beta' } },
          { tool: 'rename_tab', args: { tab: 'old-alpha', name: 'alpha' } },
          typeTo('beta', 'fourth words'),
          typeTo('alpha', 'third words'),
          { tool: 'open_tab', args: { target: 'local', startup: `touch ${touched}` } },
          typeTo('beta', 'fifth words'),
          typeTo('beta', 'sixth words'),
          { tool: 'delete_server', args: { server: 'build box' } },
          { tool: 'list_pcs' },
          typeTo('beta', REVERSED),
        ],
      },
    ]);
    writeFixtureStore(box, BASE_SETTINGS);
    appendFileSync(
      join(box.env.XDG_CONFIG_HOME, 'corvella', 'servers.toml'),
      '\n[[servers]]\nid = "srv-1"\nname = "build box"\nhost = "b.example.org"\nuser = "deploy"\n',
    );
    const s = await startEnglish(box, startProgram);

    const panes = {};
    for (const name of ['alpha', 'beta']) {
      const cwd = join(box.root, name);
      mkdirSync(cwd);
      const id = await s.run(`return window.__corvellaTest.state().openLocalTab(arguments[0], { cwd: arguments[1] });`, name, cwd);
      const pane = await waitFor(`the shell of ${name}`, async () => {
        const p = ((await tabsOf(s)) ?? []).find((t) => t.id === id)?.panes[0];
        return p?.status === 'connected' && p.sessionId ? p : null;
      });
      const typed = await s.invoke('ssh_send', {
        sessionId: pane.sessionId,
        b64: Buffer.from(`node ${agentScript} conv-${name}-${process.pid}\n`).toString('base64'),
      });
      assert(typed.ok, `ssh_send: ${JSON.stringify(typed)}`);
      await waitFor(`the agent seen in ${name}`, async () =>
        s.run(
          `const tab = window.__corvellaTest.state().tabs.find((t) => t.id === arguments[0]);
           return tab?.layout.type === 'pane' && tab.layout.pane.agentLive === true;`,
          id,
        ),
      );
      panes[name] = pane;
    }
    const screenText = async (name) => ((await screen(s, panes[name].id)) ?? []).join('\n');

    await onPage(s, `async () => { const a = await window.__corvellaTest.assistant(); a.openAssistant(true); await a.sendMessage('type into my agents'); }`);
    const nth = (n, what) => toolResult(box, n, what);
    const cards = () =>
      onPage(s, `async () => (await window.__corvellaTest.assistant()).useAssistant.getState().confirms.map((c) => c.items)`);
    const answerCard = async (label, items) => {
      await waitFor(`the card for ${JSON.stringify(items)}`, async () => JSON.stringify(await cards()) === JSON.stringify([items]));
      await waitFor(`the ${label} button`, async () =>
        s.run(
          `const b = [...document.querySelectorAll('.as-confirm button')].find((x) => x.textContent.trim() === arguments[0]);
           if (!b) return false;
           b.click();
           return true;`,
          label,
        ),
      );
    };

    // Calls go one at a time: the tab list answers before any card was clicked.
    const listed = await nth(0, 'the tab list');
    assert(!listed.isError && /"alpha"/.test(listed.text) && /"beta"/.test(listed.text), `list_tabs: ${JSON.stringify(listed)}`);

    await answerCard('Deny', ['alpha', 'first words']);
    const denied = await nth(1, 'the declined typing');
    assert(denied.isError && denied.text === 'user declined', `after Deny: ${JSON.stringify(denied)}`);

    await answerCard('Allow', ['alpha', 'second words']);
    const allowed = await nth(2, 'the allowed typing');
    assert(!allowed.isError && allowed.text === 'typed into "alpha"', `after Allow: ${JSON.stringify(allowed)}`);
    await waitFor('the agent in alpha answering', async () => (await screenText('alpha')).includes('answer to: second words'));
    assert(!(await screenText('alpha')).includes('first words'), 'the declined text reached alpha');

    const plan = await waitFor('the plan card', async () =>
      onPage(s, `async () => {
        const st = (await window.__corvellaTest.assistant()).useAssistant.getState();
        return st.messages[st.activeChatId]?.find((m) => m.plan?.status === 'proposed')?.plan.reqId ?? null;
      }`),
    );
    await onPage(s, `async (id) => (await window.__corvellaTest.assistant()).answerPlan(id, 'approve')`, plan);
    const approved = await nth(3, 'the approved plan');
    assert(/^approved/.test(approved.text), `the plan: ${JSON.stringify(approved)}`);

    // The step was approved for the tab then called alpha: the tab bearing that name since is asked for.
    for (const n of [4, 5]) assert(!(await nth(n, 'a rename')).isError, `rename ${n}`);
    await answerCard('Deny', ['alpha', 'renamed words']);
    const renamed = await nth(6, 'the typing into the tab renamed alpha');
    assert(renamed.isError && renamed.text === 'user declined', `the renamed tab under alpha's plan: ${JSON.stringify(renamed)}`);
    for (const n of [7, 8]) assert(!(await nth(n, 'a rename back')).isError, `rename ${n}`);
    assert(!(await screenText('beta')).includes('renamed words'), 'the step typed into the tab renamed alpha');

    // The plan names alpha: typing into beta is still asked.
    await answerCard('Deny', ['beta', 'fourth words']);
    const other = await nth(9, 'the typing into beta');
    assert(other.isError && other.text === 'user declined', `beta under alpha's plan: ${JSON.stringify(other)}`);
    const covered = await nth(10, "the plan's own step");
    assert(!covered.isError && covered.text === 'typed into "alpha"', `alpha under its plan: ${JSON.stringify(covered)}`);
    await waitFor('the agent in alpha answering again', async () => (await screenText('alpha')).includes('answer to: third words'));
    assert(!(await screenText('beta')).includes('fourth words'), 'the declined text reached beta');

    // A start command of the agent's choosing is a new program: asked, and denied it never runs.
    const tabCount = (await tabsOf(s)).length;
    await answerCard('Deny', ['local', `touch ${touched}`]);
    const spawned = await nth(11, 'the declined tab');
    assert(spawned.isError && spawned.text === 'user declined', `after denying the tab: ${JSON.stringify(spawned)}`);

    // Under "never" typing is still asked while the gate asks, and the
    // assistant's card answers its one call: it offers nothing that would
    // let the rest of the session through.
    await s.run(`window.__corvellaTest.state().updateSettings({ assistantConfirm: 'never' }); return true;`);
    await waitFor('the card for the fifth typing', async () =>
      JSON.stringify(await cards()) === JSON.stringify([['beta', 'fifth words']]),
    );
    const typingButtons = await s.run(`return [...document.querySelectorAll('.as-confirm button')].map((b) => b.textContent.trim());`);
    assert(
      typingButtons.includes('Deny') && typingButtons.includes('Allow') && !typingButtons.includes('Allow all this session'),
      `the typing card's buttons: ${JSON.stringify(typingButtons)}`,
    );
    await answerCard('Allow', ['beta', 'fifth words']);
    const fifth = await nth(12, 'the allowed fifth typing');
    assert(!fifth.isError && fifth.text === 'typed into "beta"', `after Allow: ${JSON.stringify(fifth)}`);
    await answerCard('Allow', ['beta', 'sixth words']);
    const sixth = await nth(13, 'the sixth typing, asked again');
    assert(!sixth.isError && sixth.text === 'typed into "beta"', `the sixth typing: ${JSON.stringify(sixth)}`);
    await waitFor('the agent in beta answering', async () => (await screenText('beta')).includes('answer to: sixth words'));
    // Deleting is asked too, and its card offers no more than this call.
    await waitFor('the card for deleting', async () => JSON.stringify(await cards()) === JSON.stringify([['build box']]));
    const offered = await s.run(`return [...document.querySelectorAll('.as-confirm button')].map((b) => b.textContent.trim());`);
    assert(!offered.includes('Allow all this session'), `the delete card's buttons: ${JSON.stringify(offered)}`);
    await answerCard('Deny', ['build box']);
    const kept = await nth(14, 'the declined delete');
    assert(kept.isError && kept.text === 'user declined', `after denying the delete: ${JSON.stringify(kept)}`);
    assert(
      await s.run(`return window.__corvellaTest.state().servers.some((x) => x.id === 'srv-1');`),
      'the server was deleted',
    );
    assert((await tabsOf(s)).length === tabCount, 'the declined tab was opened');
    assert(!existsSync(touched), 'the declined start command ran');

    // With no PC linked the linked PCs answer so, not with an error.
    const pcs = await nth(15, 'the linked PCs');
    assert(!pcs.isError && pcs.text === 'no other PC is linked', `list_pcs: ${JSON.stringify(pcs)}`);

    // The card shows the override by name: what it shows is what would be typed.
    await waitFor('the card for the reversed text', async () =>
      JSON.stringify(await cards()) === JSON.stringify([['beta', REVERSED]]),
    );
    const shown = await s.run(`return document.querySelector('.as-confirm')?.textContent ?? '';`);
    assert(shown.includes('echo ⟨U+202E⟩krow/~ fr- mr') && !shown.includes('\u202E'), `the card shows: ${JSON.stringify(shown)}`);
    await answerCard('Deny', ['beta', REVERSED]);
    const reversed = await nth(16, 'the declined reversed text');
    assert(reversed.isError && reversed.text === 'user declined', `after Deny: ${JSON.stringify(reversed)}`);

    // The assistant's chord closes and opens the panel with the focus in its own composer too.
    const panelShown = () => s.run(`return !!document.querySelector('.as-panel .as-composer textarea');`);
    const chord = async (open) => {
      await s.keys([KEY.ctrl, KEY.shift, 'l']);
      await waitFor(`the panel ${open ? 'open' : 'closed'}`, async () => (await panelShown()) === open);
    };
    for (let round = 0; round < 2; round++) {
      await waitFor('the composer', async () => panelShown());
      await s.click('.as-panel .as-composer textarea');
      await waitFor('the focus in the composer', async () =>
        s.run(`return document.activeElement?.matches('.as-panel .as-composer textarea') === true;`),
      );
      await chord(false);
      await chord(true);
    }
    await quit(box, s);
  });

  test('assistant: popped out into its own window it shows the chat and answers its cards; a declined copy to a tab on sshd moves nothing, an allowed one arrives', async (box) => {
    const why = sshdUnavailable();
    if (why) skip(why);
    installFake(box, []);
    const { s, account, pane } = await serverPane(box, startProgram, 'asst');
    const remote = (await tabsOf(s)).find((t) => t.panes.some((p) => p.id === pane.id));
    const outbox = join(box.root, 'outbox');
    mkdirSync(outbox);
    writeFileSync(join(outbox, 'note.txt'), 'from this PC\n');
    const local = await s.run(`return window.__corvellaTest.state().openLocalTab('outbox', { cwd: arguments[0] });`, outbox);
    await waitFor('the local shell', async () =>
      ((await tabsOf(s)) ?? []).find((t) => t.id === local)?.panes[0]?.status === 'connected',
    );
    const copy = { tool: 'transfer_file', args: { from: local, to: remote.id, paths: ['note.txt'] } };
    writeScenario(box, [{ read: true }, { mcpCalls: [copy, copy] }]);
    // Every copy of note.txt in the account's home, wherever it landed.
    const copies = (dir = account.home) =>
      readdirSync(dir, { withFileTypes: true }).flatMap((e) =>
        e.isDirectory() ? copies(join(dir, e.name)) : e.name === 'note.txt' ? [join(dir, e.name)] : [],
      );

    // The assistant's window joins the WebDriver session as a handle of its own.
    await s.test('automate_windows', { on: true });
    const main = (await s.req('GET', '/window')).value;
    await onPage(s, `async () => (await window.__corvellaTest.assistant()).openAssistant(true)`);
    await waitFor('the pop-out button', async () =>
      s.run(
        `const b = document.querySelector('[data-testid=assistant-panel] button[title^="Pop out"]');
         if (b) b.click();
         return !!b;`,
      ),
    );
    const popped = await waitFor('the assistant window', async () => {
      const all = (await s.req('GET', '/window/handles')).value;
      return all.length === 2 ? all.find((h) => h !== main) : null;
    });
    await s.req('POST', '/window', { handle: popped });

    // Typed into the window's own box; the message comes back from the main window's chat.
    await waitFor('the message box', async () =>
      s.run(
        `const box = document.querySelector('.as-composer textarea');
         box?.focus();
         return !!box && document.activeElement === box;`,
      ),
    ).catch(async (err) => {
      // An empty window says why on the page's console, which the driver's output holds.
      const shown = await s.run(`return document.body.innerHTML.slice(0, 300);`);
      throw new Error(`${err.message}; the window shows ${JSON.stringify(shown)}; output ${s.driver.proc.output.slice(-4000)}`);
    });
    await s.type('copy my note to the server\n');
    await waitFor('the message shown in the window', async () =>
      s.run(`return [...document.querySelectorAll('.as-msg.as-user .as-text')].some((m) => m.textContent === 'copy my note to the server');`),
    );
    // A card that was answered stays on the screen until the answer has gone
    // round (the window draws the main window's chat), and the next card asks
    // for the same copy: each press marks its card, and the next one presses
    // a card not pressed before.
    const pressIn = (css) =>
      waitFor(`a card in the window to press ${css} on`, async () =>
        s.run(
          `const card = [...document.querySelectorAll('.as-confirm')].find(
             (c) => !c.dataset.pressed && [...c.querySelectorAll('li')].some((li) => li.textContent.includes('note.txt')));
           const b = card?.querySelector(arguments[0]);
           if (b) {
             card.dataset.pressed = '1';
             b.click();
           }
           return !!b;`,
          css,
        ),
      );

    await pressIn('.as-card-acts button:first-child');
    const declined = await toolResult(box, 0, 'the declined copy');
    assert(declined.isError && declined.text === 'user declined', `after Deny: ${JSON.stringify(declined)}`);
    assert(copies().length === 0, `the declined copy reached the server: ${copies()}`);

    // The same copy allowed lands where the check above looked.
    await pressIn('.as-card-acts .as-primary');
    const done = await toolResult(box, 1, 'the allowed copy');
    assert(!done.isError && /^copied 1 file\(s\) to /.test(done.text), `after Allow: ${JSON.stringify(done)}`);
    const landed = copies();
    assert(landed.length === 1 && readFileSync(landed[0], 'utf8') === 'from this PC\n', `on the server: ${landed}`);

    // The main window holds the chat and draws no panel of its own meanwhile.
    await s.req('POST', '/window', { handle: main });
    const st = await chatState(s);
    assert(
      st.messages[st.active]?.some((m) => m.role === 'user' && m.text === 'copy my note to the server'),
      `the main window's chat: ${JSON.stringify(st.messages[st.active])}`,
    );
    assert(!(await s.run(`return !!document.querySelector('[data-testid=assistant-panel]');`)), 'a panel in the main window');
    await quit(box, s);
  });
}
