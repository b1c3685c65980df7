// @vitest-environment node
// @vitest-environment node
// The agent hook script under sh, the settings installer under python3,
// the OpenCode plugin under node, and the typed install texts under bash.

import { execFileSync } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  BRIDGE_SCRIPT,
  BRIDGE_SCRIPT_BIN_BASH,
  HOOKS_INSTALLER,
  OPENCODE_PLUGIN,
  bridgeInstallerText,
  hooksInstallText,
} from './scripts';
import { installScripts, makeHome, run } from './shell_harness';

let home = '';
let hook = '';
let out = '';
beforeEach(() => {
  home = makeHome();
  hook = installScripts(home).hook;
  out = join(home, 'markers');
});
afterEach(() => rmSync(home, { recursive: true, force: true }));

const ESC = '\x1b';
const BEL = '\x07';
const pair = (mode: string, agent: string, state: string, session: string, cwd: string) =>
  `${ESC}]9999;corvella-meta;7;${mode};${agent}${BEL}${ESC}]9999;corvella;${state};${session};${cwd}${BEL}`;

async function fire(
  event: string,
  agent: string | undefined,
  payload: string,
  extra: Record<string, string> = {},
) {
  rmSync(out, { force: true });
  const args = ['sh', hook, event, ...(agent ? [agent] : [])];
  const r = await run(args, { env: { HOME: home, CORVELLA_HOOK_OUT: out, ...extra }, input: payload });
  expect([r.code, r.stdout, r.stderr]).toEqual([0, '', '']);
  return existsSync(out) ? readFileSync(out, 'utf8') : '';
}

const P = '{"session_id":"sess-123","cwd":"/w/a;b","permission_mode":"plan"}';

describe('agent-hook.sh', () => {
  it.each([
    ['UserPromptSubmit', undefined, P, 'working'],
    ['PostToolUse', 'claude', P, 'working'],
    ['PreToolUse', 'claude', '{"tool_name":"Bash"}', 'working'],
    ['PreToolUse', 'claude', '{"tool_name":"AskUserQuestion"}', 'waiting'],
    ['Notification', 'claude', '{"message":"Claude needs your permission to use Bash"}', 'waiting'],
    ['Notification', 'claude', '{"notification_type":"idle_prompt"}', ''],
    ['Notification', 'claude', '{"message":"Claude is waiting for your input"}', ''],
    ['Stop', 'claude', P, 'done'],
    ['Stop', 'someone', P, 'done'],
    ['SessionStart', 'claude', P, ''],
    ['UserPromptSubmit', 'codex', P, 'working'],
    ['PreToolUse', 'codex', '{"x":"AskUserQuestion"}', 'working'],
    ['PermissionRequest', 'codex', P, 'waiting'],
    ['Interrupt', 'codex', P, 'done'],
    ['Notification', 'codex', P, ''],
    ['BeforeTool', 'gemini', P, 'working'],
    ['Notification', 'gemini', '{"notification_type":"ToolPermission"}', 'waiting'],
    ['Notification', 'gemini', '{"notification_type":"Other"}', ''],
    ['AfterAgent', 'gemini', P, 'done'],
  ])('%s from %s gives %j', async (event, agent, payload, state) => {
    const got = await fire(event, agent, payload);
    if (!state) return expect(got).toBe('');
    const kind = agent === 'codex' || agent === 'gemini' ? agent : 'claude';
    const fields = payload === P ? ['plan', 'sess-123', '/w/a;b'] : ['', '', ''];
    expect(got).toBe(pair(fields[0], kind, state, fields[1], fields[2]));
  });

  it('takes the first session and folder, and only letters for the mode', async () => {
    const payload = `{"session_id" : "s-first", "cwd":\n "/top",
      "permission_mode": "accept-Edits",
      "tool_input": {"cwd": "/other", "session_id": "s-second"}}`;
    expect(await fire('Stop', 'claude', payload)).toBe(pair('', 'claude', 'done', 's-first', '/top'));
  });

  it('cuts long values', async () => {
    const payload = JSON.stringify({
      session_id: 'x'.repeat(200),
      cwd: `/${'d'.repeat(600)}`,
      permission_mode: 'p'.repeat(40),
    });
    const got = await fire('Stop', 'claude', payload);
    expect(got).toBe(pair('p'.repeat(32), 'claude', 'done', 'x'.repeat(128), `/${'d'.repeat(511)}`));
  });

  it('wraps each marker for tmux', async () => {
    const got = await fire('Stop', 'codex', '{}', { TMUX: '/tmp/sock,1,0' });
    const wrap = (m: string) => `${ESC}Ptmux;${ESC}${m}${ESC}\\`;
    expect(got).toBe(
      wrap(`${ESC}]9999;corvella-meta;7;;codex${BEL}`) + wrap(`${ESC}]9999;corvella;done;;${BEL}`),
    );
  });

  it('ends quietly without any terminal', async () => {
    const r = await run(['setsid', 'sh', hook, 'Stop'], { env: { HOME: home }, input: P });
    expect([r.code, r.stdout, r.stderr]).toEqual([0, '', '']);
  });
});

