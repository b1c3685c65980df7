// The assistant's chats in the real program, with the fake agent program
// first on the PATH as `claude`: the settings show its version, a message
// starts a chat whose configuration starts the real `corvella mcp`,
// quitting mid-answer leaves none of the chat's processes, and the next
// start finds the partial answer and resumes the conversation.

import { existsSync, mkdirSync, readFileSync, symlinkSync, writeFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { startEnglish } from './settings_tests.mjs';
import { BASE_SETTINGS, quit, writeFixtureStore } from './tab_tests.mjs';
import { waitFor } from './webdriver.mjs';

const assert = (cond, what) => {
  if (!cond) throw new Error(what);
};

const FAKE = resolve(dirname(fileURLToPath(import.meta.url)), '../assistant/fake_claude.mjs');
const SESSION = '0f8e2d4c-1b3a-4c5d-9e8f-a1b2c3d4e5f6';

function installFake(box) {
  const bin = join(box.root, 'fake-bin');
  mkdirSync(bin, { recursive: true });
  symlinkSync(FAKE, join(bin, 'claude'));
  box.env.PATH = `${bin}:${box.env.PATH}`;
  box.env.FAKE_CLAUDE_SCENARIO = join(box.root, 'claude-scenario.json');
  box.env.FAKE_CLAUDE_LOG = join(box.root, 'claude-log.jsonl');
  writeFileSync(
    box.env.FAKE_CLAUDE_SCENARIO,
    JSON.stringify({
      version: '2.0.1 (Claude Code)\n',
      auth: '{"loggedIn":true}',
      steps: [
        { outLine: { type: 'system', subtype: 'init', session_id: SESSION, model: 'fake' } },
        { startMcp: true },
        { read: true },
        {
          outLine: {
            type: 'stream_event',
            event: { type: 'content_block_delta', delta: { type: 'text_delta', text: 'Half of the ans' } },
          },
        },
      ],
    }),
  );
}

function fakeLog(box) {
  if (!existsSync(box.env.FAKE_CLAUDE_LOG)) return [];
  return readFileSync(box.env.FAKE_CLAUDE_LOG, 'utf8')
    .split('\n')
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
async function onPage(s, fn, ...args) {
  const r = await s.call(fn, ...args);
  if (!r.ok) throw new Error(r.e);
  return r.v;
}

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
}
