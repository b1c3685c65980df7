// Contrast of two colours by the WCAG 2 definitions.

function channel(value: number): number {
  const u = value / 255;
  return u <= 0.03928 ? u / 12.92 : ((u + 0.055) / 1.055) ** 2.4;
}

/** Relative luminance of "#rrggbb" (the "#" optional); anything else is black. */
export function luminance(colour: string): number {
  const match = /^#?([0-9a-f]{6})$/i.exec(colour.trim());
  if (!match) return 0;
  const n = parseInt(match[1], 16);
  return 0.2126 * channel((n >> 16) & 0xff) + 0.7152 * channel((n >> 8) & 0xff) + 0.0722 * channel(n & 0xff);
}

export function contrastRatio(a: string, b: string): number {
  const la = luminance(a);
  const lb = luminance(b);
  return (Math.max(la, lb) + 0.05) / (Math.min(la, lb) + 0.05);
}
