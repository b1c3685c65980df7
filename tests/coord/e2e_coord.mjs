// End to end with the real program under Xvfb, driven through
// WebKitWebDriver: two panes with coordination on and both allowed by a
// project in the store file, a fake agent in one, and the `corvella` tool
// run from the other: list shows both, read returns the agent's screen,
// prompt types into it once the approval card is answered, and ask
// returns the agent's answer from its conversation. Also in prompt-ask:
// the tabs renamed "home" and "work" are known by those names to the cards
// and the HTTP gateway, also with an earlier shell in a folder named work, and a card names the pane that asked and the folder
// its target's agent runs in; keys typed into a terminal as a card comes up
// answer nothing, and Tab then Enter allow nothing and change no setting;
// from an armed card Tab, Tab, Tab, Enter and, after a click beside it,
// Tab, Enter, Enter widen nothing and the next request still asks;
// two quick clicks on the first of two queued cards answer only the first;
// a hundred prompts at once from one pane make five cards and are refused
// past them with the reason, and "Always deny" empties that queue;
// a gateway client that hangs up takes its card back and nothing is typed;
// a helper's forced prompt into its lead waiting on a question raises a
// card although the tie spares its plain prompts, also when the helper
// forces the moment the question shows, while the same race without
// --force is refused as not ready and types nothing; a helper spawned under a name is
// found by it 20 s later. In agent-state, the
// fake agent's output alone takes its pane from working to waiting (for an
// approval the test then gives) to done.
// In acting, the ops that act for the person: spawn, broadcast, close, the
// chief's link and projects, and the MCP mode, each in the Activity view.
// In send, a local lead sends files to its helper in an SSH tab on a
// loopback sshd: into the helper's inbox unasked, elsewhere after the card.
// In bridge, an SSH tab's first connection brings the setup card, which
// uploads the remote bridge and types the hooks; a detached command in the
// SSH pane then runs the tool's verbs through the bridge, answered as reply
// files over the pane's own connection. Two tabs on one tmux session get
// the twins text once, and a pane of a server not taking part raises the
// join card, whose answers refuse, allow, or save the server as allowed;
// the sidebar's join menu between the two servers opens the talk draft for
// their tabs and ties them.
// Usage: node e2e_coord.mjs <corvella-desktop> <build folder> [list-read|prompt-ask|agent-state|acting|send|bridge]
// Exits 77 (skipped) without a display or without WebKitWebDriver.

import {
  existsSync,
  mkdirSync,
  readFileSync,
  readdirSync,
  rmSync,
  statSync,
  symlinkSync,
  writeFileSync,
} from "node:fs";
import { execFileSync } from "node:child_process";
import { request as httpRequest } from "node:http";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import {
  Driver,
  KEY,
  OWN_ORIGIN,
  Sandbox,
  collectEvents,
  eventsNamed,
  freePort,
  requireDesktopE2e,
  takeStepTimes,
  waitFor,
} from "../e2e/webdriver.mjs";
import { Sshd, makeAccount, sshdUnavailable } from "../e2e/sshd_fixture.mjs";
import {
  openServerTab,
  panes,
  savedServer,
  signInKey,
  state,
  trustSshd,
  typeInto,
  writeStore,
} from "./coord_window.mjs";
import { answerPasswordCard } from "../e2e/ssh_tests.mjs";
import { startKeyring } from "../e2e/servers_tests.mjs";
import { clickText } from "../e2e/git_tests.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const [binary, , mode = "list-read"] = process.argv.slice(2);
// The tool is built beside the program.
const tool = binary ? resolve(dirname(binary), "corvella") : "";
if (!binary) {
  console.error("usage: node e2e_coord.mjs <corvella-desktop> <build folder>");
  process.exit(2);
}
requireDesktopE2e();

const assert = (cond, what) => {
  if (!cond) throw new Error(what);
};

const screen = (s, paneId, n = 80) =>
  s.run(
    `return window.__corvellaTest?.screen(arguments[0], arguments[1]) ?? null;`,
    paneId,
    n,
  );

// Answers the n-th approval prompt: with the card's Allow button when the
// window shows the card, else with the answer command the card sends.
async function allowApproval(s, n) {
  const prompt = await waitFor(
    "an approval prompt",
    async () => (await eventsNamed(s, "coord-approve"))[n - 1],
    60000,
  );
  // The card's code loads on demand: give it a moment, and click only the
  // card that shows this prompt's text (an earlier card may still be up),
  // once it takes clicks (a new card ignores them for a moment).
  const clicked = await waitFor(
    "the approval card",
    () =>
      s.run(
        `const card = document.querySelector('.coord-approve-card[data-armed]');
        const text = card?.querySelector('.coord-approve-text')?.textContent ?? '';
        const allow = card && [...card.querySelectorAll('button.primary')][0];
        if (!allow || text !== arguments[0]) return null;
        allow.click();
        return true;`,
        String(prompt.payload.text ?? ""),
      ),
    15000,
  ).catch(() => false);
  if (!clicked) {
    console.log(
      "  (no approval card in this window: answering with coord_approved)",
    );
    const r = await s.invoke("coord_approved", {
      reqId: prompt.payload.reqId,
      decision: "allow",
    });
    assert(r.ok, `coord_approved: ${JSON.stringify(r)}`);
  }
  return prompt.payload;
}

async function waitScreen(s, paneId, test, what, ms = 60000) {
  try {
    return await waitFor(
      what,
      async () => {
        const lines = await screen(s, paneId);
        return lines && test(lines.join("\n")) ? lines : null;
      },
      ms,
    );
  } catch (err) {
    throw new Error(
      `${err.message}\n  screen of ${paneId}:\n${((await screen(s, paneId)) ?? []).join("\n")}`,
    );
  }
}

/** The pane's agent states in the order the window decided them, as a test samples them. */
async function agentStates(s, helper) {
  const seen = [];
  const sample = async () => {
    const p = (await panes(s)).find((x) => x.id === helper.id);
    if (p?.agentState && p.agentState !== seen.at(-1)) seen.push(p.agentState);
    return p?.agentState ?? null;
  };
  const reach = (wanted, ms = 60000) =>
    waitFor(
      `the helper ${wanted}`,
      async () => ((await sample()) === wanted ? true : null),
      ms,
    ).catch(async (err) => {
      const rows = ((await screen(s, helper.id)) ?? []).filter((l) => l.trim());
      throw new Error(
        `${err.message}; states ${seen.join(" → ")}; screen:\n${rows.join("\n")}`,
      );
    });
  await reach("done");
  await typeInto(s, helper.sessionId, "this step needs approval\n");
  await reach("waiting");
  const lines = await screen(s, helper.id);
  assert(
    lines.some((l) => l.includes("Do you want to proceed?")),
    `no question on the screen: ${lines.join("\n")}`,
  );
  await typeInto(s, helper.sessionId, "1\n");
  await waitScreen(
    s,
    helper.id,
    (t) => t.includes("approved (1)"),
    "the approval taken",
  );
  await reach("done");
  await waitScreen(
    s,
    helper.id,
    (t) => t.includes("answer to: this step needs approval"),
    "the answer",
  );
  // Only the first "done" (the agent's start) may come before the prompt.
  const order = seen.slice(seen.indexOf("done") + 1);
  assert(
    JSON.stringify(order) ===
      JSON.stringify(["working", "waiting", "working", "done"]),
    `the states went ${seen.join(" → ")}`,
  );
}

const json = (r, what) => {
  try {
    return JSON.parse(r.out);
  } catch {
    throw new Error(`${what}: ${JSON.stringify(r)}`);
  }
};

/** Answers the n-th window request of `event` with `reply`, as the window's bridge would. */
async function answerWindow(s, event, n, reply) {
  const e = await waitFor(
    `${event} #${n}`,
    async () => (await eventsNamed(s, event))[n - 1],
    60000,
  );
  const r = await s.invoke("coord_window_reply", {
    reqId: e.payload.reqId,
    reply,
  });
  assert(r.ok, `coord_window_reply: ${JSON.stringify(r)}`);
  return e.payload;
}