describe('hooks installer', () => {
  const settings = () => join(home, '.claude', 'settings.json');
  const install = (form = 'install', env: Record<string, string> = {}) =>
    execFileSync('python3', ['-', form], {
      input: HOOKS_INSTALLER,
      env: { HOME: home, PATH: '/usr/bin:/bin', XDG_CONFIG_HOME: join(home, '.config'), ...env },
    }).toString();
  const read = (p: string) => JSON.parse(readFileSync(p, 'utf8'));

  it('installs one group per event, however often it runs', () => {
    install();
    install();
    const hooks = read(settings()).hooks;
    expect(Object.keys(hooks)).toEqual([
      'UserPromptSubmit',
      'PreToolUse',
      'PostToolUse',
      'Notification',
      'Stop',
    ]);
    for (const groups of Object.values(hooks) as unknown[][]) expect(groups).toHaveLength(1);
    expect(hooks.PreToolUse[0]).toEqual({
      hooks: [
        {
          type: 'command',
          command:
            '{ sh "$HOME/.corvella/agent-hook.sh" PreToolUse claude || cat >/dev/null; } 2>/dev/null || true',
          timeout: 10,
        },
      ],
      matcher: '*',
    });
  });

  it('removes only its own hooks and keeps the file mode', () => {
    mkdirSync(join(home, '.claude'));
    const theirs = { hooks: [{ type: 'command', command: 'notify-send done' }] };
    writeFileSync(settings(), JSON.stringify({ model: 'x', hooks: { Stop: [theirs] } }));
    chmodSync(settings(), 0o640);
    install();
    expect(read(settings()).hooks.Stop).toHaveLength(2);
    expect(statSync(settings()).mode & 0o777).toBe(0o640);
    expect(install('remove')).toContain('[Corvella] claude hooks removed:');
    expect(read(settings())).toEqual({ model: 'x', hooks: { Stop: [theirs] } });
    expect(statSync(settings()).mode & 0o777).toBe(0o640);
  });

  it('drops the hooks key when nothing else is left', () => {
    install();
    install('remove');
    expect(read(settings())).toEqual({});
  });

  it('leaves a file that is not plain JSON alone', () => {
    mkdirSync(join(home, '.claude'));
    writeFileSync(settings(), '// comments\n{"a":1}');
    expect(install()).toContain(`[Corvella] skipped (not plain JSON, left as is): ${settings()}`);
    expect(readFileSync(settings(), 'utf8')).toBe('// comments\n{"a":1}');
  });

  it('registers Codex and Gemini only where they are present', () => {
    install();
    expect(existsSync(join(home, '.codex', 'hooks.json'))).toBe(false);
    expect(existsSync(join(home, '.gemini', 'settings.json'))).toBe(false);
    mkdirSync(join(home, 'bin'));
    writeFileSync(join(home, 'bin', 'codex'), '#!/bin/sh\n');
    chmodSync(join(home, 'bin', 'codex'), 0o755);
    mkdirSync(join(home, '.gemini'));
    install();
    expect(Object.keys(read(join(home, '.codex', 'hooks.json')).hooks)).toEqual([
      'UserPromptSubmit',
      'PreToolUse',
      'PermissionRequest',
      'PostToolUse',
      'Stop',
      'Interrupt',
    ]);
    const gemini = read(join(home, '.gemini', 'settings.json')).hooks.AfterAgent[0].hooks[0];
    expect(gemini).toMatchObject({ timeout: 10000, name: 'corvella' });
  });

  it('puts the OpenCode plugin in place when OpenCode is there, and takes it away', () => {
    mkdirSync(join(home, '.config', 'opencode'), { recursive: true });
    writeFileSync(join(home, '.corvella', 'opencode-plugin.js'), OPENCODE_PLUGIN);
    const plugin = join(home, '.config', 'opencode', 'plugins', 'corvella.js');
    expect(install()).toContain(`[Corvella] opencode plugin installed: ${plugin}`);
    expect(readFileSync(plugin, 'utf8')).toBe(OPENCODE_PLUGIN);
    expect(existsSync(join(home, '.corvella', 'opencode-plugin.js'))).toBe(false);
    expect(install('remove')).toContain(`[Corvella] opencode plugin removed: ${plugin}`);
    expect(existsSync(plugin)).toBe(false);
  });
});

