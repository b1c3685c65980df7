// How the assistant's tool arguments name tabs and saved things: by id, by
// a name given loosely (case and spacing do not matter), or "current". A
// name that fits nothing or more than one thing is refused with the
// candidates, so the agent can ask the person instead of guessing.

/** Lower case with all white space removed. */
export function normalise(text: string): string {
  return text.toLowerCase().replace(/\s+/g, '');
}

const CURRENT = new Set(['current', 'this', 'active', '현재', '현재탭', '이탭', '当前', '現在']);
const LISTED = 12;

function stripAt(text: string): string {
  return text.startsWith('@') ? text.slice(1) : text;
}

// The one loose match: exact normalised names first, then names that
// contain the value; the error names the candidates it had.
function looseMatch<T>(
  items: readonly T[],
  nameOf: (item: T) => string,
  value: string,
): { one: T } | { several: T[] } | { none: true } {
  const want = normalise(value);
  const equal = items.filter((i) => normalise(nameOf(i)) === want);
  if (equal.length === 1) return { one: equal[0] };
  const candidates = equal.length > 1 ? equal : items.filter((i) => normalise(nameOf(i)).includes(want));
  if (candidates.length === 1) return { one: candidates[0] };
  return candidates.length > 1 ? { several: candidates } : { none: true };
}

function listed<T>(items: readonly T[], idOf: (i: T) => string, nameOf: (i: T) => string): string {
  return items
    .slice(0, LISTED)
    .map((i) => `${idOf(i)} "${nameOf(i)}"`)
    .join(', ');
}

export interface TabLike {
  id: string;
  title: string;
}

/** The tab an argument names; throws the refusal the agent sees. */
export function resolveTab<T extends TabLike>(tabs: readonly T[], activeId: string | null, raw: unknown): T {
  const text = typeof raw === 'number' ? String(raw) : typeof raw === 'string' ? raw.trim() : '';
  const value = stripAt(text);
  if (value === '' || CURRENT.has(normalise(value))) {
    const active = tabs.find((t) => t.id === activeId);
    if (!active) throw new Error('there is no current tab');
    return active;
  }
  const byId = tabs.find((t) => t.id === value || t.id === `tab-${value.replace(/^#/, '')}`);
  if (byId) return byId;
  const found = looseMatch(tabs, (t) => t.title, value);
  if ('one' in found) return found.one;
  const [error, candidates] =
    'several' in found
      ? [`'${value}' could mean more than one tab`, found.several]
      : [`no tab called '${value}'`, tabs];
  if (candidates.length === 0) throw new Error(`${error} (no tabs are open)`);
  throw new Error(
    `${error}. Tabs: ${listed(
      candidates,
      (t) => t.id,
      (t) => t.title,
    )}. Ask the person which one (ask_user) if unsure.`,
  );
}

export interface NamedLike {
  id: string;
  name: string;
}

/** The saved thing of `kind` ("server", "snippet", …) an argument names; throws the refusal the agent sees. */
export function resolveNamed<T extends NamedLike>(kind: string, items: readonly T[], raw: unknown): T {
  const value = stripAt(typeof raw === 'string' ? raw.trim() : '');
  if (value === '') throw new Error(`no ${kind} named`);
  const byId = items.find((i) => i.id === value);
  if (byId) return byId;
  const found = looseMatch(items, (i) => i.name, value);
  if ('one' in found) return found.one;
  const [error, candidates] =
    'several' in found
      ? [`'${value}' could mean more than one ${kind}`, found.several]
      : [`no ${kind} called '${value}'`, items];
  if (candidates.length === 0) throw new Error(error);
  throw new Error(
    `${error}. Known: ${listed(
      candidates,
      (i) => i.id,
      (i) => i.name,
    )}.`,
  );
}