// The ops that act for the person: a helper spawned (the window's side of
// the spawn played by the test until the page opens helpers itself), a
// broadcast that skips a busy agent, a close after its card, the chief's
// link and projects, the MCP mode against the real program, and each act
// in the Activity view.
async function acting(
  s,
  { run, openTab, helper, lead, work, agentScript, leadId, helperId },
) {
  const agentLive = (pane) =>
    waitFor(
      `${pane.id} marked as running an agent`,
      async () =>
        (await panes(s)).find((x) => x.id === pane.id)?.agentLive === true
          ? true
          : null,
      60000,
    );
  const startAgent = async (pane, conv, ...flags) => {
    await typeInto(
      s,
      pane.sessionId,
      `cd ${work} && node ${agentScript} ${conv} ${flags.join(" ")}\n`,
    );
    await waitScreen(
      s,
      pane.id,
      (t) => t.includes("fake agent ready"),
      `the fake agent in ${pane.id}`,
    );
    await agentLive(pane);
  };
  const newPane = async (before) => {
    await openTab();
    return waitFor(
      "a new shell",
      async () =>
        (await panes(s)).find(
          (p) => !before.includes(p.id) && p.status === "connected",
        ) ?? null,
      60000,
    );
  };
  await agentLive(helper);
  await collectEvents(
    s,
    "coord-approve",
    "coord-spawn",
    "coord-link",
    "coord-projects",
  );
  let cards = 0;

  // spawn: the window opens the helper tab and types the agent's command
  // line, which the stand-in `claude` on the panes' PATH answers
  const beforeSpawn = (await panes(s)).map((p) => p.id);
  const spawning = run(
    [
      "--json",
      "spawn",
      "--agent",
      "claude",
      "--name",
      "second",
      "--task",
      "hello there",
    ],
    "",
    300000,
  );
  const card = await allowApproval(s, ++cards);
  assert(
    card.op === "spawn" &&
      card.agent === "claude" &&
      card.text === "hello there",
    `spawn card ${JSON.stringify(card)}`,
  );
  const ask = await waitFor(
    "coord-spawn",
    async () => (await eventsNamed(s, "coord-spawn"))[0],
    60000,
  );
  assert(
    ask.payload.from === leadId && ask.payload.task === "hello there",
    `coord-spawn ${JSON.stringify(ask.payload)}`,
  );
  const second = await waitFor(
    "the helper tab the window opened",
    async () =>
      (await panes(s)).find(
        (p) => !beforeSpawn.includes(p.id) && p.status === "connected",
      ) ?? null,
    60000,
  );
  await agentLive(second);
  console.log("  spawned pane opened and its agent started");
  const spawned = json(await spawning, "spawn");
  assert(
    spawned.ok &&
      spawned.sessionId === second.sessionId &&
      spawned.ready === true,
    `spawn: ${JSON.stringify(spawned)}`,
  );

  console.log("  spawn answered ready");
  // broadcast: two ready agents get it, a third one waiting on a question is skipped
  const third = await newPane((await panes(s)).map((p) => p.id));
  await startAgent(third, `conv-e2e-third-${process.pid}`);
  await typeInto(s, third.sessionId, "this step needs approval\n");
  await waitFor(
    "the third agent waiting",
    async () =>
      (await panes(s)).find((p) => p.id === third.id)?.agentState === "waiting"
        ? true
        : null,
    60000,
  );
  const sending = run(["--json", "broadcast", "status please"]);
  await allowApproval(s, ++cards);
  const sent = json(await sending, "broadcast");
  assert(
    sent.ok &&
      sent.sent.length === 2 &&
      sent.skipped.length === 1 &&
      sent.failed.length === 0,
    `broadcast: ${JSON.stringify(sent)}`,
  );
  for (const p of [helper, second])
    await waitScreen(
      s,
      p.id,
      (t) => t.includes("answer to: status please"),
      `the broadcast in ${p.id}`,
    );

  // close, through the card and the window's bridge
  const closing = run(["--json", "close", second.sessionId.slice(0, 8)]);
  await allowApproval(s, ++cards);
  const closed = json(await closing, "close");
  assert(
    closed.ok && closed.closed === true,
    `close: ${JSON.stringify(closed)}`,
  );
  await waitFor(
    "the closed pane gone",
    async () =>
      (await panes(s)).some((p) => p.id === second.id) ? null : true,
    60000,
  );

  // the chief's link, which the window carries out, and its projects, which
  // the window answers
  const chief = await s.invoke("coord_set_chief", { sessionId: leadId });
  assert(chief.ok, `coord_set_chief: ${JSON.stringify(chief)}`);
  const linking = run([
    "--json",
    "link",
    helperId.slice(0, 8),
    third.sessionId.slice(0, 8),
  ]);
  const linkCard = await allowApproval(s, ++cards);
  assert(
    linkCard.op === "link" && linkCard.chief === true,
    `link card ${JSON.stringify(linkCard)}`,
  );
  // The window's own bridge ties the two tabs and answers.
  const linkAsk = await waitFor(
    "coord-link",
    async () => (await eventsNamed(s, "coord-link"))[0]?.payload,
    60000,
  );
  assert(
    linkAsk.lead === helperId && linkAsk.helper === third.sessionId,
    `coord-link ${JSON.stringify(linkAsk)}`,
  );
  const linked = json(await linking, "link");
  assert(
    linked.ok &&
      / now helps ".*" — both were told$/.test(linked.message) &&
      linked.lead &&
      linked.helper,
    `link: ${JSON.stringify(linked)}`,
  );
  // The window answers the projects itself, from the projects it saved.
  await s.call(
    `() => window.__corvellaTest.state().saveWorkspace("web").then(() => true)`,
  );
  const listing = run(["--json", "projects"]);
  const projects = json(await listing, "projects");
  assert(
    projects.ok &&
      projects.projects.some((p) => p.name === "web" && p.tabs > 0),
    `projects: ${JSON.stringify(projects)}`,
  );

  // the MCP mode against the real program: it starts and pings; the tools
  // are only for the assistant's own chats, and this is none of them
  const lines = [
    {
      jsonrpc: "2.0",
      id: 1,
      method: "initialize",
      params: { protocolVersion: "2025-06-18" },
    },
    { jsonrpc: "2.0", id: 2, method: "ping" },
    { jsonrpc: "2.0", id: 3, method: "tools/list" },
  ];
  const mcp = await run(
    ["mcp"],
    lines.map((l) => JSON.stringify(l)).join("\n") + "\n",
  );
  const answers = mcp.out
    .trim()
    .split("\n")
    .map((l) => JSON.parse(l));
  const byId = (id) => answers.find((a) => a.id === id);
  assert(
    mcp.code === 0 && byId(1)?.result?.serverInfo?.name === "corvella",
    `mcp initialize: ${mcp.out}`,
  );
  assert(JSON.stringify(byId(2)?.result) === "{}", `mcp ping: ${mcp.out}`);
  assert(
    byId(3)?.error?.code === -32603 &&
      byId(3).error.message === "not an assistant chat of this app",
    `mcp tools/list: ${mcp.out}`,
  );

  // every act in the Activity view
  await showActivity(s);
  const ops = await waitFor(
    "the acts in the Activity view",
    async () => {
      const seen = await s.run(
        `return [...document.querySelectorAll('.activity-item .activity-op')].map((e) => e.textContent);`,
      );
      return ["spawn", "broadcast", "close", "link"].every((op) =>
        seen?.includes(op),
      )
        ? seen
        : null;
    },
    60000,
  );
  console.log(`  activity: ${ops.join(", ")}`);
}

/** Opens the side panel on its Activity view. */
async function showActivity(s) {
  await s.run(
    `window.__corvellaTest.state().toggleSessions(true); return true;`,
  );
  await waitFor(
    "the Activity view",
    () =>
      s.run(`const tab = document.querySelector('.sessions-views [data-view="activity"]');
        if (!tab) return false;
        if (tab.getAttribute('aria-selected') !== 'true') tab.click();
        return tab.getAttribute('aria-selected') === 'true';`),
    60000,
  );
}

const SERVER_ID = "e2e-coord-sshd";
const OUTSIDE_ID = "e2e-coord-sshd-outside";
const OUTSIDE_NAME = "loopback sshd, outside";

/** Every file below `dir`, as paths relative to it. */
const filesBelow = (dir) =>
  existsSync(dir)
    ? readdirSync(dir, { recursive: true, withFileTypes: true })
        .filter((e) => e.isFile())
        .map((e) => join(e.parentPath ?? e.path, e.name))
    : [];

// send from a local lead to its helper in an SSH tab: the window's side of
// the spawn is played by the test (it opens the SSH tab and names it), the
// files travel over the SSH tab's own connection.
async function sendToServer(s, { run, account, leadId, out }) {
  await collectEvents(s, "coord-approve", "coord-spawn");
  const before = (await panes(s)).map((p) => p.id);
  const spawning = run(
    [
      "--json",
      "spawn",
      "--agent",
      "claude",
      "--remote",
      SERVER_ID,
      "--task",
      "take the files",
      "--no-wait",
    ],
    "",
    300000,
  );
  await allowApproval(s, 1);
  const ask = await waitFor(
    "coord-spawn",
    async () => (await eventsNamed(s, "coord-spawn"))[0],
    60000,
  );
  assert(
    ask.payload.from === leadId,
    `coord-spawn ${JSON.stringify(ask.payload)}`,
  );

  // The window opens the helper's SSH tab itself, in the background; the
  // person brings it forward to answer its password card.
  const helperTab = await waitFor(
    "the helper's tab",
    async () =>
      ((await state(s)) ?? []).find((t) =>
        t.panes.some((p) => !before.includes(p.id)),
      ) ?? null,
    60000,
  );
  await s.run(
    `window.__corvellaTest.state().setActive(arguments[0]); return true;`,
    helperTab.id,
  );
  await answerPasswordCard(s, account.password);
  const remote = await waitFor(
    "the SSH pane connected",
    async () =>
      (await panes(s)).find(
        (p) => !before.includes(p.id) && p.status === "connected",
      ) ?? null,
    90000,
  );
  const spawned = json(await spawning, "spawn");
  assert(
    spawned.ok && spawned.sessionId === remote.sessionId,
    `spawn: ${JSON.stringify(spawned)}`,
  );
  await waitFor(
    "the SSH pane taking part",
    async () =>
      (await panes(s)).find((p) => p.id === remote.id)?.coordActive === true
        ? true
        : null,
    60000,
  );
  const short = remote.sessionId.slice(0, 8);

  // into the helper's inbox: no card
  const first = join(out, "notes.txt");
  writeFileSync(first, `notes for the helper ${process.pid}\n`);
  const sent = await run(["--json", "send", short, first]);
  const sentJson = json(sent, "send");
  assert(sent.code === 0 && sentJson.ok, `send: ${JSON.stringify(sent)}`);
  const inbox = join(account.home, ".corvella", "inbox");
  const arrived = filesBelow(inbox).filter((f) => f.endsWith("/notes.txt"));
  assert(
    arrived.length === 1,
    `the inbox holds ${JSON.stringify(filesBelow(inbox))}`,
  );
  assert(
    readFileSync(arrived[0], "utf8") === readFileSync(first, "utf8"),
    "the inbox copy differs",
  );
  assert(
    (await eventsNamed(s, "coord-approve")).length === 1,
    "a send into the inbox asked the person",
  );

  // a folder the sender names: after the card
  const second = join(out, "plan.txt");
  writeFileSync(second, "x".repeat(100000));
  const target = join(account.home, "drop");
  const sending = run(["--json", "send", short, second, "--to", target]);
  const card = await allowApproval(s, 2);
  assert(card.op === "send", `send card ${JSON.stringify(card)}`);
  const named = await sending;
  assert(
    named.code === 0 && json(named, "send --to").ok,
    `send --to: ${JSON.stringify(named)}`,
  );
  assert(
    readFileSync(join(target, "plan.txt"), "utf8") ===
      readFileSync(second, "utf8"),
    `the named folder holds ${JSON.stringify(filesBelow(target))}`,
  );

  await showActivity(s);
  await waitFor(
    "the sends in the Activity view",
    async () => {
      const seen = await s.run(
        `return [...document.querySelectorAll('.activity-item .activity-op')].map((e) => e.textContent);`,
      );
      return seen?.filter((op) => op === "send").length >= 2 ? seen : null;
    },
    60000,
  );
}

/** Clicks the first button in `scope` (a selector) whose text is `text`; false while there is none. */
const clickButton = (s, scope, text) =>
  s.run(
    `const b = [...document.querySelectorAll(arguments[0] + ' button')].find((x) => x.textContent.trim() === arguments[1] && !x.disabled);
     if (!b) return false; b.click(); return true;`,
    scope,
    text,
  );

/** Waits for a button (by `scope` and text) to be there and enabled, then clicks it. */
const clickWhenShown = (s, what, scope, text) => waitFor(what, () => clickButton(s, scope, text), 60000);

/** The class of a setup card row ("setup-item ok", "setup-item missing", …) or null. */
const setupRow = (s, id) =>
  s.run(
    `return document.querySelector('.setup-card [data-item="' + arguments[0] + '"]')?.className ?? null;`,
    id,
  );

