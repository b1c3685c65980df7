// Names of copies: the first of "name (2)", "name (3)", … that no entry has.

/** The first free " (n)" name for a copy of `name`, n counting from 2. */
export function freeCopyName(name: string, taken: Iterable<string>): string {
  const names = new Set(taken);
  for (let n = 2; ; n++) {
    const candidate = `${name} (${n})`;
    if (!names.has(candidate)) return candidate;
  }
}
