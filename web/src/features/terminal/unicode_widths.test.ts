/// <reference types="node" />
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { Terminal } from '@xterm/xterm';
import { afterEach, describe, expect, it } from 'vitest';
import { LIBC_VERSION } from './cell_widths_table';
import { applyCellWidths, cellWidth, charProperties } from './unicode_widths';

// The C library's own widths, read by the helper the table is generated
// with: its version and runs of [first, last, width].
function libcWidths(): { version: string; runs: number[][] } | null {
  const dir = mkdtempSync(join(tmpdir(), 'wcwidth-'));
  try {
    const exe = join(dir, 'wcwidth_dump');
    execFileSync('cc', ['-O2', '-o', exe, resolve(__dirname, '../../../../tools/wcwidth_dump.c')]);
    const [version, ...lines] = execFileSync(exe, { encoding: 'utf8' }).trim().split('\n');
    return {
      version,
      runs: lines.map((l) => l.split(' ').map((v, i) => (i < 2 ? parseInt(v, 16) : Number(v)))),
    };
  } catch {
    return null;
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

const libc = libcWidths();
/** The C library's wcwidth of one code point. */
function wcwidth(cp: number): number {
  const run = libc?.runs.find(([first, last]) => cp >= first && cp <= last);
  return run ? run[2] : -1;
}

const terms: Terminal[] = [];
afterEach(() => {
  for (const term of terms.splice(0)) term.dispose();
});

describe.skipIf(!libc || libc.version !== LIBC_VERSION)(`cell widths against ${LIBC_VERSION}`, () => {
  it('every code point takes the cells the C library gives it (unprintable: one)', () => {
    const wrong: string[] = [];
    for (const [first, last, width] of libc!.runs)
      for (let cp = first; cp <= last; cp++) {
        if (cp < 0x20 || (cp >= 0x7f && cp <= 0x9f)) continue;
        const want = width < 0 ? 1 : width;
        if (cellWidth(cp) !== want && wrong.length < 20)
          wrong.push(`U+${cp.toString(16)}: ${cellWidth(cp)} not ${want}`);
      }
    expect(wrong).toEqual([]);
  });

  // Writes `text` and answers the cursor's column after it.
  async function cursorAfter(text: string): Promise<number> {
    const term = new Terminal({ cols: 80, rows: 4, allowProposedApi: true });
    terms.push(term);
    applyCellWidths(term);
    await new Promise<void>((done) => term.write(text, done));
    return term.buffer.active.cursorX;
  }

  it.each([
    ['typed into vim', 'a❤️b✔️c end'],
    ['echoed in bash', 'echo ❤️ab'],
    ['VS16 emoji', '☺️⚠️✈️❤️'],
    ['text-style emoji with VS15', '❤︎☎︎'],
    ['skin tone', '👍🏽👋🏿'],
    ['ZWJ family and profession', '👨‍👩‍👧 👩‍💻 🏳️‍🌈'],
    ['flags', '🇯🇵🇺🇸🇪🇺'],
    ['keycap', '1️⃣#️⃣'],
    ['CJK', '漢字かなカナ，。'],
    ['Hangul syllables and conjoining jamo', '한글 한'],
    ['Devanagari', 'कि नमस्ते'],
    ['combining marks', 'e\u0301 a\u0308\u0323 ç'],
    ['zero-width joiners and spaces', 'a\u200bb\u200dc\u2060d'],
    ['fullwidth and halfwidth', 'ＡＢ１ ｱｲｳ'],
    ['newer emoji', '🫠🫨🪿'],
  ])('%s: the cursor stops where the sum of wcwidth puts it', async (_name, text) => {
    // What readline counts: an unprintable code point (one the library does not know) as one.
    const sum = [...text].reduce(
      (n, ch) => n + (wcwidth(ch.codePointAt(0)!) < 0 ? 1 : wcwidth(ch.codePointAt(0)!)),
      0,
    );
    expect(await cursorAfter(text)).toBe(sum);
  });
});

describe('the cells the widget is told', () => {
  // Every state a preceding code point can leave: each width, joined or not.
  const PRECEDING = [0, ...[0, 1, 2].flatMap((w) => [(w << 1) | 0, (w << 1) | 1])];
  const cells = (p: number) => ({ width: (p >> 1) & 3, join: (p & 1) === 1 });

  it('a code point takes its own cells unless it is zero-width after a cell, which it joins', () => {
    const wrong: string[] = [];
    for (let cp = 0x20; cp <= 0x10ffff; cp++) {
      if (cp >= 0xd800 && cp <= 0xdfff) continue;
      const own = cellWidth(cp);
      for (const before of PRECEDING) {
        const got = cells(charProperties(cp, before));
        const joins = own === 0 && before !== 0 && cells(before).width > 0;
        const want = { width: joins ? Math.max(own, cells(before).width) : own, join: joins };
        if ((got.width !== want.width || got.join !== want.join) && wrong.length < 10)
          wrong.push(`U+${cp.toString(16)} after ${before}: ${JSON.stringify(got)} not ${JSON.stringify(want)}`);
      }
    }
    expect(wrong).toEqual([]);
  });
});

describe('a zero-width code point at column 0', () => {
  // Every code point the table gives no cell, and a few ways to reach column 0.
  const ZERO: number[] = [];
  for (let cp = 0xa0; cp <= 0x10ffff; cp++)
    if (cellWidth(cp) === 0 && (cp < 0xd800 || cp > 0xdfff)) ZERO.push(cp);
  // Ways to reach column 0 on a line: a fresh line, a carriage return, a cursor move.
  const TO_START = ['', '\r', 'ab\r', '\u001b[5G\u001b[1G'];

  it('takes no cell, however the cursor came there', async () => {
    const term = new Terminal({ cols: 80, rows: 4, scrollback: ZERO.length + 10, allowProposedApi: true });
    terms.push(term);
    applyCellWidths(term);
    const wrong: string[] = [];
    for (const start of TO_START) {
      // Each mark on a fresh line of its own, all in one write: the "x" after it must stand at column 0.
      term.reset();
      const text = ZERO.map((cp) => `\r\n${start}${String.fromCodePoint(cp)}x`).join('');
      await new Promise<void>((done) => term.write(text, done));
      const b = term.buffer.active;
      ZERO.forEach((cp, i) => {
        const cell = b
          .getLine(b.length - ZERO.length + i)
          ?.getCell(0)
          ?.getChars();
        if (cell !== 'x')
          wrong.push(`${JSON.stringify(start)} U+${cp.toString(16)}: ${JSON.stringify(cell)}`);
      });
    }
    expect(wrong.slice(0, 10)).toEqual([]);
    expect(ZERO.length).toBeGreaterThan(0);
  });

  it('still joins the cell before it anywhere else', async () => {
    const term = new Terminal({ cols: 80, rows: 4, allowProposedApi: true });
    terms.push(term);
    applyCellWidths(term);
    await new Promise<void>((done) => term.write('\r\u3099x e\u0301', done));
    expect(term.buffer.active.cursorX).toBe(3);
  });
});
