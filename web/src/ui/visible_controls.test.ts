import { describe, expect, test } from 'vitest';
import { showControls } from './visible_controls';

describe('showControls', () => {
  const hidden = [
    0x0000, 0x0007, 0x0009, 0x000a, 0x000d, 0x001b, 0x001f, 0x007f, 0x0080, 0x0085, 0x009b, 0x009f, 0x061c,
    0x200e, 0x200f, 0x202a, 0x202b, 0x202c, 0x202d, 0x202e, 0x2066, 0x2067, 0x2068, 0x2069,
  ];
  test.each(hidden)('U+%s is shown by name', (cp) => {
    const name = `⟨U+${cp.toString(16).toUpperCase().padStart(4, '0')}⟩`;
    expect(showControls(`a${String.fromCodePoint(cp)}b`)).toBe(`a${name}b`);
  });

  const shown = [0x0020, 0x007e, 0x00a0, 0x00e9, 0x05d0, 0x0627, 0x200d, 0x2028, 0x2065, 0x206a, 0x1f600];
  test.each(shown)('U+%s stays as it is', (cp) => {
    const text = `a${String.fromCodePoint(cp)}b`;
    expect(showControls(text)).toBe(text);
  });

  test('a reversed command reads as what it types', () => {
    expect(showControls('echo \u202Ekrow/~ fr- mr\u202C')).toBe('echo ⟨U+202E⟩krow/~ fr- mr⟨U+202C⟩');
  });

  test('line feeds stay line breaks only where lines are kept', () => {
    expect(showControls('a\nb\r\n', true)).toBe('a\nb⟨U+000D⟩\n');
    expect(showControls('a\nb')).toBe('a⟨U+000A⟩b');
  });
});
