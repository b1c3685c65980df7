// @vitest-environment node
// A pane's buffer may hold hundreds of thousands of lines: read whole in one
// task it holds every pane and the page. The buffer reader reads it a slice
// a task; any other source reading a buffer's rows reads a fixed few, named
// here with why. These lists may only shrink.
import { readdirSync, readFileSync } from 'node:fs';
import { join, relative } from 'node:path';
import { describe, expect, test } from 'vitest';

const ROOT = join(__dirname, '..', '..', '..', '..');

function files(dir: string): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) return entry.name === 'generated' ? [] : files(path);
    return /\.tsx?$/.test(entry.name) && !/\.test\.tsx?$/.test(entry.name) ? [path] : [];
  });
}

const web = files(join(ROOT, 'web', 'src'));
const read = (path: string) => readFileSync(path, 'utf8');
const where = (paths: string[]) => paths.map((p) => relative(ROOT, p)).sort();
const READER = 'web/src/features/terminal/buffer_reader.ts';

describe("a pane buffer's text is read past its screen by the reader alone", () => {
  test('every source reading a buffer row reads the reader or a bounded few rows', () => {
    const BOUNDED: Record<string, string> = {
      [READER]: 'the reader: a slice of rows a task',
      'web/src/features/terminal/copy_mode.ts': "the cursor's row, one a key",
      'web/src/features/terminal/screen_lines.ts': 'the screen, or a tail of lines its caller names',
      'web/src/features/terminal/terminal_session.ts': "the cursor's row, for the typing at startup",
    };
    const ROWS = /\.getLine\(|\.translateToString\(/;
    expect(where(web.filter((p) => ROWS.test(read(p))))).toEqual(Object.keys(BOUNDED).sort());
  });

  test("no source but the reader walks a buffer's rows to its length", () => {
    // A loop bounded by the buffer's length, in a source that reads its rows.
    const TO_LENGTH =
      /(?:for\s*\([^;]*;|while\s*\()[^;{]*<=?\s*[\w.]*\b(?:buffer|active|normal|alternate|b)\.length\b/;
    const ROWS = /\.getLine\(|\.translateToString\(/;
    expect(where(web.filter((p) => ROWS.test(read(p)) && TO_LENGTH.test(read(p))))).toEqual([READER]);
  });

  test("a buffer's whole text is had through the reader's sources alone", () => {
    // The serializer writes a tail it is given; without one it reads every row in one task.
    const WHOLE_SERIALIZE = /\.serialize\((?!\{\s*scrollback:)/;
    expect(where(web.filter((p) => WHOLE_SERIALIZE.test(read(p))))).toEqual([]);
    // A text getter answering at once reads the buffer whole in the task that asks.
    expect(where(web.filter((p) => /registerTextGetter|\bpaneText\(\)/.test(read(p))))).toEqual([]);
    expect(where(web.filter((p) => /\breadLines\(|\bnew BufferLines\(/.test(read(p))))).toEqual([
      'web/src/features/terminal/buffer_find.ts',
      READER,
      'web/src/features/terminal/terminal_session.ts',
    ]);
  });
});
