import { describe, expect, test } from 'vitest';
import { ROOT_REFUSAL, RootRefusalWatch } from './fresh_watch';

const bytes = (text: string) => new TextEncoder().encode(text);
const refusal = `Error: --dangerously-skip-permissions ${ROOT_REFUSAL} for security reasons\r\n`;
// A coloured prompt with a window title, longer than the refusal itself.
const prompt =
  '\x1b]0;root@build-host: /home/dev/projects/app\x07' +
  '\x1b[01;31mroot@build-host\x1b[00m:\x1b[01;34m/home/dev/projects/app\x1b[00m# ';
// Points inside the refusal's own words, where a chunk can end.
const middle = refusal.indexOf(ROOT_REFUSAL) + 10;
const lastChar = refusal.indexOf(ROOT_REFUSAL) + ROOT_REFUSAL.length - 1;

describe('root refusal watch', () => {
  test.each([
    ['the refusal and the next prompt in one chunk', [refusal + prompt]],
    ['the refusal after a long run of output in one chunk', ['x'.repeat(5000) + refusal + prompt]],
    ['the refusal after paths full of slashes', ['/usr/lib/a/b/'.repeat(300) + refusal + prompt]],
    ['the refusal after a slash that ends the previous chunk', ['ls /', refusal + prompt]],
    ['the refusal split between two chunks', [refusal.slice(0, middle), refusal.slice(middle) + prompt]],
    ['the refusal cut one character from its end', [refusal.slice(0, lastChar), refusal.slice(lastChar)]],
    ['the refusal a character per chunk', [...refusal]],
  ])('%s is found', (_name, chunks) => {
    const watch = new RootRefusalWatch();
    expect(chunks.map((c) => watch.seen(bytes(c)))).toContain(true);
  });

  test.each([
    ['ordinary output', ['total 4\r\n', 'drwxr-xr-x 2 root root 4096 .\r\n', prompt]],
    ['the refusal with one letter changed', [refusal.replace('sudo', 'sudO') + prompt]],
    ['the refusal cut off at the end of the output', [refusal.slice(0, lastChar)]],
    [
      'the refusal with a chunk between its halves missing',
      [refusal.slice(0, middle), prompt, refusal.slice(middle)],
    ],
  ])('%s is not taken for it', (_name, chunks) => {
    const watch = new RootRefusalWatch();
    expect(chunks.map((c) => watch.seen(bytes(c)))).not.toContain(true);
  });
});
