// The palette ranking benchmark's work, written once for both places it
// runs: Node (run.mjs) and the program's own web view (webview.mjs), where
// the text of `paletteWorkload` is sent into the page. So that function
// closes over nothing: everything it uses comes in through its arguments.
//
// 10,000 seeded entries of every kind (Latin and Korean labels, folder
// paths) are indexed once; five queries are typed one key at a time, and
// every keystroke runs the palette's search with its per-kind limits. The
// peer, over the same entries and keystrokes in the same run, is a plain
// filter: the lower-cased label or hint holds the lower-cased query. Every
// call's hit count is checked against a first pass, so neither side can
// speed up by doing less.
//
// A clock coarser than 20 µs (a web view may reduce its timer's precision)
// cannot time one keystroke; then each sample times `repeat` runs of the
// same keystroke back to back, enough for ten steps of the clock, and is
// divided by `repeat`, on both sides alike. Each sample is taken once and
// counted once.

import { readFileSync, writeFileSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { createRequire } from 'node:module';

/** The ranking module for Node: plain TypeScript without imports, its types stripped. */
export async function loadRanking() {
  const web = join(dirname(fileURLToPath(import.meta.url)), '../../web');
  const ts = createRequire(join(web, 'package.json'))('typescript');
  const source = readFileSync(join(web, 'src/features/palette/ranking.ts'), 'utf8');
  const js = ts.transpileModule(source, {
    compilerOptions: { module: ts.ModuleKind.ESNext, target: ts.ScriptTarget.ES2022 },
  });
  const dir = mkdtempSync(join(tmpdir(), 'palette-rank-'));
  try {
    writeFileSync(join(dir, 'ranking.mjs'), js.outputText);
    return await import(pathToFileURL(join(dir, 'ranking.mjs')).href);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

/** Node's clock in milliseconds, to the nanosecond. */
export const nodeNow = () => Number(process.hrtime.bigint()) / 1e6;

export function paletteWorkload({ indexEntries, searchEntries }, now, { rounds, warmup }) {
  const COUNT = 10_000;
  const LIMITS = { command: 30, server: 10, tab: 10 };
  const QUERIES = ['split right', 'nls', 'ㅅㄹ', '로컬', 'zzqx'];

  // A small seeded generator, so that every run ranks the same entries.
  let seed = 0x2545f491;
  const rand = () => {
    seed ^= seed << 13;
    seed ^= seed >>> 17;
    seed ^= seed << 5;
    return (seed >>> 0) / 4294967296;
  };
  const pick = (list) => list[Math.floor(rand() * list.length)];
  const LATIN = ['split', 'right', 'down', 'new', 'local', 'shell', 'server', 'open', 'close', 'tab', 'theme',
    'snippet', 'deploy', 'logs', 'review', 'branch', 'agent', 'project', 'recipe', 'queue', 'settings', 'font',
    'cursor', 'copy'];
  const KOREAN = ['새', '로컬', '셸', '서버', '열기', '닫기', '탭', '테마', '설정', '글꼴', '복사', '분할', '오른쪽',
    '아래', '작업', '기록'];
  const KINDS = ['tab', 'server', 'chat', 'snippet', 'setting', 'command'];
  const words = (list, n) => Array.from({ length: n }, () => pick(list)).join(' ');
  const path = () =>
    `/home/${pick(['dev', 'me', 'ops'])}/${words(LATIN, 1)}-${Math.floor(rand() * 1000)}/${pick(LATIN)}`;

  const entries = Array.from({ length: COUNT }, (_, i) => {
    const kind = KINDS[i % KINDS.length];
    const korean = rand() < 0.35;
    const label = korean ? words(KOREAN, 1 + Math.floor(rand() * 3)) : words(LATIN, 1 + Math.floor(rand() * 4));
    const hint =
      rand() < 0.5 ? path() : rand() < 0.5 ? `Ctrl+Shift+${String.fromCharCode(65 + (i % 26))}` : undefined;
    const extra =
      kind === 'command' ? pick(['Actions', 'Projects', '작업']) : kind === 'chat' ? `claude ${path()}` : undefined;
    return { kind, id: `${kind}:${i}`, label, hint, extra, data: null };
  });

  const indexed = indexEntries(entries);
  const lowered = entries.map((e) => ({ label: e.label.toLowerCase(), hint: (e.hint ?? '').toLowerCase() }));
  const filter = (query) => {
    const q = query.trim().toLowerCase();
    if (!q) return [];
    const out = [];
    for (let i = 0; i < lowered.length; i++)
      if (lowered[i].label.includes(q) || lowered[i].hint.includes(q)) out.push(i);
    return out;
  };
  const rank = (query) => searchEntries(indexed, query, { limits: LIMITS });

  const keystrokes = QUERIES.flatMap((q) => [...q].map((_, i) => [...q].slice(0, i + 1).join('')));
  const expected = new Map(keystrokes.map((k) => [k, [rank(k).length, filter(k).length]]));

  const run = (side, k) => {
    const fn = side === 0 ? rank : filter;
    if (fn(k).length !== expected.get(k)[side]) throw new Error(`hit count changed for ${JSON.stringify(k)}`);
  };
  // Warm-up rounds first, untimed, so that the clock is judged on warm code.
  for (let round = 0; round < warmup; round++) for (const k of keystrokes) for (const side of [0, 1]) run(side, k);

  // The clock's step: the smallest change seen between two readings (a
  // coarsened clock's readings differ by rounding noise in between).
  let tick = Infinity;
  for (let i = 0, last = now(); i < 200_000 && tick > 0.001; i++) {
    const t = now();
    if (t - last > 1e-6) tick = Math.min(tick, t - last);
    last = t;
  }
  // With a coarse clock, the runs in one sample are doubled until the
  // middle sample of a pass lasts ten steps of it on either side (a middle
  // one, so that a stall of a loaded machine does not decide).
  const middleSample = (side, r) => {
    const times = keystrokes.map((k) => {
      const start = now();
      for (let i = 0; i < r; i++) run(side, k);
      return now() - start;
    });
    return times.sort((a, b) => a - b)[times.length >> 1];
  };
  let repeat = 1;
  if (tick > 0.02)
    while (repeat < 1024 && Math.min(middleSample(0, repeat), middleSample(1, repeat)) < 10 * tick) repeat *= 2;

  const measure = (side) => {
    const times = [];
    for (let round = 0; round < rounds; round++)
      for (const k of keystrokes) {
        const start = now();
        for (let r = 0; r < repeat; r++) run(side, k);
        times.push((now() - start) / repeat);
      }
    return times.sort((a, b) => a - b);
  };

  const top = rank('split right')[0];
  if (!top || top.entry.label.toLowerCase().indexOf('split right') !== 0)
    throw new Error(`"split right" should rank a label starting with it first, got ${top?.entry.label}`);

  return {
    count: COUNT,
    keystrokes: keystrokes.length,
    hits: QUERIES.map((q) => [q, ...expected.get(q)]),
    tick,
    repeat,
    ranked: measure(0),
    plain: measure(1),
  };
}

const AIM_P99_MS = 2;
const AIM_RATIO = 5;
const pct = (sorted, p) => sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];

/** Prints one run's figures; true when the aims are met. */
export function reportWorkload(result, { where, rounds, warmup }) {
  console.log(
    `${where}: entries ${result.count}, keystrokes ${result.keystrokes} × ${rounds} rounds (after ${warmup} warm-up rounds)`,
  );
  if (result.repeat > 1)
    console.log(
      `  clock step ${(result.tick * 1000).toFixed(0)} µs: each sample is ${result.repeat} runs of one keystroke, divided`,
    );
  for (const [q, ranked, filtered] of result.hits)
    console.log(`  ${JSON.stringify(q)}: ${ranked} ranked hits, ${filtered} filtered`);
  const r = { p50: pct(result.ranked, 50), p99: pct(result.ranked, 99) };
  const f = { p50: pct(result.plain, 50), p99: pct(result.plain, 99) };
  console.log(`  searchEntries  p50 ${r.p50.toFixed(3)} ms  p99 ${r.p99.toFixed(3)} ms`);
  console.log(`  plain filter   p50 ${f.p50.toFixed(3)} ms  p99 ${f.p99.toFixed(3)} ms`);
  const ratio99 = r.p99 / f.p99;
  console.log(`  ratio          p50 ${(r.p50 / f.p50).toFixed(2)}×  p99 ${ratio99.toFixed(2)}×`);
  const ok = r.p99 < AIM_P99_MS && ratio99 <= AIM_RATIO;
  console.log(ok ? '  aims met' : `  aims missed (p99 < ${AIM_P99_MS} ms, ratio ≤ ${AIM_RATIO}×)`);
  return ok;
}