const acceptedLogins = (sshd) =>
  (sshd.proc.output.match(/Accepted (password|publickey) for/g) ?? []).length;

// Each verb runs detached from the terminal (no controlling tty, input
// from /dev/null), as an agent's tool call does; its output goes to a file
// in the server account's home and its exit status to the pane's screen.
function bridgeRunner(s, account) {
  let calls = 0;
  return async (pane, args) => {
    const n = ++calls;
    const quoted = args.map((a) => `'${a.replaceAll("'", `'\\''`)}'`).join(" ");
    await typeInto(
      s,
      pane.sessionId,
      `setsid -w ~/.corvella/corvella ${quoted} </dev/null >~/b${n}.out 2>&1; echo "bridge-${n * 1000}-exit-$?"\n`,
    );
    const marker = new RegExp(`bridge-${n * 1000}-exit-(\\d+)`);
    const lines = await waitScreen(
      s,
      pane.id,
      (t) => marker.test(t),
      `corvella ${args.join(" ")} on the server`,
      120000,
    );
    return {
      code: Number(marker.exec(lines.join("\n"))[1]),
      out: readFileSync(join(account.home, `b${n}.out`), "utf8"),
    };
  };
}

// The remote bridge from an SSH tab: the setup card installs it and the
// hooks on the first connection, then a detached command in the SSH pane
// runs whoami, list, read and prompt through it, each answered as a reply
// file over the pane's own connection.
async function bridgeFromServer(
  s,
  { box, account, sshd, helper, helperId, lead, runBridge },
) {
  await s.run(`window.__corvellaTest.state().setLocale('en'); return true;`);
  await collectEvents(s, "coord-approve");
  const remote = await openServerTab(s, SERVER_ID);

  // The first connection puts the server's check on the card by itself.
  await waitFor(
    "the setup card naming the bridge missing",
    async () =>
      /missing/.test((await setupRow(s, "bridge")) ?? "") ? true : null,
    90000,
  );
  await clickWhenShown(s, "the bridge Install button", '.setup-card [data-item="bridge"]', "Install");
  await clickWhenShown(s, "the upload question", ".setup-card .setup-ask", "Upload");
  await waitFor(
    "the upload reported",
    async () =>
      s.run(
        `return document.querySelector('.setup-card .setup-note')?.textContent.includes('remote bridge is uploaded') ?? false;`,
      ),
    120000,
  ).catch(async (err) => {
    throw new Error(
      `${err.message}; the card: ${await s.run(`return document.querySelector('.setup-card')?.textContent ?? null;`)}`,
    );
  });
  const bridge = join(account.home, ".corvella", "corvella");
  assert(
    existsSync(bridge) && (statSync(bridge).mode & 0o111) !== 0,
    "the bridge is not an executable file",
  );
  assert(
    (statSync(join(account.home, ".corvella")).mode & 0o077) === 0,
    "the bridge folder is open to others",
  );
  await clickWhenShown(s, "Check again", ".setup-card .setup-actions", "Check again");
  await waitFor(
    "the bridge checked ok",
    async () => /\bok\b/.test((await setupRow(s, "bridge")) ?? "") || null,
    120000,
  );

  // The hooks are typed into the SSH tab; the card checks again by itself.
  await clickWhenShown(s, "the hooks Install button", '.setup-card [data-item="hooks"]', "Install");
  await clickWhenShown(s, "the typing question", ".setup-card .setup-ask", "Type them");
  await waitFor(
    "the hooks checked ok",
    async () => /\bok\b/.test((await setupRow(s, "hooks")) ?? "") || null,
    180000,
  );
  await s.run(
    `document.querySelector('.setup-card .modal-head .icon-btn')?.click(); return true;`,
  );
  await waitFor(
    "the SSH pane taking part",
    async () =>
      (await panes(s)).find((p) => p.id === remote.id)?.coordActive === true
        ? true
        : null,
    60000,
  );

  const logins = acceptedLogins(sshd);
  const viaBridge = (args) => runBridge(remote, args);
  const who = await viaBridge(["whoami"]);
  assert(
    who.code === 0 && who.out.includes(remote.sessionId),
    `whoami: ${JSON.stringify(who)}`,
  );
  const listed = await viaBridge(["list"]);
  assert(
    listed.code === 0 &&
      [helperId, remote.sessionId].every((id) =>
        listed.out.includes(id.slice(0, 8)),
      ),
    `list: ${JSON.stringify(listed)}`,
  );
  const read = await viaBridge(["read", helperId.slice(0, 8)]);
  assert(
    read.code === 0 && read.out.includes("fake agent ready"),
    `read: ${JSON.stringify(read)}`,
  );
  const prompting = viaBridge([
    "prompt",
    helperId.slice(0, 8),
    "hello from the server",
  ]);
  const card = await allowApproval(s, 1);
  assert(card.op === "prompt", `prompt card ${JSON.stringify(card)}`);
  const prompted = await prompting;
  assert(
    prompted.code === 0 && prompted.out.startsWith("submitted"),
    `prompt: ${JSON.stringify(prompted)}`,
  );
  await waitScreen(
    s,
    helper.id,
    (t) => t.includes("answer to: hello from the server"),
    "the prompt answered",
  );
  assert(
    acceptedLogins(sshd) === logins,
    "the answers came over a new connection",
  );

  // A hand-made escape naming another pane as its sender runs as this pane.
  let printed = 0;
  const escape = (id, request) =>
    `printf '\\033]9998;kx-req;${id};%s\\007' ${Buffer.from(JSON.stringify(request)).toString("base64")}; ` +
    `echo "escape-$((${++printed} * 1000))-printed"\n`;
  const printedIn = (pane) =>
    waitScreen(
      s,
      pane.id,
      (t) => t.includes(`escape-${printed * 1000}-printed`),
      "the escape printed",
    );
  const forged = { op: "whoami", from: helperId, budget: 30, reply: "file" };
  const replyOf = (id) => join(account.home, ".corvella", `reply-${id}`);
  await typeInto(s, remote.sessionId, escape("rforged1", forged));
  const answer = await waitFor(
    "the forged request answered",
    async () =>
      existsSync(replyOf("rforged1"))
        ? readFileSync(replyOf("rforged1"), "utf8")
        : null,
    60000,
  );
  assert(
    answer.includes(remote.sessionId) && !answer.includes(helperId),
    `forged whoami: ${answer}`,
  );
  assert(
    (statSync(replyOf("rforged1")).mode & 0o077) === 0,
    "the reply file is open to others",
  );

  // The same escape printed again, and one printed in a local pane, do nothing.
  rmSync(replyOf("rforged1"));
  await typeInto(s, remote.sessionId, escape("rforged1", forged));
  await printedIn(remote);
  const localHome = join(box.env.HOME, ".corvella");
  await typeInto(s, lead.sessionId, escape("rlocal1", forged));
  await printedIn(lead);
  // A later request is answered: by then the two above had their turn.
  const after = await viaBridge(["whoami"]);
  assert(after.code === 0, `whoami after: ${JSON.stringify(after)}`);
  assert(!existsSync(replyOf("rforged1")), "an escape printed twice ran twice");
  assert(
    !existsSync(replyOf("rlocal1")) &&
      !existsSync(join(localHome, "reply-rlocal1")),
    "a local pane ran a bridge escape",
  );
  assert(
    acceptedLogins(sshd) === logins,
    "a later answer came over a new connection",
  );
  return remote;
}

/** The tmux program on this machine, which the server account runs too. */
const TMUX = ["/usr/bin/tmux", "/bin/tmux"].find((p) => existsSync(p)) ?? null;

// The twins' tmux server listens in the server account's home, which goes
// with the account.
const twinsSocket = (account) => join(account.home, "twins.sock");

/** A tmux command as the server account, on the twins' tmux server. */
const tmuxAs = (account, ...args) =>
  execFileSync(
    "runuser",
    ["-u", account.name, "--", TMUX, "-S", twinsSocket(account), ...args],
    { encoding: "utf8", stdio: ["ignore", "pipe", "ignore"] },
  );

// Two SSH tabs attached to one tmux session both see every escape printed
// in it, so the window cannot tell which tab asked: it gathers the twins,
// runs nothing and answers once with the twins text.
async function tmuxTwins(s, { account, runBridge }) {
  if (!TMUX) {
    console.log(
      "  skipped the tmux twins: tmux is missing (Debian package tmux)",
    );
    return;
  }
  // Passthrough on, as the bridge asks of a tmux user; no status line to
  // keep the screens plain.
  const conf = join(account.home, "twins.conf");
  writeFileSync(conf, "set -g allow-passthrough on\nset -g status off\n", {
    mode: 0o644,
  });
  const [a, b] = [
    await openServerTab(s, SERVER_ID),
    await openServerTab(s, SERVER_ID),
  ];
  try {
    await typeInto(
      s,
      a.sessionId,
      `tmux -S ${twinsSocket(account)} -f ~/twins.conf new-session -s twins\n`,
    );
    await waitFor("the tmux session", () => {
      try {
        tmuxAs(account, "has-session", "-t", "twins");
        return true;
      } catch {
        return null;
      }
    });
    await typeInto(
      s,
      b.sessionId,
      `tmux -S ${twinsSocket(account)} attach-session -t twins\n`,
    );
    await waitFor("both tabs attached to the tmux session", () => {
      try {
        return (
          tmuxAs(account, "list-clients", "-t", "twins").trim().split("\n")
            .length === 2 || null
        );
      } catch {
        return null;
      }
    });

    const calls = (cmd) =>
      s.run(`return window.__corvellaTest.calls(arguments[0]);`, cmd);
    const dispatched = await calls("coord_dispatch");
    const answered = await calls("coord_reply_file");
    const twins = await runBridge(a, ["whoami"]);
    assert(
      twins.code === 1 &&
        twins.out ===
          "corvella: This tmux session is open in 2 Corvella tabs at once, so there is no telling which tab " +
            "this request came from — nothing was done. Close all but one of the tabs showing this session, " +
            "then run it again.\n",
      `whoami from tmux twins: ${JSON.stringify(twins)}`,
    );
    // The same session's screen, and with it the exit line, shows in both tabs.
    await waitScreen(
      s,
      b.id,
      (t) => /bridge-\d+-exit-1/.test(t),
      "the twin tab showing the run",
    );
    assert(
      (await calls("coord_dispatch")) === dispatched,
      "a request from tmux twins ran",
    );
    assert(
      (await calls("coord_reply_file")) === answered + 1,
      `tmux twins answered ${(await calls("coord_reply_file")) - answered} times`,
    );
  } finally {
    try {
      tmuxAs(account, "kill-server");
    } catch {
      // never started, or gone
    }
  }
}

/** The join card's title, its rows as "label: value", and its buttons, or null while it is not up. */
const joinCard = (s) =>
  s.run(
    `const card = document.querySelector('.coord-approve-card');
    if (!card || card.querySelector('.coord-approve-message')?.textContent !== arguments[0]) return null;
    return {
      rows: [...card.querySelectorAll('.coord-approve-row')].map((r) =>
        r.querySelector('dt').textContent + ': ' + r.querySelector('dd').textContent),
      note: card.querySelector('.coord-approve-note')?.textContent ?? '',
      buttons: [...card.querySelectorAll('button')].map((b) => b.textContent),
    };`,
    JOIN_TITLE,
  );

const JOIN_TITLE = "This pane wants to take part in coordination.";

// A bridge request from an SSH pane of a server whose panes do not take
// part raises the join card. "No" refuses this request and every later one
// of the pane without asking again; "Always allow this server" runs the
// request, saves the server as taking part, and the pane takes part.
async function joinFromServer(s, { runBridge, box, helperId, remote }) {
  const joinCards = async () =>
    (await eventsNamed(s, "coord-approve")).filter(
      (e) => e.payload.op === "join",
    );
  const asked = (await joinCards()).length;
  const refused =
    "corvella: this pane is not set up to take part in coordination — turn it on for this project in " +
    "Settings, or allow this tab from its right-click menu\n";

  const outside = await openServerTab(s, OUTSIDE_ID);
  await waitFor(
    "the outside pane reported as not taking part",
    async () =>
      (await panes(s)).find((p) => p.id === outside.id)?.coordActive ===
        false || null,
  );
  const cardFor = async (pane) => {
    const e = await waitFor(
      `the join card of ${pane.id}`,
      async () =>
        (await joinCards()).find(
          (x) => x.payload.sessionId === pane.sessionId,
        ) ?? null,
    );
    const card = await waitFor("the join card shown", () => joinCard(s));
    assert(
      JSON.stringify(card) ===
        JSON.stringify({
          rows: [`Target: ${e.payload.name}`, `Server: ${OUTSIDE_NAME}`],
          note: "The request was verified as coming from this pane. Judge it by where it came from.",
          buttons: [
            "No — and stop asking this session",
            "Allow for this session",
            "Always allow this server",
          ],
        }) && e.payload.name !== "",
      `the join card ${JSON.stringify(card)} for ${JSON.stringify(e.payload)}`,
    );
  };
  const answerCard = async (button) => {
    await clickWhenShown(
      s,
      `the join card's "${button}"`,
      ".coord-approve-card[data-armed]",
      button,
    );
    await waitFor("the join card gone", async () =>
      (await joinCard(s)) === null ? true : null,
    );
  };

  // No: the request is refused, and so is the next one, with no card.
  const denied = runBridge(outside, ["list"]);
  await cardFor(outside);
  await answerCard("No — and stop asking this session");
  const first = await denied;
  assert(
    first.code === 1 && first.out === refused,
    `list after No: ${JSON.stringify(first)}`,
  );
  const again = await runBridge(outside, ["list"]);
  assert(
    again.code === 1 && again.out === refused,
    `list again after No: ${JSON.stringify(again)}`,
  );
  assert(
    (await joinCards()).length === asked + 1,
    "a pane refused for this session was asked again",
  );

  // Either allow runs the request and lets the pane take part; only
  // "Always allow this server" saves the server as taking part.
  const savedEntry = () => {
    const saved = readFileSync(
      join(box.env.XDG_CONFIG_HOME, "corvella", "servers.toml"),
      "utf8",
    );
    return saved.slice(saved.indexOf(`id = "${OUTSIDE_ID}"`)).split("[[")[0];
  };
  for (const [button, saves] of [
    ["Allow for this session", false],
    ["Always allow this server", true],
  ]) {
    const pane = await openServerTab(s, OUTSIDE_ID);
    const allowing = runBridge(pane, ["list"]);
    await cardFor(pane);
    await answerCard(button);
    const listed = await allowing;
    assert(
      listed.code === 0 && listed.out.includes(helperId.slice(0, 8)),
      `list after "${button}": ${JSON.stringify(listed)}`,
    );
    // Other panes now see the allowed pane; the refused one stays out.
    const seen = await runBridge(remote, ["list"]);
    assert(
      seen.code === 0 &&
        seen.out.includes(pane.sessionId.slice(0, 8)) &&
        !seen.out.includes(outside.sessionId.slice(0, 8)),
      `list beside the pane allowed by "${button}": ${JSON.stringify(seen)}`,
    );
    assert(
      /^coordAllowed = true$/m.test(savedEntry()) === saves,
      `the outside server as saved after "${button}":\n${savedEntry()}`,
    );
  }
  assert(
    (await joinCards()).length === asked + 3,
    "an allowed request asked more than once",
  );
}

