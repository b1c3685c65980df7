import { describe, expect, test } from 'vitest';
import { readConnectError, reconnectDelay } from './connect_errors';
import { copyModeKey, copySelection, type BufferView, type CopyCursor } from './copy_mode';
import { parseAgentStatus, parseHookMeta, parseOsc7 } from './osc';
import { shellIntegrationEnv } from './shell_integration';
import { snippetName, snippetText } from './snippet_card';
import { chunkHasPromptMark, looksLikePrompt } from './startup_typing';
import { capScrollback, cutAtOpenAltScreen, SCROLLBACK_SAVE_MAX } from './scrollback_text';
import { typingElsewhere } from './terminal_session';

describe('escape sequences', () => {
  test.each([
    ['file://host/home/ann/src', '/home/ann/src'],
    ['file:///C:/Users/ann', 'C:/Users/ann'],
    ['file://h/srv/a%20b', '/srv/a b'],
    ['file://h/srv/%E0%A4%A', 'bad'],
    ['http://x/y', null],
  ])('OSC 7 %j gives %j', (data, path) => {
    expect(parseOsc7(data)).toBe(path);
  });

  test.each([
    ['corvella;working;sess-001;/srv/app', { state: 'working', sessionId: 'sess-001', cwd: '/srv/app' }],
    ['corvella;Working;sess-001;/x', null],
    ['corvella;done;abcde;/x', { state: 'done', cwd: '/x' }],
    ['corvella;waiting;sess-001;/a\tb', { state: 'waiting', sessionId: 'sess-001' }],
    [
      'corvella;waiting;sess-001;C:\\\\Users;x',
      { state: 'waiting', sessionId: 'sess-001', cwd: 'C:\\Users;x' },
    ],
  ])('agent status %j is %j', (data, status) => {
    expect(parseAgentStatus(data)).toEqual(status);
  });

  test('hook announcements keep only known modes and agents', () => {
    expect(parseHookMeta('corvella-meta;2;plan;codex')).toEqual({ version: 2, mode: 'plan', agent: 'codex' });
    expect(parseHookMeta('corvella-meta;1;yolo;vim')).toEqual({ version: 1 });
    expect(parseHookMeta('corvella-meta;0;plan;codex')).toBeNull();
  });

  test.each([
    ['ann@box:~$ ', true],
    ['PS C:\\> ', true],
    ['>>', false],
    ['building...', false],
    ['❯', true],
  ])('%j looks like a prompt: %s', (line, prompt) => {
    expect(looksLikePrompt(line)).toBe(prompt);
  });

  test('prompt and folder reports count as prompt marks', () => {
    expect(chunkHasPromptMark('x\u001b]133;A\u0007')).toBe(true);
    expect(chunkHasPromptMark('\u001b]7;file://h/x\u0007')).toBe(true);
    expect(chunkHasPromptMark('\u001b]133;C\u0007')).toBe(false);
  });
});

describe('saved scrollback', () => {
  test('a screen that ended inside a full-screen program is cut where it started', () => {
    expect(cutAtOpenAltScreen('a\u001b[?1049hb\u001b[?1049lc\u001b[?1049hvim')).toBe(
      'a\u001b[?1049hb\u001b[?1049lc',
    );
    expect(cutAtOpenAltScreen('a\u001b[?1049hb\u001b[?1049l')).toBe('a\u001b[?1049hb\u001b[?1049l');
  });

  test('a long text keeps its end, from a line start', () => {
    const text = `${'x'.repeat(100)}\n${'y'.repeat(SCROLLBACK_SAVE_MAX)}\nend`;
    const kept = capScrollback(text);
    expect(kept.length).toBeLessThanOrEqual(SCROLLBACK_SAVE_MAX);
    expect(kept).toBe('end');
  });
});

