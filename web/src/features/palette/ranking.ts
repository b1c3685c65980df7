// One ranking for every find-anything box: entries of mixed kinds are scored
// by label, hint and extra text against a short query, the best few of each
// kind are kept and the kinds are ordered by their best hit. Positions and
// lengths are in UTF-16 units, as the page's strings count them.

export type FindKind = 'tab' | 'server' | 'chat' | 'snippet' | 'setting' | 'command';

export interface FindEntry {
  kind: FindKind;
  id: string;
  label: string;
  hint?: string;
  extra?: string;
  data: unknown;
}

export interface FindHit {
  entry: FindEntry;
  score: number;
  strong: boolean;
}

/** A text in the three forms the ranking compares, with a letter mask of each. */
interface NormText {
  low: string;
  tight: string;
  cho: string;
  lowMask: number;
  tightMask: number;
  choMask: number;
}

export interface IndexedEntry {
  entry: FindEntry;
  order: number;
  label: NormText;
  hint?: NormText;
  extra?: NormText;
}

export interface SearchOptions {
  perKind?: number;
  limits?: Partial<Record<FindKind, number>>;
}

const FULL = 10_000;
const HALF = 5_000;
const SHORT_QUERY = 90;
const STRONG = 4_990;
export const KIND_ORDER: readonly FindKind[] = ['tab', 'server', 'chat', 'snippet', 'setting', 'command'];
/** Space, "-", "_", ".", "/", "·", ":" and backslash begin a word after them. */
const isSeparator = (code: number) =>
  code === 32 ||
  code === 45 ||
  code === 95 ||
  code === 46 ||
  code === 47 ||
  code === 0xb7 ||
  code === 58 ||
  code === 92;
const INITIALS = 'ㄱㄲㄴㄷㄸㄹㅁㅂㅃㅅㅆㅇㅈㅉㅊㅋㅌㅍㅎ';
const SYLLABLE_FIRST = 0xac00;
const SYLLABLE_LAST = 0xd7a3;
const WHITE = /\s+/g;
const CONSONANT = /[ㄱ-ㅎ]/;

/** The text with each Hangul syllable replaced by its initial consonant. */
export function initialsOf(text: string): string {
  let out = '';
  for (let i = 0; i < text.length; i++) {
    const code = text.charCodeAt(i);
    out +=
      code >= SYLLABLE_FIRST && code <= SYLLABLE_LAST
        ? INITIALS[Math.floor((code - SYLLABLE_FIRST) / 588)]
        : text[i];
  }
  return out;
}

/**
 * One bit per code unit class: a text that lacks a bit of the query's mask
 * cannot hold the query, in order or as a substring, so it is not scanned.
 */
function maskOf(text: string): number {
  let mask = 0;
  for (let i = 0; i < text.length; i++) {
    const code = text.charCodeAt(i);
    // ASCII letters get a bit each; other code units are spread by a hash.
    mask |= 1 << (code < 128 ? code & 31 : Math.imul(code, 0x9e3779b1) >>> 27);
  }
  return mask;
}

function normalise(text: string): NormText {
  const low = text.toLowerCase();
  const tight = low.replace(WHITE, '');
  const cho = initialsOf(tight);
  return { low, tight, cho, lowMask: maskOf(low), tightMask: maskOf(tight), choMask: maskOf(cho) };
}

interface NormQuery {
  low: string;
  tight: string;
  cho?: string;
  lowMask: number;
  tightMask: number;
  choMask: number;
}

function normaliseQuery(query: string): NormQuery {
  const low = query.trim().toLowerCase();
  const tight = low.replace(WHITE, '');
  const cho = CONSONANT.test(tight) ? initialsOf(tight) : undefined;
  return {
    low,
    tight,
    cho,
    lowMask: maskOf(low),
    tightMask: maskOf(tight),
    choMask: cho === undefined ? 0 : maskOf(cho),
  };
}

/** A substring scores FULL less its position; scattered letters in order score by runs and word starts. */
export function scoreText(text: string, query: string): number | null {
  if (query.length === 0) return null;
  const at = text.indexOf(query);
  if (at >= 0) return FULL - at;
  let score = 0;
  let from = 0;
  let run = 0;
  let last = -2;
  for (let i = 0; i < query.length; i++) {
    const pos = text.indexOf(query[i], from);
    if (pos < 0) return null;
    run = i > 0 && pos === last + 1 ? run + 1 : 1;
    score += 2 * run;
    if (pos === 0 || isSeparator(text.charCodeAt(pos - 1))) score += 3;
    last = pos;
    from = pos + 1;
  }
  return score;
}

const keep = (x: number | null, substringOnly: boolean) =>
  x === null || (substringOnly && x < HALF) ? null : x;

/**
 * The best of the three forms. A short query never scores above FULL (its
 * scattered score is at most L(L+1) + 3L), so a form that would have to beat
 * FULL to win is not scanned.
 */
