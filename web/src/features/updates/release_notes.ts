// The release list as the release-notes dialog reads it, and what it shows
// page by page: the first three, then ten more per click.

export interface ReleaseEntry {
  version: string;
  changelog: string;
}

export const FIRST_SHOWN = 3;
export const MORE_PER_CLICK = 10;

/**
 * The releases of the list's text, in the order received. A missing or
 * non-array `releases` is an empty list; entries without a text version are
 * left out; a missing changelog is empty. Text that is not JSON throws.
 */
export function parseReleaseList(text: string): ReleaseEntry[] {
  const parsed: unknown = JSON.parse(text);
  const releases =
    parsed && typeof parsed === 'object' ? (parsed as { releases?: unknown }).releases : undefined;
  if (!Array.isArray(releases)) return [];
  const out: ReleaseEntry[] = [];
  for (const r of releases) {
    if (!r || typeof r !== 'object') continue;
    const { version, changelog } = r as { version?: unknown; changelog?: unknown };
    if (typeof version !== 'string') continue;
    out.push({ version, changelog: typeof changelog === 'string' ? changelog : '' });
  }
  return out;
}

/** How many are shown after `clicks` clicks on "Show older". */
export function shownCount(total: number, clicks: number): number {
  return Math.min(total, FIRST_SHOWN + clicks * MORE_PER_CLICK);
}

/** The number the "Show older" button counts; 0 hides it. */
export function hiddenCount(total: number, clicks: number): number {
  return total - shownCount(total, clicks);
}

export const LAST_VERSION_KEY = 'corvella.lastVersion';

/**
 * After a start: the version to announce as just installed, or null. The
 * first start after installing (nothing stored) announces nothing.
 */
export function justUpdatedVersion(stored: string | null, current: string): string | null {
  return stored && stored !== current ? current : null;
}