// The sidebar's join menu between two saved servers that have tabs open:
// its talk opens the talk draft for the two tabs, and its link ties the
// tab of the entry the menu was opened on, as the helper, to the other's.
async function joinMenuOfServers(s) {
  // The tab of an entry the menu uses: the first whose active pane is the entry's.
  const tabOf = (serverId) =>
    s.run(
      `const st = window.__corvellaTest.state();
       const walk = (l) => l.type === 'pane' ? [l.pane] : [...walk(l.a), ...walk(l.b)];
       const tab = st.tabs.find((t) => !t.chief && walk(t.layout).find((p) => p.id === t.activePaneId)?.serverId === arguments[0]);
       return tab ? { id: tab.id, paneId: tab.activePaneId,
         shown: document.querySelector('[data-tab-id="' + tab.id + '"] .tab-title')?.textContent ?? null } : null;`,
      serverId,
    );
  const lead = await tabOf(OUTSIDE_ID);
  const helper = await tabOf(SERVER_ID);
  assert(lead?.shown && helper?.shown, `the servers' tabs: ${JSON.stringify({ lead, helper })}`);
  const openJoinMenu = async () => {
    await waitFor("the server's row in the sidebar", () =>
      s.run(
        `const row = document.querySelector('.srv-list [data-reorder-id="' + arguments[0] + '"]');
         if (!row) return false;
         const r = row.getBoundingClientRect();
         row.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, clientX: r.left + 20, clientY: r.top + r.height / 2 }));
         return true;`,
        SERVER_ID,
      ),
    );
    await clickText(s, ".srv-menu", "🔗 Connect with another server");
    await clickText(s, ".srv-menu .flyout", `▸ ${OUTSIDE_NAME}`);
  };
  const choose = (what) =>
    waitFor(`"${what}" in the join menu`, () =>
      s.run(
        `const b = [...document.querySelectorAll('.server-drop-menu .join-action')].find((x) => x.textContent.includes(arguments[0]));
         if (!b) return false; b.click(); return true;`,
        what,
      ),
    );

  await openJoinMenu();
  await choose("Start an agent talk");
  const sides = await waitFor("the talk draft", () =>
    s.run(
      `return [...document.querySelectorAll('.talk-dialog .talk-sides .chip')].map((c) => c.firstChild?.textContent.trim()).filter(Boolean);`,
    ).then((chips) => (chips?.length ? chips : null)),
  );
  assert(
    sides[0] === lead.shown && sides.at(-1) === helper.shown,
    `the talk draft's sides ${JSON.stringify(sides)} for ${JSON.stringify({ lead, helper })}`,
  );
  await clickText(s, ".talk-dialog .confirm-actions", "Cancel");
  await waitFor("the talk draft closed", async () =>
    s.run(`return !document.querySelector('.talk-dialog');`),
  );

  await openJoinMenu();
  await choose("Connect as lead · helper");
  await waitFor("the two servers' tabs tied", async () =>
    s.run(
      `return window.__corvellaTest.state().tabs.find((t) => t.id === arguments[0])?.link?.leadPaneId === arguments[1];`,
      helper.id,
      lead.paneId,
    ),
  );
  console.log("  the join menu opened the talk draft and tied the servers' tabs");
}

/** The shown card's text, its rows as "label: value", its waiting line, its notes, whether it takes clicks and has the focus; null while none is up. */
const shownCard = (s) =>
  s.run(`const card = document.querySelector('.coord-approve-card');
    if (!card) return null;
    return {
      text: card.querySelector('.coord-approve-text')?.textContent ?? '',
      rows: [...card.querySelectorAll('.coord-approve-row')].map((r) =>
        r.querySelector('dt').textContent + ': ' + r.querySelector('dd').textContent),
      waiting: card.querySelector('.coord-approve-waiting')?.textContent ?? '',
      notes: [...card.querySelectorAll('.coord-approve-note')].map((n) => n.textContent),
      armed: card.hasAttribute('data-armed'),
      focused: document.activeElement === card,
    };`);

/** How many answers the page has sent to the approval cards. */
const approvals = (s) =>
  s.run(`return window.__corvellaTest.calls('coord_approved');`);

/**
 * Where a double click on the shown card's Allow also hits the next card's
 * Allow: the next card, shown without the waiting line, stands lower by half
 * that line, so the point is a quarter of the line below the button's middle.
 */
const allowOfBothAt = (s) =>
  s.run(`const card = document.querySelector('.coord-approve-card');
    const b = card?.querySelector('button.primary');
    if (!b) return null;
    const w = card.querySelector('.coord-approve-waiting');
    const line = w ? w.getBoundingClientRect().height + parseFloat(getComputedStyle(w).marginTop) : 0;
    const r = b.getBoundingClientRect();
    return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2 + line / 4) };`);

/** From now on, notes what each click lands on: an Allow button or not, and the text of its card. */
const noteClicks = (s) =>
  s.run(`window.__e2eClicks = [];
    if (!window.__e2eClickTap) {
      window.__e2eClickTap = true;
      // Ahead of the page's own handlers, so the card a click lands on is the one it meets.
      document.addEventListener('click', (e) => {
        const card = e.target.closest?.('.coord-approve-card');
        window.__e2eClicks.push({ allow: !!e.target.closest?.('.coord-approve-card button.primary'),
          card: card?.querySelector('.coord-approve-text')?.textContent ?? null });
      }, true);
    }
    return true;`);

/** Clicks `times` in a row at `at` (a point of the window) with the mouse; twice is a double click meant for what was there. */
async function clicksAt(s, at, times) {
  const actions = [{ type: "pointerMove", x: at.x, y: at.y, origin: "viewport" }];
  for (let i = 0; i < times; i++)
    actions.push({ type: "pointerDown", button: 0 }, { type: "pointerUp", button: 0 });
  await s.req("POST", "/actions", {
    actions: [
      {
        type: "pointer",
        id: "mouse",
        parameters: { pointerType: "mouse" },
        actions,
      },
    ],
  });
  await s.req("DELETE", "/actions");
}

