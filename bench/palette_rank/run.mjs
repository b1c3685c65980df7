// How fast the palette ranks while the user types, in Node (run by hand):
//   node bench/palette_rank/run.mjs [rounds]
// The work and its peer, a plain substring filter measured in the same run,
// are in workload.mjs; webview.mjs runs the same work inside the program's
// own web view. The aims: a p99 under 2 ms, and at most 5 times the
// filter's p99.

import { loadRanking, nodeNow, paletteWorkload, reportWorkload } from './workload.mjs';

const opts = { rounds: Number(process.argv[2] ?? 300), warmup: 30 };
const result = paletteWorkload(await loadRanking(), nodeNow, opts);
process.exitCode = reportWorkload(result, { ...opts, where: `Node ${process.version}` }) ? 0 : 1;
