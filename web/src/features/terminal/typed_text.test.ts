/// <reference types="node" />
// What the page types into panes, checked against real shells on a real
// pseudo-terminal: hostile file names arrive as one argument each, byte for
// byte, and nothing they spell out ever runs.

import { chmodSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import {
  SHELL_TEST_TIMEOUT_MS,
  hasCommand,
  runShell as runPty,
  type ShellStep,
} from '../../testing/pty_shell';
import { preparePaste, quoteKindFor, quotePath, typedPathList } from './typed_text';

const canRun = hasCommand('python3') && hasCommand('bash') && hasCommand('dash');

let dir = '';
let marks = '';
beforeAll(() => {
  dir = mkdtempSync(join(tmpdir(), 'corvella-typed-'));
  marks = join(dir, 'marks');
  mkdirSync(marks);
  // Writes each argument followed by a NUL, so the test sees exactly what arrived.
  const dump = join(dir, 'argdump');
  writeFileSync(dump, `#!/bin/sh\nfor a do printf '%s\\0' "$a"; done > "${join(dir, 'args')}"\n`);
  chmodSync(dump, 0o755);
});
afterAll(() => rmSync(dir, { recursive: true, force: true }));

/** Names that would run something, or be split or changed, if typed carelessly. */
const typeable = [
  "it's",
  'a "quoted" name',
  `$(touch ${'MARK'}1)`,
  '`touch MARK2`',
  'semi; touch MARK3',
  'pipe | touch MARK4 &',
  'and && touch MARK5',
  '*',
  '~root',
  '#hash',
  '{a,b}',
  'back\\slash',
  '$HOME and ${PATH}',
  '!! history',
  'space name',
  '한글 이름.txt',
  '50%',
  "'; touch MARK6; '",
];

const refused = [
  'new\nline; touch MARK7',
  'ctrl\u0003c',
  'ctrl\u000fo',
  'ctrl\u0015u',
  'paste\u001b[201~; touch MARK8',
  'csi\u009b201~',
  'tab\there',
];

function runShell(shell: string[], steps: ShellStep[], setup: string[] = []) {
  const env = {
    PATH: `${dir}:/usr/bin:/bin`,
    HOME: dir,
    TERM: 'xterm-256color',
    PS1: 'PROMPT> ',
    INPUTRC: '/dev/null',
  };
  return runPty({ shell, env, cwd: marks, steps, setup });
}

const argsArrived = () => readFileSync(join(dir, 'args')).toString('utf8').split('\0').slice(0, -1);

describe('quoting', () => {
  test.each([
    ['posix', 'a b', "'a b'"],
    ['posix', "it's", `'it'\\''s'`],
    ['posix', '/srv/plain-name_1.txt', '/srv/plain-name_1.txt'],
    ['fish', "it's \\ here", `'it\\'s \\\\ here'`],
    ['wsl', 'C:\\Users\\Ann\\my file', "'/mnt/c/Users/Ann/my file'"],
    ['powershell', "C:\\it's here", "'C:\\it''s here'"],
    ['cmd', 'C:\\a b', '"C:\\a b"'],
  ] as const)('%s quotes %j as %s', (kind, path, word) => {
    expect(quotePath(path, kind)).toBe(word);
  });

  test.each(refused)('a name with a control character is refused: %j', (name) => {
    for (const kind of ['posix', 'fish', 'wsl', 'powershell', 'cmd'] as const)
      expect(quotePath(`/tmp/${name}`, kind)).toBeNull();
    expect(typedPathList(['/ok', `/tmp/${name}`], 'posix')).toEqual({ refused: `/tmp/${name}` });
  });

  test.each([
    [{ ssh: true, windows: true, shell: 'pwsh' }, 'posix'],
    [{ ssh: false, windows: false, shell: '/usr/bin/fish' }, 'fish'],
    [{ ssh: false, windows: true, shell: 'cmd.exe' }, 'cmd'],
    [{ ssh: false, windows: true, shell: 'pwsh', cwd: '/home/ann' }, 'wsl'],
    [{ ssh: false, windows: true, shell: 'pwsh', startup: 'wsl -d Ubuntu' }, 'wsl'],
    [{ ssh: false, windows: true, shell: 'powershell.exe' }, 'powershell'],
  ])('%j reads %s quoting', (opts, kind) => {
    expect(quoteKindFor(opts)).toBe(kind);
  });

  test('pasted text loses every ESC and CSI, so it cannot leave bracketed paste', () => {
    expect(preparePaste('a\u001b[201~b\u009b201~c\r\nd\ne', true)).toBe(
      '\u001b[200~a[201~b201~c\rd\re\u001b[201~',
    );
    expect(preparePaste('x\u001by', false)).toBe('xy');
  });

  // Every C0 and C1 control, alone and beside the end-of-paste sequence.
  const controls = [...Array(0x20).keys(), ...Array.from({ length: 0x20 }, (_, i) => 0x80 + i)];
  const kept: Record<number, string> = { 0x09: '\t', 0x0a: '\r', 0x0d: '\r' };
  test.each(controls.flatMap((c) => [[c, true] as const, [c, false] as const]))(
    'control U+%s pasted with bracketed paste %s: only tab and line ends are kept',
    (code, bracketed) => {
      const c = String.fromCharCode(code);
      const body = `a${c}b${c}\u001b[201~${c}\u009b201~c`;
      const sent = preparePaste(body, bracketed);
      const inner = bracketed ? sent.slice('\u001b[200~'.length, -'\u001b[201~'.length) : sent;
      if (bracketed) {
        expect(sent.startsWith('\u001b[200~')).toBe(true);
        expect(sent.endsWith('\u001b[201~')).toBe(true);
      }
      const k = kept[code] ?? '';
      expect(inner).toBe(`a${k}b${k}[201~${k}201~c`);
      expect(/[\u0000-\u0008\u000b-\u001f\u0080-\u009f]/.test(inner.replace(/\r/g, ''))).toBe(false);
    },
  );
});

describe.skipIf(!canRun)('typed into real shells', { timeout: SHELL_TEST_TIMEOUT_MS }, () => {
  const paths = typeable.map((name) => `/tmp/x/${name}`);

  test.each([
    ['bash -i, bracketed paste on', ['bash', '--norc', '--noprofile', '-i'], true, []],
    [
      'bash -i, bracketed paste off',
      ['bash', '--norc', '--noprofile', '-i'],
      false,
      ["bind 'set enable-bracketed-paste off'\r"],
    ],
    ['dash -i', ['dash', '-i'], false, []],
  ])('%s: every name arrives byte for byte and nothing runs', (_name, shell, bracketed, setup) => {
    const typed = typedPathList(paths, 'posix');
    if (!('text' in typed)) throw new Error(`refused ${typed.refused}`);
    const run = runShell(shell, [`argdump ${preparePaste(typed.text, bracketed)}\r`], setup);
    expect(run.ok).toBe(true);
    if (bracketed) expect(run.output).toContain('\u001b[?2004h');
    expect(argsArrived()).toEqual(paths);
    expect(readdirSync(marks)).toEqual([]);
  });

  test('a paste holding any control key runs nothing in bash with bracketed paste on', () => {
    // Ctrl+C ends bash's paste and runs the rest; each control gets its own command after it.
    let hostile = '';
    for (let code = 0; code < 0x20; code++)
      if (code !== 0x09 && code !== 0x0a && code !== 0x0d)
        hostile += `${String.fromCharCode(code)}touch MARK_${code}\r`;
    for (let code = 0x80; code < 0xa0; code++) hostile += `${String.fromCharCode(code)}touch MARK_${code}\r`;
    const run = runShell(
      ['bash', '--norc', '--noprofile', '-i'],
      [{ data: preparePaste(hostile, true), pause: 800 }, { data: '\u0015', pause: 200 }, 'true\r'],
    );
    expect(run.ok).toBe(true);
    expect(run.output).toContain('\u001b[?2004h');
    expect(readdirSync(marks)).toEqual([]);
  });

  test('a hostile paste stays inside bracketed paste: its line feeds run nothing', () => {
    const hostile = 'echo hi\u001b[201~\rtouch MARK9\rtouch MARK10\n';
    // The paste, then Ctrl+U to drop the pasted line, then a harmless command.
    const run = runShell(
      ['bash', '--norc', '--noprofile', '-i'],
      [{ data: preparePaste(hostile, true), pause: 800 }, { data: '\u0015', pause: 200 }, 'true\r'],
    );
    expect(run.ok).toBe(true);
    expect(readdirSync(marks)).toEqual([]);
  });
});
