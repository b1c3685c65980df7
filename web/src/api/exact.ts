/**
 * A name or path the page was given from outside, as it goes back to the
 * backend. The backend writes a name that is not UTF-8 as text with U+FFFD
 * (what the page shows) and its exact bytes in base64 beside it (`nameBytes`,
 * `pathBytes`, ...); a command that acts on the name takes both back, so it
 * acts on the file that is there, not on one named by the shown text. A plain
 * string is a name the person typed, which is its own bytes.
 */
export type ExactText = { text: string; bytes?: string | null };
export type Exact = string | ExactText;

/** The exact form of `record[key]`, with its bytes when the backend gave them. */
export function exactOf(record: object, key: string): Exact {
  const r = record as Record<string, unknown>;
  const text = typeof r[key] === 'string' ? (r[key] as string) : '';
  const bytes = r[`${key}Bytes`];
  return typeof bytes === 'string' && bytes !== '' ? { text, bytes } : text;
}

export function textOf(x: Exact): string;
export function textOf(x: Exact | null): string | null;
export function textOf(x: Exact | null): string | null {
  if (x == null) return null;
  return typeof x === 'string' ? x : x.text;
}

/** The base64 of the exact bytes, or null when the text is the name itself. */
export function bytesOf(x: Exact | null): string | null {
  return x != null && typeof x !== 'string' && x.bytes ? x.bytes : null;
}

export function textsOf(xs: readonly Exact[]): string[];
export function textsOf(xs: readonly Exact[] | null): string[] | null;
export function textsOf(xs: readonly Exact[] | null): string[] | null {
  return xs == null ? null : xs.map((x) => textOf(x));
}

/** One entry a name ("" where the text is the name itself); null when no name needs one. */
export function bytesListOf(xs: readonly Exact[] | null): string[] | null {
  if (xs == null || !xs.some((x) => bytesOf(x) !== null)) return null;
  return xs.map((x) => bytesOf(x) ?? '');
}

function decode(b64: string): Uint8Array {
  const bin = atob(b64);
  const out = new Uint8Array(bin.length);
  for (let i = 0; i < bin.length; i++) out[i] = bin.charCodeAt(i);
  return out;
}

function encode(bytes: Uint8Array): string {
  let bin = '';
  for (const b of bytes) bin += String.fromCharCode(b);
  return btoa(bin);
}

function isUtf8(bytes: Uint8Array): boolean {
  try {
    new TextDecoder('utf-8', { fatal: true }).decode(bytes);
    return true;
  } catch {
    return false;
  }
}

function bytesOfExact(x: Exact): Uint8Array {
  const b = bytesOf(x);
  return b !== null ? decode(b) : new TextEncoder().encode(textOf(x));
}

/**
 * `parts` joined as both text and bytes: the shown path and the real one.
 * A folder and a name that are both the person's text stay a plain string.
 */
export function joinExact(...parts: Exact[]): Exact {
  const text = parts.map((p) => textOf(p)).join('');
  if (parts.every((p) => bytesOf(p) === null)) return text;
  const pieces = parts.map(bytesOfExact);
  const all = new Uint8Array(pieces.reduce((n, p) => n + p.length, 0));
  let at = 0;
  for (const p of pieces) {
    all.set(p, at);
    at += p.length;
  }
  return { text, bytes: encode(all) };
}

/**
 * The folder holding `x`: its text as `parentText` cuts it, its bytes cut at
 * their last "/" past any at the end, as both folder cutters do for a path
 * that starts at "/" (every path a listing names). "/" is one byte that no
 * replaced sequence holds, so text and bytes keep the same parts.
 */
export function parentExact(x: Exact, parentText: (text: string) => string): Exact {
  const text = parentText(textOf(x));
  const b = bytesOf(x);
  if (b === null) return text;
  const bytes = decode(b);
  let end = bytes.length;
  while (end > 0 && bytes[end - 1] === 0x2f) end--;
  const cut = bytes.subarray(0, end).lastIndexOf(0x2f);
  if (cut <= 0) return text;
  const parent = bytes.slice(0, cut);
  return isUtf8(parent) ? text : { text, bytes: encode(parent) };
}

/**
 * A parameter as a command takes it: `key` the text, and `key` + "Bytes"
 * the exact bytes, there only when the name has them (as the backend writes
 * a name only with the bytes it needs).
 */
export function exactArg(key: string, x: Exact | null): Record<string, unknown> {
  // Anything else goes as it came, for the backend's check to name.
  if (x !== null && typeof x === 'object' && typeof x.text === 'string') {
    const bytes = bytesOf(x);
    return bytes === null ? { [key]: x.text } : { [key]: x.text, [`${key}Bytes`]: bytes };
  }
  return { [key]: x };
}

export function exactListArg(key: string, xs: readonly Exact[] | null): Record<string, unknown> {
  if (!Array.isArray(xs)) return { [key]: xs };
  const bytes = bytesListOf(xs);
  return bytes === null ? { [key]: textsOf(xs) } : { [key]: textsOf(xs), [`${key}Bytes`]: bytes };
}
