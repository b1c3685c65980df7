import { setWebviewZoom } from '../ipc/webview';

export const UI_SCALE_MIN = 90;
export const UI_SCALE_MAX = 130;
export const UI_SCALE_STEP = 5;

/** The interface scale in percent: a multiple of 5 within 90..130, 100 for no number. */
export function normalizeUiScale(value: unknown): number {
  if (typeof value !== 'number' || !Number.isFinite(value)) return 100;
  const stepped = Math.floor(value / UI_SCALE_STEP + 0.5) * UI_SCALE_STEP;
  return Math.min(UI_SCALE_MAX, Math.max(UI_SCALE_MIN, stepped));
}

/**
 * A terminal size in pixels divided by the interface zoom, so that terminal
 * text keeps its configured size while the rest of the page scales.
 */
export function terminalPxFor(px: number, uiScale: unknown): number {
  return Math.round((px / (normalizeUiScale(uiScale) / 100)) * 100) / 100;
}

let appliedScale: number | null = null;

/**
 * Sets the web view's zoom when the normalised scale differs from the last
 * one applied; a failed call is not remembered, so the next change tries
 * again.
 */
export async function applyUiScale(value: unknown): Promise<void> {
  const scale = normalizeUiScale(value);
  if (scale === appliedScale) return;
  try {
    await setWebviewZoom(scale / 100);
    appliedScale = scale;
  } catch {
    // The interface keeps its previous zoom.
  }
}

export function resetAppliedUiScaleForTests(): void {
  appliedScale = null;
}