describe('connection errors and reconnecting', () => {
  test('attempts wait 2, 4, 8, then 15 seconds', () => {
    expect([1, 2, 3, 4, 5, 40].map(reconnectDelay)).toEqual([2000, 4000, 8000, 15000, 15000, 15000]);
  });

  test.each([
    [
      'HOST_KEY_CHANGED:web.example:22:SHA256:abc',
      { kind: 'hostChanged', host: 'web.example', port: '22', fingerprint: 'SHA256:abc' },
    ],
    [
      'ssh: HOST_KEY_UNKNOWN:10.0.0.1:2222',
      { kind: 'hostUnknown', host: '10.0.0.1', port: '2222', fingerprint: '' },
    ],
    [
      'JUMP_FAIL:bastion:authentication failed (password)',
      {
        kind: 'other',
        shown: 'authentication failed (password)',
        jumpServerId: 'bastion',
        passwordRefused: true,
      },
    ],
    [
      'connection refused',
      { kind: 'other', shown: 'connection refused', jumpServerId: null, passwordRefused: false },
    ],
  ])('%j reads as %j', (text, error) => {
    expect(readConnectError(text)).toEqual(error);
  });
});

describe('copy mode', () => {
  const lines = ['first line here', '', 'ab  cd'];
  const view: BufferView = {
    length: 3,
    cols: 10,
    screenRows: 4,
    cells: (r) => [...(lines[r] ?? '').padEnd(10, ' ').slice(0, 10)],
  };
  const at = (row: number, col: number, anchor: CopyCursor['anchor'] = null): CopyCursor => ({
    row,
    col,
    anchor,
  });
  const move = (k: string, cur: CopyCursor, ctrlKey = false) => {
    const r = copyModeKey({ key: k, ctrlKey }, cur, view);
    return r.kind === 'move' ? [r.cursor.row, r.cursor.col] : r.kind;
  };

  test.each<[string, CopyCursor, unknown]>([
    ['$', at(1, 3), [1, 0]],
    ['$', at(2, 0), [2, 5]],
    ['w', at(2, 0), [2, 4]],
    ['w', at(2, 5), [2, 9]],
    ['b', at(2, 4), [2, 0]],
    ['g', at(2, 3), [0, 3]],
    ['G', at(0, 3), [2, 3]],
    ['l', at(0, 9), [0, 9]],
    ['k', at(0, 2), [0, 2]],
    ['y', at(0, 0), 'copy'],
    ['q', at(0, 0), 'exit'],
    ['x', at(0, 0), 'none'],
  ])('%s from %j', (k, cur, result) => {
    expect(move(k, cur)).toEqual(result);
  });

  test('half a page is at least one row; the selection runs between anchor and cursor', () => {
    expect(move('u', at(2, 0), true)).toEqual([0, 0]);
    expect(copySelection(at(0, 8, { row: 2, col: 1 }), view)).toEqual({ row: 0, col: 8, length: 14 });
    expect(copySelection(at(1, 1), view)).toEqual({ row: 1, col: 1, length: 1 });
  });
});

describe('shell integration', () => {
  test.each([
    ['/bin/bash', ['PROMPT_COMMAND', 'PS0']],
    ['dash', ['PS1']],
    ['/usr/bin/zsh -l', ['PS1']],
    ['fish', []],
    ['', []],
  ])('%s gets %j', (shell, keys) => {
    expect(shellIntegrationEnv(shell).map((e) => e.key)).toEqual(keys);
  });
});

describe('saving text as a snippet', () => {
  test('the text loses blanks at line ends; the name is its first line, cut to 20 characters', () => {
    expect(snippetText('  \n  make test  \t\n  ')).toBe('make test');
    expect(snippetName('\n  git   status --short and more text\nnext')).toBe('git status --short a…');
    expect(snippetName('ls')).toBe('ls');
  });
});

describe('a tab shown while the user types elsewhere', () => {
  test.each([
    ['<input id="f">', true],
    ['<textarea id="f"></textarea>', true],
    ['<div class="xterm"><textarea id="f"></textarea></div>', false],
    ['<button id="f">Tab</button>', false],
  ])('%s keeps the keyboard: %s', (html, keeps) => {
    document.body.innerHTML = html;
    const field = document.getElementById('f') as HTMLElement;
    field.focus();
    expect(typingElsewhere()).toBe(keeps);
    document.body.innerHTML = '';
  });

  test('nothing focused lets the terminal take the keyboard', () => {
    document.body.innerHTML = '';
    expect(typingElsewhere()).toBe(false);
  });
});
