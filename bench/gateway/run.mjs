// The local HTTP gateway beside the console tool, in one run (by hand):
//   node bench/gateway/run.mjs <gateway_bench_host> <corvella>
// One host process serves the coordination state of 20 panes over both
// roads with the program's own code. Measured: 1,000 GET /v1/tabs from 32
// concurrent keep-alive clients (every reply closes its connection, so each
// request connects anew), and 1,000 `corvella list` runs, 32 at a time,
// from the first pane's environment. Each request is counted once and
// checked: status 200 and 20 tabs in the body; exit 0 and 20 pane rows.
// The aim: the gateway's p50 no higher and its rate no lower than the
// tool's.

import { spawn } from "node:child_process";
import { randomBytes } from "node:crypto";
import http from "node:http";
import net from "node:net";
import { createInterface } from "node:readline";

const [hostBinary, tool] = process.argv.slice(2);
if (!hostBinary || !tool) {
  console.error(
    "usage: node bench/gateway/run.mjs <gateway_bench_host> <corvella>",
  );
  process.exit(2);
}

const REQUESTS = 1000;
const CONCURRENCY = 32;
const PANES = 20;

const token = randomBytes(32).toString("hex");
const port = await new Promise((resolve) => {
  const probe = net.createServer().listen(0, "127.0.0.1", () => {
    const { port: free } = probe.address();
    probe.close(() => resolve(free));
  });
});
// This script is the first pane's shell: the tool runs are its children.
const host = spawn(hostBinary, [String(process.pid), String(port)], {
  env: { ...process.env, CORVELLA_BENCH_TOKEN: token },
  stdio: ["pipe", "pipe", "inherit"],
});
const ready = await new Promise((resolve, reject) => {
  createInterface({ input: host.stdout }).once("line", resolve);
  host.once("exit", (code) =>
    reject(new Error(`the host ended (${code}) before it listened`)),
  );
});
const { socket } = JSON.parse(ready);

const agent = new http.Agent({ keepAlive: true, maxSockets: CONCURRENCY });

function tabs() {
  return new Promise((resolve) => {
    const start = performance.now();
    const req = http.get(
      {
        host: "127.0.0.1",
        port,
        path: "/v1/tabs",
        agent,
        headers: { Authorization: `Bearer ${token}` },
      },
      (res) => {
        const chunks = [];
        res.on("data", (c) => chunks.push(c));
        res.on("end", () => {
          const ms = performance.now() - start;
          let ok = res.statusCode === 200;
          try {
            ok &&=
              JSON.parse(Buffer.concat(chunks).toString()).length === PANES;
          } catch {
            ok = false;
          }
          resolve({ ms, ok });
        });
      },
    );
    req.on("error", () =>
      resolve({ ms: performance.now() - start, ok: false }),
    );
  });
}

const toolEnv = {
  PATH: process.env.PATH ?? "/usr/bin:/bin",
  CORVELLA_SESSION: "pane-0-0123456789abcdef",
  CORVELLA_SOCKET: socket,
};
function list() {
  return new Promise((resolve) => {
    const start = performance.now();
    const child = spawn(tool, ["list"], {
      env: toolEnv,
      stdio: ["ignore", "pipe", "ignore"],
    });
    let out = "";
    child.stdout.on("data", (d) => (out += d));
    child.on("close", (code) => {
      const ms = performance.now() - start;
      // One row per pane, each starting with the pane's name.
      const listed = new Set(
        out
          .split("\n")
          .filter((l) => /^pane \d+ /.test(l))
          .map((l) => l.split(/\s+/)[1]),
      ).size;
      resolve({ ms, ok: code === 0 && listed === PANES });
    });
  });
}

/** `n` runs of `one`, `CONCURRENCY` at a time: the times, failures and wall time. */
async function measure(one, n) {
  const times = [];
  let failed = 0;
  let next = 0;
  const start = performance.now();
  const worker = async () => {
    while (next < n) {
      next += 1;
      const r = await one();
      times.push(r.ms);
      if (!r.ok) failed += 1;
    }
  };
  await Promise.all(Array.from({ length: CONCURRENCY }, worker));
  const wall = (performance.now() - start) / 1000;
  times.sort((a, b) => a - b);
  const at = (q) =>
    times[Math.min(times.length - 1, Math.floor(q * times.length))];
  return {
    count: times.length,
    failed,
    p50: at(0.5),
    p99: at(0.99),
    rate: times.length / wall,
  };
}

// Warm both roads (page cache, first connections).
await measure(tabs, 64);
await measure(list, 64);
const gw = await measure(tabs, REQUESTS);
const cli = await measure(list, REQUESTS);
host.stdin.end();
await new Promise((r) => host.once("exit", r));

const row = (name, m) =>
  `  ${name.padEnd(22)} p50 ${m.p50.toFixed(3).padStart(8)} ms   p99 ${m.p99.toFixed(3).padStart(8)} ms   ` +
  `${m.rate.toFixed(0).padStart(6)} req/s   (${m.count} counted${m.failed ? `, ${m.failed} FAILED` : ""})`;
console.log(
  `gateway: ${PANES} panes, ${REQUESTS} requests each, ${CONCURRENCY} at a time`,
);
console.log(row("GET /v1/tabs", gw));
console.log(row("corvella list", cli));
console.log(
  `  ratio gateway/tool     p50 ${(gw.p50 / cli.p50).toFixed(2)}   rate ${(gw.rate / cli.rate).toFixed(2)}` +
    "   (aim: p50 1.00 or below, rate 1.00 or above)",
);
process.exit(gw.failed || cli.failed ? 1 : 0);