/**
 * A client of the program's HTTP gateway with its token. Each request
 * answers its reply (status and parsed body) and a way to hang up before
 * the reply comes.
 */
function gatewayClient(s, port) {
  let token = null;
  return async (method, path, body) => {
    if (!token) {
      const r = await s.invoke("gateway_token");
      assert(r.ok && typeof r.v === "string", `gateway_token: ${JSON.stringify(r)}`);
      token = r.v;
    }
    const payload = body === undefined ? "" : JSON.stringify(body);
    const req = httpRequest({
      host: "127.0.0.1",
      port,
      method,
      path,
      agent: false,
      headers: {
        Authorization: `Bearer ${token}`,
        ...(body === undefined
          ? {}
          : {
              "Content-Type": "application/json",
              "Content-Length": Buffer.byteLength(payload),
            }),
      },
    });
    // A connection that ends without a reply answers status 0 and why.
    const reply = new Promise((resolve) => {
      req.on("error", (err) => resolve({ status: 0, body: err.message }));
      req.on("response", (res) => {
        let text = "";
        res.setEncoding("utf8");
        res.on("data", (d) => (text += d));
        res.on("end", () => {
          let parsed = null;
          try {
            parsed = JSON.parse(text);
          } catch {
            parsed = text;
          }
          resolve({ status: res.statusCode, body: parsed });
        });
      });
    });
    req.end(payload);
    return { reply, hangUp: () => req.destroy() };
  };
}

/** Sends one gateway request and waits for its reply. */
const gatewayCall = async (gateway, method, path, body) =>
  (await gateway(method, path, body)).reply;

/** Renames the tab holding `pane` and waits for the tab strip to show the name; answers the tab's id. */
async function renameTabOf(s, pane, name) {
  const tab = (await state(s)).find((t) => t.panes.some((p) => p.id === pane.id));
  await s.run(
    `window.__corvellaTest.state().renameTab(arguments[0], arguments[1]); return true;`,
    tab.id,
    name,
  );
  await waitFor(`the tab strip showing "${name}"`, async () =>
    s.run(
      `return document.querySelector('[data-tab-id="' + arguments[0] + '"] .tab-title')?.textContent === arguments[1];`,
      tab.id,
      name,
    ),
  );
  return tab.id;
}

// Keys typed into a terminal while a card comes up: the card takes the
// focus as it shows, so Enter and Space reach the terminal before it and
// nothing after it, and none of them answers the card, armed or not. The
// focus goes back to the terminal once the card is answered.
async function keysAsCardComes(
  s,
  { run, lead, helper, short, card, agentFolder },
) {
  const terminal = await focusTerminal(s, lead);
  const focusedTerminal = () =>
    s.run(
      `const t = document.querySelector(arguments[0]); return !!t && document.activeElement === t;`,
      terminal,
    );
  const answered = await approvals(s);
  const text = "what is 6 times 7";
  const pending = run(["prompt", short, text]);
  // Typing goes on until the card has taken clicks for a few keys more.
  const until = Date.now() + 60000;
  let pressed = 0;
  let afterArmed = 0;
  while (afterArmed < 6) {
    if (Date.now() > until)
      throw new Error(`no card took clicks while ${pressed} keys were typed`);
    await s.keys(pressed++ % 2 ? " " : KEY.enter);
    if ((await shownCard(s))?.armed) afterArmed++;
  }
  const shown = await shownCard(s);
  assert(
    shown?.text === text && shown.focused,
    `the card after the keys: ${JSON.stringify(shown)}`,
  );
  assert(
    (await approvals(s)) === answered,
    "a key typed for the terminal answered the card",
  );
  // The card names the target as the tab strip does, the folder its agent
  // runs in, and the pane that asked, as the strip names it.
  assert(
    shown.rows.includes("Target: work") &&
      shown.rows.includes(`Folder: ${agentFolder}`),
    `the card's rows: ${JSON.stringify(shown.rows)}`,
  );
  assert(
    shown.notes.some((n) =>
      n.startsWith("Asked by “home”. Who asked was verified from its process"),
    ),
    `the card's notes: ${JSON.stringify(shown.notes)}`,
  );
  await allowApproval(s, card);
  await waitFor("the focus back in the lead's terminal", focusedTerminal);
  const prompted = await pending;
  assert(
    prompted.code === 0 && prompted.out.startsWith("submitted — typed into"),
    `prompt: ${JSON.stringify(prompted)}`,
  );
  await waitScreen(
    s,
    helper.id,
    (t) => t.includes(`answer to: ${text}`),
    "the helper answering",
  );
}

/** Focuses `pane`'s terminal, as a person typing there has it; answers its selector. */
async function focusTerminal(s, pane) {
  const terminal = `[data-pane-id="${pane.id}"] .xterm-helper-textarea`;
  await waitFor(`${pane.id}'s terminal focused`, () =>
    s.run(
      `const t = document.querySelector(arguments[0]); t?.focus(); return !!t && document.activeElement === t;`,
      terminal,
    ),
  );
  return terminal;
}

// Tab then Enter, pressed for the terminal as a card comes up, must not
// walk onto a button and press it: keys in the card's quiet moment are
// held, Tab included. A pair that lands once the card takes keys can at
// most press Deny, where the first Tab lands. Either way no setting
// changes and the text is not typed.
async function tabEnterAsCardComes(s, { gateway, lead, helper }) {
  await focusTerminal(s, lead);
  const autoApprove = () =>
    s.run(
      `return window.__corvellaTest.state().settings?.coordAutoApprove ?? null;`,
    );
  assert(
    (await autoApprove()) === false,
    `coordAutoApprove before: ${await autoApprove()}`,
  );
  // Notes where each key lands: before the card, in its quiet moment, or
  // on an armed card (ahead of the page's own handlers), and the choice of
  // the button it would press. The card's Tab rule takes its Tabs before
  // anything on the document sees them, so a Tab shows only by where it
  // left the focus for the Enter after it.
  await s.run(`window.__e2eKeys = [];
    document.addEventListener('keydown', (e) => {
      const card = document.querySelector('.coord-approve-card');
      window.__e2eKeys?.push({
        key: e.key,
        card: !!card,
        armed: !!card?.hasAttribute('data-armed'),
        on: document.activeElement?.dataset?.choice ?? null,
      });
    }, true);
    return true;`);
  const answered = await approvals(s);
  const text = "tab and enter must not answer this";
  const asked = await gateway("POST", "/v1/prompt", { tab: "work", text });
  // A pair that lands just as the card arms presses Deny before the next
  // look at the card, which is gone by then: the prompt's refusal ends the
  // wait as well.
  let settled = false;
  asked.reply.then(() => (settled = true), () => (settled = true));
  const until = Date.now() + 60000;
  let pairs = 0;
  while (!settled && !(await shownCard(s))?.armed) {
    if (Date.now() > until)
      throw new Error(`no card took keys while ${pairs} Tab/Enter pairs were pressed`);
    await s.keys(KEY.tab, KEY.enter);
    pairs++;
  }
  const landed = await s.run(
    `const k = window.__e2eKeys; window.__e2eKeys = null; return k;`,
  );
  const quiet = landed.filter((k) => k.card && !k.armed);
  const late = landed.filter((k) => k.armed);
  console.log(
    `  ${pairs} Tab/Enter pairs: ${quiet.length} keys in the card's quiet moment, ${late.length} later`,
  );
  const pressed = late.filter((k) => k.key === "Enter" && k.on).map((k) => k.on);
  assert(
    pressed.every((choice) => choice === "deny"),
    `an Enter meant for the terminal pressed ${JSON.stringify(pressed)}`,
  );
  if (!pressed.length) {
    assert(
      (await approvals(s)) === answered,
      "a Tab and Enter meant for the terminal answered the card",
    );
    assert(
      (await shownCard(s))?.text === text,
      "the card went without an answer",
    );
  }
  // Whatever came late, only Deny may have been pressed.
  if ((await shownCard(s))?.text === text)
    await clickWhenShown(
      s,
      "the card's Deny",
      ".coord-approve-card[data-armed]",
      "Deny",
    );
  const refused = await asked.reply;
  assert(
    refused.status === 403,
    `the prompt after Tab and Enter: ${JSON.stringify(refused)}`,
  );
  assert(
    (await autoApprove()) === false,
    "Tab and Enter turned on coordAutoApprove",
  );
  const onScreen = ((await screen(s, helper.id)) ?? []).join("\n");
  assert(!onScreen.includes(text), `the refused text was typed:\n${onScreen}`);
}

/** The card's stop that has the focus (its choice), and the label it shows; null off the card's buttons. */
const focusedStop = (s) =>
  s.run(`const b = document.activeElement;
    if (!b?.closest?.('.coord-approve-card') || !b.dataset?.choice) return null;
    return { choice: b.dataset.choice, label: b.textContent.trim() };`);