describe('OpenCode plugin', () => {
  beforeEach(() => {
    vi.useFakeTimers();
    vi.setSystemTime(new Date('2026-01-01T00:00:00Z'));
  });
  afterEach(() => {
    vi.useRealTimers();
    delete process.env.CORVELLA_HOOK_OUT;
    delete process.env.TMUX;
  });

  async function plugin() {
    const file = join(home, 'corvella-plugin.mjs');
    writeFileSync(file, OPENCODE_PLUGIN);
    process.env.CORVELLA_HOOK_OUT = out;
    const mod = await import(/* @vite-ignore */ pathToFileURL(file).href);
    return mod.Corvella({ directory: '/proj\\x\u0001y' });
  }
  const sent = () => (existsSync(out) ? readFileSync(out, 'utf8') : '');
  const marker = (state: string, id: string) => pair('', 'opencode', state, id, '/proj\\\\xy');

  it('reports root sessions, and a child session through its root', async () => {
    const p = await plugin();
    const ev = (type: string, properties: unknown) => p.event({ event: { type, properties } });
    await ev('session.created', { info: { id: 'child-1', parentID: 'root-1' } });
    await ev('session.status', { sessionID: 'root-1', status: { type: 'busy' } });
    await ev('session.idle', { sessionID: 'child-1' });
    await ev('session.status', { sessionID: 'child-1', status: { type: 'idle' } });
    await ev('permission.asked', { sessionID: 'child-1' });
    await ev('question.replied', { sessionID: 'child-1' });
    await ev('session.idle', { sessionID: 'root-1' });
    await ev('session.idle', { sessionID: 'bad' }); // not a session id
    expect(sent()).toBe(
      marker('working', 'root-1') +
        marker('waiting', 'root-1') +
        marker('working', 'root-1') +
        marker('done', 'root-1'),
    );
  });

  it('repeats a state only after a minute', async () => {
    const p = await plugin();
    const busy = () =>
      p.event({
        event: { type: 'session.status', properties: { sessionID: 'root-1', status: { type: 'retry' } } },
      });
    await busy();
    vi.advanceTimersByTime(59_000);
    await busy();
    expect(sent()).toBe(marker('working', 'root-1'));
    vi.advanceTimersByTime(1_000);
    await busy();
    expect(sent()).toBe(marker('working', 'root-1').repeat(2));
  });

  it('swallows malformed events', async () => {
    const p = await plugin();
    await expect(p.event({ event: null })).resolves.toBeUndefined();
    await expect(p.event({})).resolves.toBeUndefined();
  });
});

describe('typed install texts', () => {
  const bash = (text: string, rc = '') =>
    execFileSync('bash', ['-s'], {
      input: text,
      env: { HOME: home, PATH: '/usr/bin:/bin', ...(rc ? { ZSH_VERSION: rc } : {}) },
    }).toString();

  it('installs the bridge privately, once in each start-up file, and removes it', () => {
    rmSync(join(home, '.corvella'), { recursive: true });
    writeFileSync(join(home, '.profile'), 'umask 022\n');
    expect(bash(bridgeInstallerText(false))).toBe(
      '[Corvella] remote bridge installed — try: corvella ping\n',
    );
    bash(bridgeInstallerText(false));
    // Whole, its interpreter this machine's /bin/bash where it has one.
    expect(readFileSync(join(home, '.corvella', 'corvella'), 'utf8')).toBe(
      existsSync('/bin/bash') ? BRIDGE_SCRIPT_BIN_BASH : BRIDGE_SCRIPT,
    );
    expect(statSync(join(home, '.corvella')).mode & 0o777).toBe(0o700);
    expect(statSync(join(home, '.corvella', 'corvella')).mode & 0o100).toBe(0o100);
    for (const f of ['.bashrc', '.profile'])
      expect(readFileSync(join(home, f), 'utf8').split('# corvella remote bridge').length).toBe(2);
    // The start-up line really puts the bridge on the PATH.
    const path = execFileSync('bash', ['-c', '. ~/.bashrc; command -v corvella'], {
      env: { HOME: home, PATH: '/usr/bin:/bin' },
    });
    expect(path.toString().trim()).toBe(join(home, '.corvella', 'corvella'));
    expect(bash(bridgeInstallerText(true))).toBe('[Corvella] remote bridge removed\n');
    expect(readFileSync(join(home, '.profile'), 'utf8')).toBe('umask 022\n\n');
    expect(readFileSync(join(home, '.bashrc'), 'utf8')).toBe('\n');
    expect(existsSync(join(home, '.corvella', 'corvella'))).toBe(false);
  });

  it('installs the hooks with their scripts', () => {
    const said = bash(hooksInstallText());
    expect(said).toContain('[Corvella] claude hooks installed:');
    expect(readFileSync(join(home, '.corvella', 'agent-hook.sh'), 'utf8')).toContain('corvella-meta;7');
    expect(statSync(join(home, '.corvella', 'agent-hook.sh')).mode & 0o100).toBe(0o100);
  });
});
