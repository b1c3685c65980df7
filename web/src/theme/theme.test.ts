import { beforeEach, describe, expect, test } from 'vitest';
import { applyTheme, derivedTokens, loadThemeId } from './apply_theme';
import { contrastRatio } from './contrast';
import { osThemeFor } from './follow_os';
import { getTheme, THEMES } from './themes';
import { normalizeUiScale, terminalPxFor } from './ui_scale';

describe('derived tokens', () => {
  test.each([
    [
      'midnight',
      { '--on-accent': '#0a0d13', '--on-danger': '#090b11', '--warn': '#e0af68', '--pin': '#f0b44c' },
    ],
    ['arctic', { '--on-danger': '#ffffff' }],
    ['paper', { '--on-accent': '#ffffff', '--warn': '#8a5a00', '--pin': '#a86a12' }],
    ['parchment', { '--on-accent': '#fffaf2', '--warn': '#875800' }],
  ])('%s', (id, expected) => {
    expect(derivedTokens(getTheme(id))).toMatchObject(expected);
  });

  test('a colour that is not six hex digits counts as black', () => {
    expect(contrastRatio('#fff', '#000000')).toBe(1);
    expect(contrastRatio(' FFFFFF ', '#000000')).toBeCloseTo(21, 5);
  });
});

describe('the theme list', () => {
  test('18 themes, 4 of them light, each with the 13 page tokens and 21 terminal colours', () => {
    expect(THEMES).toHaveLength(18);
    expect(THEMES.filter((t) => !t.dark).map((t) => t.id)).toEqual([
      'paper',
      'parchment',
      'daylight',
      'sage',
    ]);
    for (const theme of THEMES) {
      expect(Object.keys(theme.ui).length).toBeGreaterThanOrEqual(13);
      expect(Object.keys(theme.xterm)).toHaveLength(21);
      expect(theme.xterm.cursorAccent).toBe(theme.xterm.background);
      // Whether a theme is light is told in the window's language beside
      // the name, so the name itself carries no English word for it.
      expect(theme.name).not.toMatch(/\((light|dark)\)/i);
    }
  });

  test('an unknown id shows midnight', () => {
    expect(getTheme('tokyo-night').id).toBe('midnight');
  });
});

describe('applyTheme', () => {
  beforeEach(() => localStorage.clear());

  test('paper sets its attributes and remembers its background', () => {
    applyTheme(getTheme('paper'));
    const root = document.documentElement;
    expect(root.dataset.dark).toBe('false');
    expect(root.dataset.theme).toBe('paper');
    expect(root.style.getPropertyValue('--on-accent')).toBe('#ffffff');
    expect(root.style.getPropertyValue('--warn')).toBe('#8a5a00');
    expect(localStorage.getItem('corvella.bg')).toBe('#f4f1ea');
  });

  test.each([
    [null, 'midnight'],
    ['tokyo-night', 'midnight'],
    ['nord', 'nord'],
  ])('stored theme %s starts as %s', (stored, expected) => {
    if (stored) localStorage.setItem('corvella.theme', stored);
    expect(loadThemeId()).toBe(expected);
  });
});

describe('following the system', () => {
  test.each([
    [{ themeDark: 'nord' }, true, 'nord'],
    [{ themeDark: 'nord' }, false, 'paper'],
    [{ themeDark: 'paper' }, true, 'paper'],
    [{ themeDark: 'no-such' }, true, 'midnight'],
    [null, false, 'paper'],
  ])('%j with dark=%s shows %s', (settings, dark, expected) => {
    expect(osThemeFor(settings, dark)).toBe(expected);
  });
});

describe('interface scale', () => {
  test.each([
    [112, 110],
    [200, 130],
    [80, 90],
    [104.5, 105],
    [undefined, 100],
    [NaN, 100],
  ])('%s is applied as %s %%', (value, expected) => {
    expect(normalizeUiScale(value)).toBe(expected);
  });

  test('a 14 px terminal font at 110 % is set as 12.73 px', () => {
    expect(terminalPxFor(14, 112)).toBe(12.73);
  });
});