// Keys that walk an armed card onto a choice that would stop the gate
// asking press nothing there: Tab, Tab, Tab, Enter reaches "Allow all this
// session" and only asks for its confirming press, and after a click
// beside the card the first Tab enters it on Deny, so Tab, Enter, Enter
// refuses this one request. Either way the next request asks again.
async function keysOnArmedCard(s, { run, short, lead }) {
  const autoApprove = () =>
    s.run(`return window.__corvellaTest.state().settings?.coordAutoApprove ?? null;`);
  const armedCard = (text) =>
    waitFor(`the card of "${text}" armed`, async () => {
      const c = await shownCard(s);
      return c?.text === text && c.armed ? c : null;
    });
  const asks = async (text) => {
    await focusTerminal(s, lead);
    const pending = run(["prompt", short, text]);
    await armedCard(text);
    // Wrapped: an async function handing back the promise itself would wait for it.
    return { pending };
  };

  // Where each key finds the focus, for a failure's message.
  const noteKeys = () =>
    s.run(`window.__e2eKeys = [];
      if (!window.__e2eKeyTap) {
        window.__e2eKeyTap = true;
        window.addEventListener('keydown', (e) => {
          const a = document.activeElement;
          window.__e2eKeys?.push({ key: e.key, repeat: e.repeat,
            on: a?.dataset?.choice ?? (a?.classList?.contains('coord-approve-card') ? 'card' : a?.tagName ?? null) });
        }, true);
      }
      return true;`);
  const keysSeen = () => s.run(`return window.__e2eKeys;`);

  const walked = "three tabs and enter";
  const { pending: first } = await asks(walked);
  const answered = await approvals(s);
  await noteKeys();
  await s.keys(KEY.tab, KEY.tab, KEY.tab, KEY.enter);
  await waitFor("the Enter waiting for its confirming press", async () => {
    const on = await focusedStop(s);
    return on?.choice === "session" && on.label === "Press again to confirm" ? true : null;
  }).catch(async (err) => {
    throw new Error(
      `${err.message}: Tab, Tab, Tab, Enter left the focus on ${JSON.stringify(await focusedStop(s))}; ` +
        `the keys met ${JSON.stringify(await keysSeen())}, the card ${JSON.stringify(await shownCard(s))}, ` +
        `the prompt ${JSON.stringify(await Promise.race([first, new Promise((r) => setTimeout(() => r("pending"), 5000))]))}, ` +
        `toasts ${JSON.stringify(await s.run(`return window.__corvellaTest.toasts();`))}`,
    );
  });
  assert(
    (await approvals(s)) === answered && (await shownCard(s))?.text === walked,
    "Tab, Tab, Tab, Enter answered the card",
  );
  await clickWhenShown(s, "the card's Deny", ".coord-approve-card[data-armed]", "Deny");
  const refused = await first;
  assert(refused.code !== 0 && refused.err.includes("refused"), `the walked-on prompt: ${JSON.stringify(refused)}`);

  const beside = "a click beside, then tab, enter, enter";
  const { pending: second } = await asks(beside);
  // The window's corner: the backdrop, well clear of the card in the middle.
  await clicksAt(s, { x: 8, y: 8 }, 1);
  assert(
    (await s.run(`return !document.activeElement?.closest?.('.coord-approve-card');`)) === true,
    "the click beside the card left the focus on it",
  );
  await s.keys(KEY.tab, KEY.enter, KEY.enter);
  const denied = await second;
  assert(denied.code !== 0 && denied.err.includes("refused"), `the prompt after the click beside: ${JSON.stringify(denied)}`);

  // The gate still asks: a third prompt raises its card, refused here.
  const again = "still asked afterwards";
  const { pending: third } = await asks(again);
  await clickWhenShown(s, "the card's Deny", ".coord-approve-card[data-armed]", "Deny");
  assert((await third).code !== 0, "the third prompt went through");
  assert((await autoApprove()) === false, "the keys turned on coordAutoApprove");
}

// One pane asking a hundred times at once: five cards wait for the person
// and the rest are refused at once, saying why; "Always deny" on the first
// card answers the four behind it too, and nothing is typed. The target is
// a shell of its own, so that the kept refusal leaves the agent's pane
// asking as before.
async function floodFromOnePane(s, { out, lead }) {
  const tabId = await s.run(
    `return window.__corvellaTest.state().openLocalTab(null, { background: true });`,
  );
  const target = await waitFor("the flood's target shell taking part", async () => {
    const tab = (await state(s)).find((t) => t.id === tabId);
    const p = tab?.panes[0];
    return p?.status === "connected" && p.coordActive === true ? p : null;
  }, 60000);
  const dir = join(out, "flood");
  mkdirSync(dir);
  writeFileSync(
    join(out, "flood.sh"),
    `#!/bin/sh\nfor i in $(seq 1 100); do\n` +
      `  ( '${tool}' prompt '${target.sessionId}' "flood prompt $i" > flood/$i.out 2>&1; echo $? > flood/$i.rc ) &\n` +
      `done\nwait\necho "flood-$((6*7))-done"\n`,
    { mode: 0o755 },
  );
  const cardsBefore = (await eventsNamed(s, "coord-approve")).length;
  const answered = await approvals(s);
  const toastsBefore = (await s.run(`return window.__corvellaTest.toasts().length;`)) ?? 0;
  const ended = () => readdirSync(dir).filter((f) => f.endsWith(".rc")).map((f) => f.slice(0, -3));
  const said = (n) => readFileSync(join(dir, `${n}.out`), "utf8");
  await typeInto(s, lead.sessionId, "./flood.sh\n");
  const crowded =
    "refused — this caller already has 5 approval cards waiting for the person; wait for them to be answered before asking again";
  await waitFor(
    "95 prompts refused and 5 cards waiting",
    async () => {
      const card = await shownCard(s);
      return ended().length >= 95 && card?.waiting === "4 more waiting" && card.armed ? true : null;
    },
    120000,
  ).catch((err) => {
    throw new Error(`${err.message}: ${ended().length} ended, the first said ${JSON.stringify(ended().slice(0, 3).map(said))}`);
  });
  const refused = ended();
  assert(refused.length === 95, `${refused.length} prompts ended before any card was answered`);
  for (const n of refused)
    assert(said(n).includes(crowded), `flood prompt ${n} said ${JSON.stringify(said(n))}`);
  assert(
    (await eventsNamed(s, "coord-approve")).length - cardsBefore === 5,
    `${(await eventsNamed(s, "coord-approve")).length - cardsBefore} cards for 100 prompts`,
  );

  await clickWhenShown(s, "the first card's Always deny", ".coord-approve-card[data-armed]", "Always deny");
  await waitFor("the queue emptied", async () => ((await shownCard(s)) === null && ended().length === 100 ? true : null), 60000);
  const carded = ended().filter((n) => !refused.includes(n));
  for (const n of carded)
    assert(
      said(n).includes("refused") && !said(n).includes(crowded),
      `the carded prompt ${n} said ${JSON.stringify(said(n))}`,
    );
  assert((await approvals(s)) === answered + 1, `${(await approvals(s)) - answered} answers sent for one click`);
  const toasts = ((await s.run(`return window.__corvellaTest.toasts().map((t) => t.text);`)) ?? []).slice(toastsBefore);
  assert(
    !toasts.some((t) => t.includes("whoever asked has gone")),
    `the answered cards were said to be withdrawn: ${JSON.stringify(toasts)}`,
  );
  await waitScreen(s, lead.id, (t) => t.includes("flood-42-done"), "the flood script done");
  const typed = ((await screen(s, target.id)) ?? []).join("\n");
  assert(!typed.includes("flood prompt"), `a flood prompt was typed:\n${typed}`);
  await s.run(`window.__corvellaTest.state().closeTab(arguments[0]); return true;`, tabId);
  await waitFor("the flood's target closed", async () => !(await state(s)).some((t) => t.id === tabId));
}

// A helper spawned under a name is found by that name well after its
// spawn: the window's later reports of the new tab keep the name. Its card
// names who asked and the folder the helper's agent starts in.
async function spawnedKeepsItsName(s, { run, out }) {
  const spawning = run(
    ["spawn", "--agent", "claude", "--name", "helperX", "--task", "stand by"],
    "",
    300000,
  );
  const card = await waitFor("the spawn card armed", async () => {
    const c = await shownCard(s);
    return c?.text === "stand by" && c.armed ? c : null;
  });
  assert(
    card.rows.includes("Target: claude") &&
      card.rows.includes(`Folder: ${out}`),
    `the spawn card's rows: ${JSON.stringify(card.rows)}`,
  );
  assert(
    card.notes.some((n) => n.startsWith("Asked by “home”.")),
    `the spawn card's notes: ${JSON.stringify(card.notes)}`,
  );
  await clickWhenShown(
    s,
    "the spawn card's Allow",
    ".coord-approve-card[data-armed]",
    "Allow",
  );
  const spawned = await spawning;
  assert(spawned.code === 0, `spawn: ${JSON.stringify(spawned)}`);
  await new Promise((r) => setTimeout(r, 20000));
  const read = await run(["read", "helperX"]);
  assert(
    read.code === 0 && read.out.includes("fake agent ready"),
    `read helperX 20 s on: ${JSON.stringify(read)}`,
  );
}

// A gateway client that hangs up while its card is shown takes the card
// back: nobody answers it and its text is never typed.
async function hungUpGateway(s, { gateway, text }) {
  const answered = await approvals(s);
  const gone = await gateway("POST", "/v1/prompt", { tab: "work", text });
  await waitFor("the gateway's card", async () =>
    (await shownCard(s))?.text === text ? true : null,
  );
  gone.hangUp();
  await waitFor("the card withdrawn", async () =>
    (await shownCard(s)) === null ? true : null,
  );
  assert(
    (await approvals(s)) === answered,
    "the withdrawn card was answered",
  );
  const toasts = await s.run(
    `return window.__corvellaTest.toasts().map((t) => t.text);`,
  );
  assert(
    toasts.includes(
      "A request was withdrawn: whoever asked has gone. Nothing was done.",
    ),
    `toasts: ${JSON.stringify(toasts)}`,
  );
}

// Two gateway prompts queue two cards. A double click on the first card's
// Allow answers that card; the second click lands on the second card's
// Allow, which takes it as too early, and the card keeps the focus.
async function twoQueuedCards(s, { gateway, helper, first, second }) {
  const before = (await eventsNamed(s, "coord-approve")).length;
  const one = await gateway("POST", "/v1/prompt", { tab: "work", text: first });
  await waitFor(
    "the first card asked",
    async () => (await eventsNamed(s, "coord-approve")).length > before,
  );
  const two = await gateway("POST", "/v1/prompt", {
    tab: "work",
    text: second,
  });
  const shown = await waitFor("the first card armed with one behind it", async () => {
    const c = await shownCard(s);
    return c?.text === first && c.waiting === "1 more waiting" && c.armed
      ? c
      : null;
  });
  assert(
    shown.rows.includes("Requested by: HTTP gateway") &&
      shown.rows.includes("Target: work"),
    `the gateway card's rows: ${JSON.stringify(shown.rows)}`,
  );
  const at = await allowOfBothAt(s);
  const answered = await approvals(s);
  await noteClicks(s);
  await clicksAt(s, at, 2);
  const next = await waitFor("the second card", async () => {
    const c = await shownCard(s);
    return c?.text === second ? c : null;
  }).catch(async (err) => {
    const settled = (p) => Promise.race([p, new Promise((r) => setTimeout(() => r("pending"), 100))]);
    throw new Error(
      `${err.message}; clicks ${JSON.stringify(await s.run(`return window.__e2eClicks;`))}, ` +
        `${(await approvals(s)) - answered} answers, replies ${JSON.stringify([await settled(one.reply), await settled(two.reply)])}`,
    );
  });
  const clicks = await s.run(
    `return window.__e2eClicks.map((c) => [c.allow, c.card]);`,
  );
  assert(
    JSON.stringify(clicks) ===
      JSON.stringify([
        [true, first],
        [true, second],
      ]),
    `the double click landed on ${JSON.stringify(clicks)}`,
  );
  assert(
    (await approvals(s)) === answered + 1,
    `${(await approvals(s)) - answered} answers for a double click`,
  );
  assert(
    next.waiting === "" && (await shownCard(s))?.focused,
    `the second card: ${JSON.stringify(await shownCard(s))}`,
  );
  const typed = await one.reply;
  assert(
    typed.status === 200 && typed.body.tab === "work",
    `the first prompt: ${JSON.stringify(typed)}`,
  );
  await waitScreen(
    s,
    helper.id,
    (t) => t.includes(`answer to: ${first}`),
    "the first prompt answered",
  );
  await clickWhenShown(
    s,
    "the second card's Deny",
    ".coord-approve-card[data-armed]",
    "Deny",
  );
  const refused = await two.reply;
  assert(refused.status === 403, `the second prompt: ${JSON.stringify(refused)}`);
}

