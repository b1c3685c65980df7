// @vitest-environment node
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { FreshWatch, freshCommand } from './fresh_watch';
import { PATH_LINE, commandInsideTmux, installAndRun, installLine, pathAndRetry } from './tool_pills';

describe('pill lines', () => {
  test.each([
    [
      'tmux new-session -A -s work -c /srv/app claude --dangerously-skip-permissions',
      'claude --dangerously-skip-permissions',
    ],
    ['tmux new -A -s main codex', 'codex'],
    ['tmux attach -t main', ''],
    ['tmux new -d -n win gemini', 'gemini'],
    ['claude --continue', 'claude --continue'],
  ])('inside %j runs %j', (line, inner) => {
    expect(commandInsideTmux(line)).toBe(inner);
  });

  test('install lines by the program name, with PATH and the start-up command after them', () => {
    expect(installLine('/usr/local/bin/codex')).toBe('npm install -g @openai/codex');
    expect(installLine('vim')).toBeNull();
    expect(installAndRun('gemini', 'gemini --yolo')).toBe(
      `npm install -g @google/gemini-cli && ${PATH_LINE} && gemini --yolo`,
    );
    expect(installAndRun('opencode', '')).toBe(`npm install -g opencode-ai && ${PATH_LINE}`);
    expect(installAndRun('aider', 'aider')).toBe(
      `python3 -m pip install -U aider-install && aider-install && ${PATH_LINE} && aider`,
    );
    expect(installLine('claude')).not.toMatch(/curl|\| *bash/);
    expect(pathAndRetry('claude')).toBe(`${PATH_LINE} && claude`);
    expect(pathAndRetry('')).toBe(PATH_LINE);
  });
});

describe('fresh-start watch', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  test.each([
    ['claude --continue', 'claude'],
    ['cd /srv && claude -c --model opus', 'cd /srv && claude --model opus'],
    ['claude', null],
    ['codex --continue', null],
    ['tmux new -A -s w claude --continue', null],
  ])('%j is watched as %j', (line, fresh) => {
    expect(freshCommand(line)).toBe(fresh);
  });

  function watch() {
    const typed: string[] = [];
    let announced = 0;
    const w = new FreshWatch({
      now: () => Date.now(),
      later: (fn, ms) => setTimeout(fn, ms),
      announce: () => announced++,
      type: (cmd) => typed.push(cmd),
    });
    return { w, typed, announced: () => announced };
  }

  test('the refusal types the plain line once: at the next prompt, or 3 s later', () => {
    const a = watch();
    a.w.arm('claude --continue');
    a.w.onOutput('\u001b[1mNo conversation found to continue\u001b[0m\r\n');
    expect(a.announced()).toBe(1);
    a.w.onOutput('user@host:~/p$ ');
    vi.advanceTimersByTime(5_000);
    a.w.onOutput('$ ');
    expect(a.typed).toEqual(['claude']);

    const b = watch();
    b.w.arm('claude -c');
    b.w.onOutput('No conversation found to continue\r\n');
    vi.advanceTimersByTime(2_999);
    expect(b.typed).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(b.typed).toEqual(['claude']);
  });

  test('nothing after the 60 s watch, and nothing for a line it does not watch', () => {
    const a = watch();
    a.w.arm('claude --continue');
    vi.advanceTimersByTime(60_001);
    a.w.onOutput('No conversation found to continue\r\n$ ');
    expect([a.typed, a.announced()]).toEqual([[], 0]);
    const b = watch();
    b.w.arm('claude');
    b.w.onOutput('No conversation found to continue\r\n$ ');
    expect([b.typed, b.announced()]).toEqual([[], 0]);
  });
});
