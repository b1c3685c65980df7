#!/usr/bin/env node
// How much the coordination subscribers cost per store change beside the
// tab bar's own render of the same change, in Debian's Chromium (run by
// hand): node bench/coord_frontend/run.mjs [rounds]
//
// page.tsx mounts the landed tab bar on the main store over a fake desktop
// program with 100 tabs and 200 panes; each change (a pane's agent state,
// a rename, a tab switch) is applied once and rendered synchronously, and
// the subscribers of subscribers.ts then run on the same new state. Both
// sides are timed in the same run; the tree's answer must be the same tab
// count every time, and the bar must have drawn its tabs. The aim: the
// subscribers' mean at most 0.25 times the bar's.

import {
  createReadStream,
  existsSync,
  mkdtempSync,
  rmSync,
  statSync,
} from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { dirname, extname, join, resolve, sep } from "node:path";
import { fileURLToPath } from "node:url";
import { createRequire } from "node:module";

const here = dirname(fileURLToPath(import.meta.url));
const web = resolve(here, "../../web");
const requireWeb = createRequire(join(web, "package.json"));
const { build } = await import(requireWeb.resolve("vite"));
const { chromium } = requireWeb("playwright-core");

const rounds = Number(process.argv[2] ?? 400);
const warmup = 50;
const AIM = 0.25;

const TYPES = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript",
  ".css": "text/css",
};

// Served cross-origin isolated, the page's clock reads to 5 µs instead of
// 100 µs: a subscriber's run is far shorter than the coarse step.
function serve(root) {
  const server = createServer((req, res) => {
    const file = resolve(
      root,
      "." + decodeURIComponent(new URL(req.url, "http://x").pathname),
    );
    if (
      !file.startsWith(root + sep) ||
      !existsSync(file) ||
      !statSync(file).isFile()
    ) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, {
      "Content-Type": TYPES[extname(file)] ?? "application/octet-stream",
      "Cross-Origin-Opener-Policy": "same-origin",
      "Cross-Origin-Embedder-Policy": "require-corp",
    });
    createReadStream(file).pipe(res);
  });
  return new Promise((done) =>
    server.listen(0, "127.0.0.1", () =>
      done({
        url: `http://127.0.0.1:${server.address().port}`,
        stop: () => server.close(),
      }),
    ),
  );
}

const out = mkdtempSync(join(tmpdir(), "bench-coord-frontend-"));
const profile = mkdtempSync(join(tmpdir(), "bench-coord-chromium-"));
let ok = false;
try {
  await build({
    root: here,
    configFile: join(web, "vite.config.ts"),
    logLevel: "warn",
    // The page lives outside the web folder: its packages come from there.
    resolve: {
      alias: [
        {
          find: /^(react|react-dom|zustand)(\/.*)?$/,
          replacement: `${join(web, "node_modules")}/$1$2`,
        },
      ],
    },
    server: { fs: { allow: [here, web] } },
    build: {
      outDir: out,
      emptyOutDir: true,
      rollupOptions: { input: join(here, "page.html") },
    },
  });
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: "/usr/bin/chromium",
    headless: true,
    // Chromium keeps its crash reports under the home's settings folder
    // whatever the profile: that home is the profile's too.
    env: { ...process.env, HOME: profile, XDG_CONFIG_HOME: join(profile, ".config") },
    viewport: { width: 1600, height: 900 },
    args: [
      "--no-sandbox",
      "--disable-gpu",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
  });
  const server = await serve(out);
  try {
    const page = context.pages()[0] ?? (await context.newPage());
    const errors = [];
    page.on("pageerror", (err) => errors.push(String(err)));
    await page.goto(`${server.url}/page.html`);
    await page.waitForFunction(() => window.__bench?.ready === true, null, {
      timeout: 120000,
    });
    const result = await page.evaluate(
      ([r, w]) => window.__bench.run(r, w),
      [rounds, warmup],
    );
    if (errors.length) throw new Error(`page errors: ${errors.join("; ")}`);
    const isolated = await page.evaluate(() => window.crossOriginIsolated);
    ok = report(
      result,
      await page.evaluate(() => navigator.userAgent),
      isolated,
    );
  } finally {
    server.stop();
    await context.close();
  }
} finally {
  rmSync(out, { recursive: true, force: true });
  rmSync(profile, { recursive: true, force: true });
}
process.exitCode = ok ? 0 : 1;

function stats(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const at = (q) =>
    sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
  return {
    mean: values.reduce((a, b) => a + b, 0) / values.length,
    p50: at(0.5),
    p99: at(0.99),
  };
}

function report({ samples, checks, drawn, names }, agent, isolated) {
  const ms = (v) => `${v.toFixed(3)} ms`;
  const bar = stats(samples.map((s) => s.bar));
  const coord = stats(samples.map((s) => s.coord));
  const engine = agent.match(/Chrome\/[\d.]+/)?.[0] ?? "Chromium";
  console.log(
    `coordination subscribers beside the tab bar's render, ${samples.length} store changes, ${engine}` +
      (isolated ? "" : " (clock in 100 µs steps: not cross-origin isolated)"),
  );
  console.log(
    `  tab bar render   mean ${ms(bar.mean)}  p50 ${ms(bar.p50)}  p99 ${ms(bar.p99)}`,
  );
  console.log(
    `  subscribers      mean ${ms(coord.mean)}  p50 ${ms(coord.p50)}  p99 ${ms(coord.p99)}`,
  );
  names.forEach((name, i) => {
    const one = stats(samples.map((s) => s.each[i]));
    console.log(
      `    ${name.padEnd(14)} mean ${ms(one.mean)}  p99 ${ms(one.p99)}`,
    );
  });
  const ratio = coord.mean / bar.mean;
  console.log(
    `  ratio (mean)     ${ratio.toFixed(3)}x (aim <= ${AIM}x); p50 ${(coord.p50 / bar.p50).toFixed(3)}x`,
  );
  // The tree counts every tab once per change, and the bar drew its tabs.
  const countsRight = checks.every((c) => c === checks[0]) && checks[0] > 0;
  if (!countsRight)
    console.log(
      `  FAIL: the subscribers' answers changed: ${[...new Set(checks)].join(", ")}`,
    );
  if (drawn === 0) console.log("  FAIL: the bar drew no tab");
  console.log(
    `  the bar holds ${drawn} drawn tabs; the subscribers answered ${checks[0]} each time`,
  );
  return countsRight && drawn > 0 && ratio <= AIM;
}