// A helper's forced prompt into its lead while the lead's agent waits on a
// question answers that question, so it asks the person although the tie
// lets the helper's plain prompts through without a card.
async function forcedIntoLead(s, { run, helper, lead, card, out }) {
  const homeTab = (await state(s)).find((t) =>
    t.panes.some((p) => p.id === lead.id),
  ).id;
  // "home" becomes the helper of "work" from its tab menu.
  await s.run(
    `document.querySelector('[data-tab-id="' + arguments[0] + '"]').dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, clientX: 40, clientY: 20 }));`,
    homeTab,
  );
  await clickText(s, ".menu", "🔗 Connect to another tab");
  await clickText(s, ".menu-flyout", "work");
  await clickText(s, ".drop-menu", "⇅ 'work' leads");
  await waitFor("home tied to work", async () =>
    s.run(
      `const tab = window.__corvellaTest.state().tabs.find((t) => t.id === arguments[0]);
       return tab?.link?.leadPaneId === arguments[1];`,
      homeTab,
      helper.id,
    ),
  );
  // The tie tells work's agent whom it leads; the helper's prompt comes
  // once the agent has taken that in, so the two never share a line.
  await waitScreen(
    s,
    helper.id,
    (t) => t.includes("answer to: [Corvella link]"),
    "work's agent told of its helper",
  );
  const asked = (await eventsNamed(s, "coord-approve")).length;
  const plain = await run(["prompt", "work", "hello from your helper"]);
  assert(plain.code === 0, `the helper's prompt: ${JSON.stringify(plain)}`);
  assert(
    (await eventsNamed(s, "coord-approve")).length === asked,
    "the helper's plain prompt into its lead asked the person",
  );
  await waitScreen(
    s,
    helper.id,
    (t) => t.includes("answer to: hello from your helper"),
    "the helper's prompt answered",
  );

  await typeInto(s, helper.sessionId, "this step needs approval\n");
  await waitFor("the lead waiting on its question", async () =>
    (await panes(s)).find((p) => p.id === helper.id)?.agentState === "waiting"
      ? true
      : null,
  );
  const forcing = run(["prompt", "work", "1", "--force"]);
  const asking = await allowApproval(s, card);
  assert(
    asking.op === "prompt" &&
      asking.name === "work" &&
      asking.text === "1" &&
      asking.force === true &&
      asking.question === true,
    `the forced prompt's card ${JSON.stringify(asking)}`,
  );
  const forced = await forcing;
  assert(forced.code === 0, `the forced prompt: ${JSON.stringify(forced)}`);
  await waitScreen(
    s,
    helper.id,
    (t) => t.includes("approved (1)"),
    "the lead's question answered",
  );
  await waitScreen(
    s,
    helper.id,
    (t) => t.includes("answer to: this step needs approval"),
    "the lead done with its first question",
  );

  // The helper watches the screen itself and forces "1" the moment the
  // question shows, well before the window has seen the lead waiting: the
  // card still comes first, and nothing is typed until it is answered.
  // A script in `out` named `name` that watches work's screen for the
  // question and prompts "1" into it the moment it shows, with `flags`;
  // its output goes to <name>.out, and the screen shows
  // "<name>-42-exit-<status>" once it has run.
  const racer = (name, flags) =>
    writeFileSync(
      join(out, name),
      `#!/bin/sh\nuntil '${tool}' read work --tail 8 | grep -q 'Do you want to proceed'; do :; done\n` +
        `'${tool}' prompt work 1${flags} > ${name}.out 2>&1\necho "${name}-$((6*7))-exit-$?"\n`,
      { mode: 0o755 },
    );
  racer("poll", " --force");
  const polledCard = card + 1;
  await typeInto(s, lead.sessionId, "./poll\n");
  await typeInto(s, helper.sessionId, "the second step needs approval\n");
  const polled = await waitFor(
    "the polling helper's card",
    async () => (await eventsNamed(s, "coord-approve"))[polledCard - 1]?.payload,
    60000,
  );
  assert(
    polled.op === "prompt" &&
      polled.name === "work" &&
      polled.text === "1" &&
      polled.force === true,
    `the polled forced prompt's card ${JSON.stringify(polled)}`,
  );
  const sinceAsked = (t) =>
    t.slice(t.lastIndexOf("thinking about: the second step needs approval"));
  const before = sinceAsked(((await screen(s, helper.id)) ?? []).join("\n"));
  assert(
    before.includes("Do you want to proceed?") && !before.includes("approved"),
    `typed before the card was answered:\n${before}`,
  );
  await allowApproval(s, polledCard);
  const done = await waitScreen(
    s,
    lead.id,
    (t) => /poll-42-exit-\d+/.test(t),
    "the polling helper done",
  );
  assert(
    /poll-42-exit-0/.test(done.join("\n")),
    `the polled forced prompt: ${readFileSync(join(out, "poll.out"), "utf8")}`,
  );
  await waitScreen(
    s,
    helper.id,
    (t) => sinceAsked(t).includes("approved (1)"),
    "the second question answered",
  );

  // The same race without --force types nothing: what the pane shows is
  // read as the prompt comes, so the prompt is refused as not ready, with
  // no card, and the question is left to the person.
  await waitScreen(
    s,
    helper.id,
    (t) => t.includes("answer to: the second step needs approval"),
    "the lead done with its second question",
  );
  racer("race", "");
  const cardsBefore = (await eventsNamed(s, "coord-approve")).length;
  await typeInto(s, lead.sessionId, "./race\n");
  await typeInto(s, helper.sessionId, "the third step needs approval\n");
  const raced = await waitScreen(
    s,
    lead.id,
    (t) => /race-42-exit-\d+/.test(t),
    "the racing helper done",
  );
  const said = readFileSync(join(out, "race.out"), "utf8");
  assert(
    !/race-42-exit-0/.test(raced.join("\n")) &&
      said.includes("'work' is not ready for a prompt: it is waiting on a question"),
    `the unforced prompt into the question: ${said}`,
  );
  assert(
    (await eventsNamed(s, "coord-approve")).length === cardsBefore,
    "the unforced prompt into the question asked the person",
  );
  const sinceThird = (t) =>
    t.slice(t.lastIndexOf("thinking about: the third step needs approval"));
  const third = sinceThird(((await screen(s, helper.id)) ?? []).join("\n"));
  assert(
    third.includes("Do you want to proceed?") && !third.includes("approved"),
    `the unforced prompt answered the question:\n${third}`,
  );
  // The person declines it, which leaves the agent free.
  await typeInto(s, helper.sessionId, "2");
  await waitScreen(
    s,
    helper.id,
    (t) => sinceThird(t).includes("declined"),
    "the third question declined",
  );
}

// A shell earlier in the strip that went to a folder named "work" takes
// that name from its folder: the tab the person named "work" keeps it, in
// the gateway's list and for `read work`, and the shell is "work · 2".
async function personsNameKept(s, { run, helper, gateway, folder }) {
  mkdirSync(folder, { recursive: true });
  const first = (await state(s))[0].id;
  const shellId = await s.run(
    `return window.__corvellaTest.state().openLocalTab(null, { cwd: arguments[0], background: true });`,
    folder,
  );
  await waitFor("the shell in the folder named work", async () => {
    const tab = (await state(s)).find((t) => t.id === shellId);
    return tab?.panes[0]?.status === "connected" ? tab : null;
  });
  await s.run(
    `window.__corvellaTest.state().moveTab(arguments[0], arguments[1], false); return true;`,
    shellId,
    first,
  );
  // The strip shows the registry's names.
  await waitFor("the strip naming the shell after the person's tab", async () =>
    s.run(
      `return document.querySelector('[data-tab-id="' + arguments[0] + '"] .tab-title')?.textContent === "work · 2";`,
      shellId,
    ),
  );
  const tabs = await gatewayCall(gateway, "GET", "/v1/tabs");
  const named = Array.isArray(tabs.body) ? tabs.body.filter((t) => t.name === "work") : [];
  assert(
    named.length === 1 && named[0].id === helper.sessionId,
    `GET /v1/tabs with an earlier shell in a work folder: ${JSON.stringify(tabs)}`,
  );
  const read = await run(["read", "work"]);
  assert(read.code === 0 && read.out.includes("fake agent ready"), `read work: ${JSON.stringify(read)}`);
  await s.run(`window.__corvellaTest.state().closeTab(arguments[0]); return true;`, shellId);
  await waitFor("the shell closed", async () => !(await state(s)).some((t) => t.id === shellId));
}