function scoreField(field: NormText, query: NormQuery, substringOnly: boolean): number | null {
  let best =
    (query.lowMask & ~field.lowMask) === 0 ? keep(scoreText(field.low, query.low), substringOnly) : null;
  if (
    (best === null || best < FULL - 1 || query.tight.length > SHORT_QUERY) &&
    (query.tight !== query.low || field.tight !== field.low) &&
    (query.tightMask & ~field.tightMask) === 0
  ) {
    const t = keep(scoreText(field.tight, query.tight), substringOnly);
    if (t !== null && (best === null || t - 1 > best)) best = t - 1;
  }
  if (
    query.cho !== undefined &&
    (best === null || best < FULL - 2) &&
    (query.choMask & ~field.choMask) === 0
  ) {
    const raw = scoreText(field.cho, query.cho);
    const c = keep(raw !== null && raw >= HALF ? raw : null, substringOnly);
    if (c !== null && (best === null || c - 2 > best)) best = c - 2;
  }
  return best;
}

function scoreEntry(item: IndexedEntry, query: NormQuery): number {
  let label = scoreField(item.label, query, false);
  if (label !== null && label >= HALF && item.label.tight.length > 0) {
    const len = item.label.tight.length;
    label += Math.floor((4 * Math.min(query.tight.length, len)) / len + 0.5);
  }
  let score = label ?? -1;
  if (item.hint) {
    const hint = scoreField(item.hint, query, false);
    if (hint !== null) score = Math.max(score, hint - 1);
  }
  if (item.extra) {
    const extra = scoreField(item.extra, query, true);
    if (extra !== null) score = Math.max(score, extra - 3);
  }
  return score;
}

type Normalised = Pick<IndexedEntry, 'label' | 'hint' | 'extra'>;

/**
 * Each entry's texts as last normalised: a list rebuilt around entries it
 * already had (thousands of saved projects, one tab changed) indexes only
 * the new ones.
 */
const normalisedEntries = new WeakMap<FindEntry, Normalised>();

/** The entries ready for searching; `first` is the first one's place in the whole list. */
export function indexEntries(entries: readonly FindEntry[], first = 0): IndexedEntry[] {
  // Group names and hints repeat over thousands of rows: each is worked out once.
  const texts = new Map<string, NormText>();
  const norm = (text: string) => {
    let n = texts.get(text);
    if (!n) {
      n = normalise(text);
      texts.set(text, n);
    }
    return n;
  };
  return entries.map((entry, order) => {
    let n = normalisedEntries.get(entry);
    if (!n) {
      n = {
        label: normalise(entry.label),
        hint: entry.hint === undefined ? undefined : norm(entry.hint),
        extra: entry.extra === undefined ? undefined : norm(entry.extra),
      };
      normalisedEntries.set(entry, n);
    }
    return { entry, order: first + order, ...n };
  });
}

interface Ranked {
  hit: FindHit;
  order: number;
}

const ranksBefore = (r: Ranked, score: number, order: number) =>
  r.hit.score > score || (r.hit.score === score && r.order <= order);

/**
 * Scores every entry and keeps, per kind, only the best few while scanning:
 * a hit enters its bucket after every kept hit that scores higher, or
 * equally with a lower order.
 */
export function searchEntries(
  entries: readonly IndexedEntry[],
  query: string,
  options: SearchOptions = {},
): FindHit[] {
  const q = normaliseQuery(query);
  if (q.tight.length === 0) return [];
  const perKind = options.perKind ?? 8;
  const buckets = new Map<FindKind, Ranked[]>();
  for (const item of entries) {
    const score = scoreEntry(item, q);
    if (score < 0) continue;
    const kind = item.entry.kind;
    const limit = options.limits?.[kind] ?? perKind;
    if (limit <= 0) continue;
    let bucket = buckets.get(kind);
    if (!bucket) buckets.set(kind, (bucket = []));
    if (bucket.length >= limit && ranksBefore(bucket[bucket.length - 1], score, item.order)) continue;
    let at = bucket.length;
    while (at > 0 && !ranksBefore(bucket[at - 1], score, item.order)) at--;
    bucket.splice(at, 0, { hit: { entry: item.entry, score, strong: score >= STRONG }, order: item.order });
    if (bucket.length > limit) bucket.pop();
  }
  const kinds = [...buckets.keys()].sort(
    (a, b) =>
      buckets.get(b)![0].hit.score - buckets.get(a)![0].hit.score ||
      KIND_ORDER.indexOf(a) - KIND_ORDER.indexOf(b),
  );
  return kinds.flatMap((kind) => buckets.get(kind)!.map((r) => r.hit));
}

/** Whether the query should rather go to the assistant than to these hits. */
export function shouldOfferAsk(query: string, hits: readonly FindHit[]): boolean {
  const t = query.trim();
  if (t.length < 2 || t.startsWith('?')) return false;
  if (CONSONANT.test(t) && !/[가-힣a-zA-Z]/.test(t)) return false;
  return !hits.some((h) => h.strong);
}
