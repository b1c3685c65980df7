// The local HTTP gateway end to end with the real program under Xvfb, in a
// sandbox with a private home:
//   clients: a fake agent in one tab and a shell in another; the official
//     `openai` client lists and asks them, and sees the gateway's refusals
//     as API errors; curl runs the settings panel's example as shown, and
//     one request waits for "100 Continue"; a page of another loopback
//     origin in Chromium cannot make the gateway type anything.
//   desktop: turning the setting on makes the program listen, a port taken
//     by another program shows the busy toast, turning it off closes it.
// Usage: node e2e_gateway.mjs <corvella-desktop> <build folder> [clients|desktop]
// Exits 77 (skipped) without a display or without WebKitWebDriver.

import { execFile } from "node:child_process";
import { mkdirSync, symlinkSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { connect } from "node:net";
import { createRequire } from "node:module";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import {
  Driver,
  OWN_ORIGIN,
  Sandbox,
  freePort,
  requireDesktopE2e,
  waitFor,
} from "../e2e/webdriver.mjs";

const here = dirname(fileURLToPath(import.meta.url));
// The clients come from the front-end's own packages.
const require = createRequire(resolve(here, "../../web/package.json"));
const [binary, , mode = "clients"] = process.argv.slice(2);
if (!binary) {
  console.error(
    "usage: node e2e_gateway.mjs <corvella-desktop> <build folder> [clients|desktop]",
  );
  process.exit(2);
}
requireDesktopE2e();

const assert = (cond, what) => {
  if (!cond) throw new Error(what);
};

function writeStore(box, settings) {
  const dir = join(box.env.XDG_CONFIG_HOME, "corvella");
  mkdirSync(dir, { recursive: true, mode: 0o700 });
  const lines = [
    "version = 4",
    "",
    "[settings]",
    "defaultsVersion = 1",
    "closeToTray = false",
    "confirmQuit = false",
  ];
  lines.push("useDaemon = false", "coordEnabled = true", "coordApprove = true");
  for (const [k, v] of Object.entries(settings))
    lines.push(`${k} = ${JSON.stringify(v)}`);
  // The sandbox's root holds both the home (where shells start) and the
  // work folder (where a new tab may follow the active pane).
  lines.push(
    "",
    "[[projects]]",
    `path = ${JSON.stringify(box.root)}`,
    "coord = true",
    "",
  );
  writeFileSync(join(dir, "servers.toml"), lines.join("\n"), { mode: 0o600 });
}

/** Whether something accepts connections on the loopback port. */
const listening = (port) =>
  new Promise((done) => {
    const sock = connect({ host: "127.0.0.1", port });
    sock.once("connect", () => {
      sock.destroy();
      done(true);
    });
    sock.once("error", () => done(false));
  });

const panes = async (s) =>
  (await s.run(`const t = window.__corvellaTest; if (!t) return null;
      const walk = (l) => l.type === 'pane' ? [l.pane] : [...walk(l.a), ...walk(l.b)];
      return t.state().tabs.flatMap((tab) => walk(tab.layout).map((p) => ({ id: p.id, status: p.status,
        sessionId: p.sessionId ?? null, coordActive: p.coordActive ?? null, agentLive: p.agentLive ?? null })));`)) ??
  [];
const screenText = async (s, paneId) =>
  (
    (await s.run(
      `return window.__corvellaTest?.screen(arguments[0], 200) ?? [];`,
      paneId,
    )) ?? []
  ).join("\n");

/**
 * An unlocked keyring on the sandbox's bus, as a logged-in desktop has one:
 * without it the first token would wait on a keyring-creation prompt.
 */
async function startKeyring(box) {
  box.usePrivateHome();
  const keyring = box.spawn(
    "gnome-keyring-daemon",
    ["--foreground", "--unlock", "--components=secrets"],
    {
      stdio: ["pipe", "pipe", "pipe"],
    },
  );
  keyring.stdin.end("test-password");
  const owned = () =>
    new Promise((done) =>
      execFile(
        "gdbus",
        [
          "call",
          "--session",
          "--dest",
          "org.freedesktop.DBus",
          "--object-path",
          "/org/freedesktop/DBus",
          "--method",
          "org.freedesktop.DBus.NameHasOwner",
          "org.freedesktop.secrets",
        ],
        { env: box.env },
        (err, out) => done(!err && out.includes("true")),
      ),
    );
  await waitFor("the keyring on the bus", owned, 60000);
}

async function startProgram(box) {
  await startKeyring(box);
  const driver = await Driver.start(box);
  const s = await driver.newSession(binary, ["--automation"]);
  await waitFor("the embedded page", async () =>
    (await s.url()).startsWith(OWN_ORIGIN),
  );
  await waitFor("the automation hooks", async () =>
    s.run(`return !!window.__corvellaTest;`),
  );
  return s;
}

async function openShell(s, count) {
  await s.run(`window.__corvellaTest.state().openLocalTab(); return true;`);
  await waitFor(
    `shell ${count}`,
    async () =>
      (await panes(s)).filter((p) => p.status === "connected").length === count,
    60000,
  );
  return (await panes(s)).at(-1);
}

const typeInto = async (s, sessionId, text) => {
  const r = await s.invoke("ssh_send", {
    sessionId,
    b64: Buffer.from(text).toString("base64"),
  });
  assert(r.ok, `ssh_send: ${JSON.stringify(r)}`);
};

const run = (cmd, args) =>
  new Promise((done) =>
    execFile(cmd, args, { timeout: 120000 }, (err, stdout, stderr) =>
      done({ err, stdout, stderr }),
    ),
  );

async function expectApiError(what, promise, status, text) {
  const OpenAI = require("openai");
  try {
    await promise;
  } catch (err) {
    assert(err instanceof OpenAI.APIError, `${what}: not an APIError: ${err}`);
    assert(
      err.status === status,
      `${what}: status ${err.status}, wanted ${status} (${err.message})`,
    );
    assert(
      err.message.includes(text),
      `${what}: message "${err.message}" lacks "${text}"`,
    );
    return err;
  }
  throw new Error(`${what}: succeeded`);
}

async function clients(box) {
  const port = await freePort();
  writeStore(box, {
    gatewayEnabled: true,
    gatewayPort: port,
    gatewayNoAsk: true,
  });
  const s = await startProgram(box);
  const work = join(box.root, "work");
  mkdirSync(work);
  const helper = await openShell(s, 1);
  const agentScript = join(box.root, "claude.mjs");
  symlinkSync(join(here, "../coord/fake_agent.mjs"), agentScript);
  await typeInto(
    s,
    helper.sessionId,
    `cd ${work} && node ${agentScript} conv-gw-${process.pid}\n`,
  );
  await waitFor(
    "the fake agent",
    async () => (await screenText(s, helper.id)).includes("fake agent ready"),
    60000,
  );
  const lead = await openShell(s, 2);
  await waitFor(
    "both panes taking part",
    async () => (await panes(s)).every((p) => p.coordActive === true),
    60000,
  ).catch(async (err) => {
    const settings = await s.run(
      `return window.__corvellaTest.state().settings;`,
    );
    throw new Error(
      `${err.message}: ${JSON.stringify(await panes(s))} coordEnabled=${settings?.coordEnabled}`,
    );
  });
  await waitFor(
    "the agent seen",
    async () =>
      (await panes(s)).find((p) => p.id === helper.id)?.agentLive === true,
    60000,
  );
  await waitFor("the gateway listening", () => listening(port), 60000);
  const token = await s.invoke("gateway_token");
  assert(
    token.ok && /^[0-9a-f]{64}$/.test(token.v),
    `gateway_token: ${JSON.stringify(token)}`,
  );

  // The official client, counting the requests it really sends.
  const OpenAI = require("openai");
  let sent = 0;
  const client = new OpenAI({
    baseURL: `http://127.0.0.1:${port}/v1`,
    apiKey: token.v,
    maxRetries: 2,
    fetch: (url, init) => {
      sent += 1;
      return fetch(url, init);
    },
  });
  const models = await client.models.list();
  assert(
    models.data.length === 2 &&
      models.data.every((m) => m.owned_by === "corvella"),
    `models: ${JSON.stringify(models.data)}`,
  );
  // A pane's id addresses it even where two tabs share a name.
  const done = await client.chat.completions.create({
    model: helper.sessionId,
    messages: [{ role: "user", content: "what is 6 times 7" }],
  });
  assert(
    done.choices[0].message.content === "answer to: what is 6 times 7",
    `completion: ${JSON.stringify(done)}`,
  );
  await expectApiError(
    "a streamed request",
    client.chat.completions.create({
      model: helper.sessionId,
      stream: true,
      messages: [{ role: "user", content: "x" }],
    }),
    400,
    "streaming not supported",
  );
  await expectApiError(
    "a missing tab",
    client.chat.completions.create({
      model: "no-such-tab",
      messages: [{ role: "user", content: "x" }],
    }),
    404,
    "no such pane",
  );
  await expectApiError(
    "a tab without an agent",
    // A shell may still start an agent, so the gateway waits for one as
    // long as the request allows (nine minutes by default): a short limit.
    client.chat.completions.create({
      model: lead.sessionId,
      timeout: 3,
      messages: [{ role: "user", content: "x" }],
    }),
    409,
    "not ready",
  );
  // Typed, then the agent stops to ask a question: the time limit passes
  // after typing, and the client must not type it again.
  sent = 0;
  const late = await expectApiError(
    "an answer that comes too late",
    client.chat.completions.create({
      model: helper.sessionId,
      timeout: 1,
      messages: [{ role: "user", content: "this step needs approval" }],
    }),
    504,
    "timed out",
  );
  assert(sent === 1, `the client sent the typed task ${sent} times`);
  assert(
    late.headers?.get?.("x-should-retry") === "false",
    "no x-should-retry: false on the 504",
  );
  await waitFor(
    "the question on screen",
    async () =>
      (await screenText(s, helper.id)).includes("Do you want to proceed?"),
    60000,
  );
  // The agent says what it thinks about once per prompt line it reads; a
  // second line would also have answered its question.
  const seen = await screenText(s, helper.id);
  const typed =
    seen.split("thinking about: this step needs approval").length - 1;
  assert(
    typed === 1 && !seen.includes("approved ("),
    `the agent read the task ${typed} times:\n${seen}`,
  );
  await typeInto(s, helper.sessionId, "1\n"); // let the agent finish its turn

  // The settings panel's example, revealed and run as shown.
  await s.run(
    `window.__corvellaTest.state().toggleSettings(true, 'coordination'); return true;`,
  );
  const example = await waitFor(
    "the example with the token shown",
    () =>
      s.run(`const row = document.querySelector('pre.set-example');
        if (!row) return null;
        if (row.textContent.includes('•')) {
          // The button beside the masked token shows it in full.
          document.querySelector('code.set-token')?.parentElement?.querySelector('button')?.click();
          return null;
        }
        return row.textContent;`),
    60000,
  );
  assert(example.includes(token.v), "the example lacks the token");
  const curl = await run("sh", ["-c", example]);
  const answer = JSON.parse(curl.stdout);
  assert(
    answer.error?.type === "not_found",
    `the example: ${curl.stdout} ${curl.stderr}`,
  );

  const continued = await run("curl", [
    "-sv",
    "--expect100-timeout",
    "60",
    "-H",
    `Authorization: Bearer ${token.v}`,
    "-H",
    "Content-Type: application/json",
    "-H",
    "Expect: 100-continue",
    "-d",
    JSON.stringify({ tab: "no-such-tab" }),
    `http://127.0.0.1:${port}/v1/wait`,
  ]);
  assert(
    continued.stderr.includes("HTTP/1.1 100 Continue"),
    `no interim line: ${continued.stderr}`,
  );
  assert(
    JSON.parse(continued.stdout).error?.type === "not_found",
    `after the interim line: ${continued.stdout}`,
  );

  await webPage(box, port, token.v, helper.sessionId);
  assert(
    !(await screenText(s, helper.id)).includes("INJECTED"),
    "a web page typed into the tab",
  );
}

/** A page of another loopback origin tries a form POST and a fetch with the real token. */
async function webPage(box, port, token, target) {
  const gateway = `http://127.0.0.1:${port}/v1/prompt`;
  const html = `<!doctype html><form id="f" method="post" enctype="text/plain" action="${gateway}">
    <input name='{"tab":"${target}","text":"INJECTED form","x":"' value='"}'></form>`;
  const server = createServer((_, res) =>
    res.writeHead(200, { "content-type": "text/html" }).end(html),
  );
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  const { chromium } = require("playwright-core");
  // A fresh profile in the sandbox, and the sandbox's home, where Chromium
  // keeps its crash reports whatever the profile.
  const browser = await chromium.launchPersistentContext(
    join(box.root, "chromium"),
    {
      executablePath: "/usr/bin/chromium",
      headless: true,
      env: box.env,
      args: [
        "--no-sandbox",
        "--disable-gpu",
        "--no-first-run",
        "--disable-background-networking",
        "--disable-component-update",
        "--disable-sync",
      ],
    },
  );
  try {
    const page = await browser.newPage();
    await page.goto(`http://127.0.0.1:${server.address().port}/`);
    const fetched = await page.evaluate(
      async ([url, tok, tab]) => {
        try {
          const r = await fetch(url, {
            method: "POST",
            headers: {
              Authorization: `Bearer ${tok}`,
              "Content-Type": "application/json",
            },
            body: JSON.stringify({ tab, text: "INJECTED fetch" }),
          });
          return r.status;
        } catch {
          return "no answer";
        }
      },
      [gateway, token, target],
    );
    assert(
      fetched === 403 || fetched === "no answer",
      `the page's fetch got ${fetched}`,
    );
    await Promise.all([
      page.waitForNavigation({ timeout: 60000 }).catch(() => null),
      page.evaluate(() => document.getElementById("f").submit()),
    ]);
    const shown = await page
      .evaluate(() => document.body?.innerText ?? "")
      .catch(() => "");
    assert(
      !shown || shown.includes("requests from web pages are not accepted"),
      `the form got: ${shown}`,
    );
  } finally {
    await browser.close();
    server.close();
  }
}

async function desktop(box) {
  const port = await freePort();
  writeStore(box, { gatewayEnabled: false, gatewayPort: port });
  const s = await startProgram(box);
  const set = (patch) =>
    s.run(
      `window.__corvellaTest.state().updateSettings(arguments[0]); return true;`,
      patch,
    );
  assert(!(await listening(port)), "listening while the setting is off");
  // The busy toast is read in English.
  await s.run(`window.__corvellaTest.state().setLocale('en'); return true;`);
  await set({ gatewayEnabled: true });
  await waitFor("the gateway listening", () => listening(port), 60000);

  // Another program holds the next port.
  const taken = createServer(() => {});
  await new Promise((r) => taken.listen(0, "127.0.0.1", r));
  const busy = taken.address().port;
  await set({ gatewayPort: busy });
  const toast = await waitFor(
    "the busy toast",
    async () => {
      // Every toast the page showed, not only the one up now: on a loaded
      // machine another toast can replace it between two looks.
      const shown = await s.run(`return window.__corvellaTest.toasts().map((t) => t.text);`);
      const wanted =
        `The local HTTP gateway could not start: port ${busy} is in use by another program. ` +
        "Change the port in Settings → Agent coordination.";
      return shown.includes(wanted) ? wanted : null;
    },
    60000,
  );
  console.log(`  toast: ${toast}`);
  assert(!(await listening(port)), "the old port still listens after the move");
  taken.close();

  await set({ gatewayPort: port });
  await waitFor("listening again", () => listening(port), 60000);
  await set({ gatewayEnabled: false });
  await waitFor("the port closed", async () => !(await listening(port)), 60000);
}

async function main() {
  const box = new Sandbox(`gateway-${mode}`);
  try {
    await (mode === "desktop" ? desktop(box) : clients(box));
  } catch (err) {
    console.error(`not ok - gateway end to end (${mode}): ${err.stack ?? err}`);
    throw err;
  } finally {
    await box.dispose();
  }
}

await main();
console.log(`ok - gateway end to end (${mode})`);
process.exit(0);
