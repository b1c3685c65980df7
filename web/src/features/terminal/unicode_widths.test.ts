import { Terminal } from '@xterm/xterm';
import { afterEach, describe, expect, it } from 'vitest';
import { applyGraphemeWidths } from './unicode_widths';

const terms: Terminal[] = [];
afterEach(() => {
  for (const term of terms.splice(0)) term.dispose();
});

// Writes `text` then a marker, and returns the column the marker lands in.
async function columnAfter(text: string): Promise<number> {
  const term = new Terminal({ cols: 40, rows: 4, allowProposedApi: true });
  terms.push(term);
  applyGraphemeWidths(term);
  await new Promise<void>((done) => term.write(`${text}|`, done));
  const line = term.buffer.active.getLine(0);
  for (let x = 0; x < term.cols; x += 1) if (line?.getCell(x)?.getChars() === '|') return x;
  return -1;
}

describe('pane cell widths', () => {
  it.each([
    ['heart with a variation selector', '\u2764\uFE0F', 2],
    ['check mark with a variation selector', '\u2714\uFE0F', 2],
    ['plain emoji', '\u{1F600}', 2],
    ['CJK', '漢字', 4],
    ['accented letter, combining', 'e\u0301', 1],
    ['plain ASCII', 'ab', 2],
  ])('%s takes the cells it is drawn in', async (_name, text, width) => {
    expect(await columnAfter(text)).toBe(width);
  });
});