// prompt and ask from the tool, the gateway beside them, and the cards they raise.
async function promptAsk(
  s,
  { run, helper, lead, short, gateway, out, agentFolder },
) {
  await s.run(`window.__corvellaTest.state().setLocale('en'); return true;`);
  // The window has to see the agent in the helper's pane; a detection that
  // never does is the program's fault, not a missing tool.
  await waitFor(
    "the helper marked as running an agent",
    async () => {
      const p = (await panes(s)).find((x) => x.id === helper.id);
      return p.agentLive === true ? true : null;
    },
    60000,
  );
  await collectEvents(s, "coord-approve");
  let cards = 0;

  // Two tabs in two folders, renamed: the registry and the gateway know
  // the panes by those names.
  await renameTabOf(s, helper, "work");
  await renameTabOf(s, lead, "home");
  const tabs = await waitFor("the gateway naming both tabs", async () => {
    const r = await gatewayCall(gateway, "GET", "/v1/tabs");
    const names = Array.isArray(r.body) ? r.body.map((t) => t.name) : [];
    return names.includes("home") && names.includes("work") ? r : null;
  });
  assert(
    tabs.body.find((t) => t.name === "work").id === helper.sessionId &&
      tabs.body.find((t) => t.name === "home").id === lead.sessionId,
    `GET /v1/tabs: ${JSON.stringify(tabs)}`,
  );
  const read = await gatewayCall(gateway, "GET", "/v1/read?tab=work");
  assert(
    read.status === 200 &&
      read.body.tab === "work" &&
      read.body.output.includes("fake agent ready"),
    `GET /v1/read?tab=work: ${JSON.stringify(read)}`,
  );
  console.log("  the gateway knows the tabs as home and work");
  await personsNameKept(s, { run, helper, gateway, folder: join(agentFolder, "..", "x", "work") });
  console.log("  an earlier shell in a folder named work left the person's tab its name");

  await keysAsCardComes(s, {
    run,
    lead,
    helper,
    short,
    card: ++cards,
    agentFolder,
  });
  console.log("  keys typed as the card came answered nothing");
  await tabEnterAsCardComes(s, { gateway, lead, helper });
  cards++;
  console.log(
    "  Tab and Enter as the card came allowed nothing and changed no setting",
  );

  const asking = run(["ask", short, "and the answer is?"]);
  await allowApproval(s, ++cards);
  const asked = await asking;
  assert(
    asked.code === 0 && asked.out === "answer to: and the answer is?\n",
    `ask: ${JSON.stringify(asked)}`,
  );

  const hungUp = "typed for a client that hung up";
  await hungUpGateway(s, { gateway, text: hungUp });
  cards++;
  console.log("  the card of a client that hung up was withdrawn");
  await twoQueuedCards(s, {
    gateway,
    helper,
    first: "queued card number one",
    second: "queued card number two",
  });
  cards += 2;
  console.log("  a double click answered the first of two cards only");
  await keysOnArmedCard(s, { run, short, lead });
  cards += 3;
  console.log(
    "  Tab×3 Enter and a click beside then Tab Enter Enter widened nothing: the gate still asks",
  );
  await floodFromOnePane(s, { out, lead });
  cards += 5;
  console.log(
    "  100 prompts from one pane: 5 cards, 95 refused with the reason, and Always deny emptied the queue",
  );
  const screenNow = ((await screen(s, helper.id)) ?? []).join("\n");
  assert(
    !screenNow.includes(hungUp) && !screenNow.includes("queued card number two"),
    `a refused prompt was typed:\n${screenNow}`,
  );

  await forcedIntoLead(s, { run, helper, lead, card: ++cards, out });
  cards++;
  console.log(
    "  a helper forcing the moment the question shows met the card first; unforced, it was refused as not ready",
  );

  await spawnedKeepsItsName(s, { run, out });
  console.log("  a spawned helper is still found by its name 20 s on");
}

async function main() {
  if ((mode === "send" || mode === "bridge") && sshdUnavailable()) {
    console.log(`skipped: ${sshdUnavailable()}`);
    process.exit(77);
  }
  const box = new Sandbox("coord");
  let account = null;
  let sshd = null;
  try {
    const more = [];
    if (mode === "send" || mode === "bridge") {
      account = makeAccount(mode === "send" ? "coordsend" : "coordbridge");
      box.afterDispose.push(account.remove);
      sshd = new Sshd(box);
      await sshd.start();
      const key = mode === "bridge" ? signInKey(box, account) : "";
      const server = (id, name, coordAllowed) =>
        savedServer({
          id,
          name,
          sshd,
          account,
          auth:
            mode === "bridge"
              ? ['auth = "key"', `keyRef = ${JSON.stringify(key)}`]
              : ['auth = "password"'],
          coordAllowed,
        });
      more.push(...server(SERVER_ID, "loopback sshd", true));
      // The same server saved a second time, its panes not taking part.
      if (mode === "bridge")
        more.push(...server(OUTSIDE_ID, OUTSIDE_NAME, false));
      trustSshd(box, sshd);
    }
    // prompt-ask reaches the pane through the HTTP gateway too, whose token
    // the program keeps in a keyring of the sandbox's own.
    const gatewayPort = mode === "prompt-ask" ? await freePort() : 0;
    if (gatewayPort) await startKeyring(box);
    writeStore(
      box,
      more,
      gatewayPort
        ? ["gatewayEnabled = true", `gatewayPort = ${gatewayPort}`]
        : [],
    );
    // Not named like either tab below: a pane is known by its tab's name,
    // never by its folder's.
    const work = join(box.root, "agent");
    mkdirSync(work);
    // Started under a Claude script name, as npm installs the real one, so
    // the window's process watch sees an agent in the pane.
    const agentScript = join(box.root, "claude.mjs");
    symlinkSync(join(here, "fake_agent.mjs"), agentScript);
    // The agent command the window types into a helper tab it opens.
    const bin = join(box.root, "bin");
    mkdirSync(bin);
    writeFileSync(
      join(bin, "claude"),
      `#!/bin/sh\ncd '${work}' && exec node '${agentScript}' "conv-e2e-spawned-$$" --quiet-start\n`,
      { mode: 0o755 },
    );
    box.env.PATH = `${bin}:${box.env.PATH}`;
    const driver = await Driver.start(box);
    const s = await driver.newSession(binary, ["--automation"]);
    await waitFor("the embedded page", async () =>
      (await s.url()).startsWith(OWN_ORIGIN),
    );
    await waitFor("the welcome screen", async () =>
      s.run(`return !!document.querySelector('.welcome');`),
    );
    // The first-run wizard of a fresh home is closed as its Skip button
    // does: the scenarios click the window under it.
    await waitFor("the automation hooks", async () =>
      s.run(
        `const h = window.__corvellaTest; if (!h) return false; h.state().toggleOnboard(false); return true;`,
      ),
    );

    // Two tabs: the helper with the fake agent, the lead with a shell.
    // Tabs open through the page's own action: the key bindings have their
    // own suite, and keys sent on a busy machine can go astray.
    const openTab = () =>
      s.run(`window.__corvellaTest.state().openLocalTab(); return true;`);
    await openTab();
    await waitFor(
      "the first shell",
      async () =>
        (await panes(s)).filter((p) => p.status === "connected").length === 1,
      60000,
    );
    const helper = (await panes(s))[0];
    // A pane takes part by the first folder the window reports for it (here
    // the home, a project that takes part); one whose shell moved on before
    // that report is never admitted. The folder changes below wait for it.
    const takingPart = (pane, what) =>
      waitFor(
        what,
        async () =>
          (await panes(s)).find((p) => p.id === pane.id)?.coordActive === true,
        60000,
      );
    await takingPart(helper, "the first shell taking part");
    // A conversation id of this run alone: the program looks a conversation
    // up by its id in every project folder, and a run that was killed leaves
    // its folder behind.
    await typeInto(
      s,
      helper.sessionId,
      `cd ${work} && node ${agentScript} conv-e2e-${process.pid}\n`,
    );
    await waitScreen(
      s,
      helper.id,
      (t) => t.includes("fake agent ready"),
      "the fake agent",
    );
    if (mode === "agent-state") {
      await agentStates(s, helper);
      return;
    }

    await openTab();
    await waitFor(
      "the second shell",
      async () =>
        (await panes(s)).filter((p) => p.status === "connected").length === 2,
      60000,
    );
    const lead = (await panes(s)).find((p) => p.id !== helper.id);
    await takingPart(lead, "the second shell taking part");
    // Each run of the tool is a numbered file of arguments and a short
    // typed line ("./r 3"), since long typed lines are where keys go astray.
    const out = join(box.root, "out");
    mkdirSync(out);
    writeFileSync(
      join(out, "r"),
      `#!/bin/sh\neval "${tool} $(cat "$1.args")" < "$1.in" > "$1.out" 2> "$1.err"\necho "run-$(($1*1000))-exit-$?"\n`,
      { mode: 0o755 },
    );
    await typeInto(s, lead.sessionId, `cd ${out}\n`);
    let runs = 0;
    const run = async (args, stdin = "", ms = 120000) => {
      const n = ++runs;
      const f = (ext) => join(out, `${n}.${ext}`);
      writeFileSync(
        f("args"),
        args.map((a) => `'${a.replaceAll("'", `'\\''`)}'`).join(" "),
      );
      writeFileSync(f("in"), stdin);
      await typeInto(s, lead.sessionId, `./r ${n}\n`);
      const marker = new RegExp(`run-${n * 1000}-exit-(\\d+)`);
      const lines = await waitScreen(
        s,
        lead.id,
        (t) => marker.test(t),
        `corvella ${args.join(" ")}`,
        ms,
      );
      const code = Number(marker.exec(lines.join("\n"))[1]);
      return {
        code,
        out: readFileSync(f("out"), "utf8"),
        err: readFileSync(f("err"), "utf8"),
      };
    };

    await waitFor(
      "both panes taking part",
      async () => (await panes(s)).every((p) => p.coordActive === true),
      60000,
    );
    const helperId = (await panes(s)).find((p) => p.id === helper.id).sessionId;
    const leadId = (await panes(s)).find((p) => p.id === lead.id).sessionId;
    const short = helperId.slice(0, 8);

    if (mode === "list-read") {
      const listed = await run(["list"]);
      assert(listed.code === 0, `list: ${JSON.stringify(listed)}`);
      for (const id of [helperId, leadId])
        assert(
          listed.out.split("\n").some((l) => l.includes(id.slice(0, 8))),
          `list lacks ${id}: ${listed.out}`,
        );
      const read = await run(["read", short]);
      assert(
        read.code === 0 && read.out.includes("fake agent ready"),
        `read: ${JSON.stringify(read)}`,
      );
      // The caller is named as the tab strip names its tab.
      const leadTab = (await state(s)).find((t) => t.panes.some((p) => p.id === lead.id));
      const shown = await s.run(
        `return document.querySelector('[data-tab-id="' + arguments[0] + '"] .tab-title')?.textContent ?? null;`,
        leadTab.id,
      );
      const who = await run(["whoami"]);
      assert(
        who.code === 0 && shown && who.out.startsWith(`${shown} (${leadId})`),
        `whoami: ${JSON.stringify(who)}; the tab strip shows ${JSON.stringify(shown)}`,
      );
      return;
    }

    if (mode === "send") {
      await sendToServer(s, { run, account, leadId, out });
      return;
    }

    if (mode === "bridge") {
      const runBridge = bridgeRunner(s, account);
      const remote = await bridgeFromServer(s, {
        box,
        account,
        sshd,
        helper,
        helperId,
        lead,
        runBridge,
      });
      await tmuxTwins(s, { account, runBridge });
      await joinFromServer(s, { runBridge, box, helperId, remote });
      await joinMenuOfServers(s);
      return;
    }

    if (mode === "acting") {
      await acting(s, {
        run,
        openTab,
        helper,
        lead,
        work,
        agentScript,
        leadId,
        helperId,
      });
      return;
    }

    await promptAsk(s, {
      run,
      helper,
      lead,
      short,
      gateway: gatewayClient(s, gatewayPort),
      out,
      agentFolder: work,
    });
  } finally {
    await sshd?.stop();
    await box.dispose();
  }
}

await main();
console.log(`ok - end to end (${mode})`);
const steps = takeStepTimes();
if (steps) console.log(steps);
process.exit(0);
