// The window of the coordination suites, shared with the bridge's bench:
// the store file, the page's tabs and panes, typing into a pane, and a
// saved loopback server whose key the program already trusts.

import { execFileSync } from "node:child_process";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { waitFor } from "../e2e/webdriver.mjs";

const assert = (cond, what) => {
  if (!cond) throw new Error(what);
};

/** The store file: coordination on, and the panes' start folder a coordination project. */
export function writeStore(box, more = [], settings = []) {
  const dir = join(box.env.XDG_CONFIG_HOME, "corvella");
  mkdirSync(dir, { recursive: true, mode: 0o700 });
  writeFileSync(
    join(dir, "servers.toml"),
    [
      "version = 4",
      "",
      "[settings]",
      "defaultsVersion = 1",
      "closeToTray = false",
      "confirmQuit = false",
      "useDaemon = false",
      "coordEnabled = true",
      "coordApprove = true",
      ...settings,
      "",
      "[[projects]]",
      // A pane's shell starts in the home the password database names,
      // which in the sandbox is the sandbox's own.
      `path = ${JSON.stringify(box.env.HOME)}`,
      "coord = true",
      "",
      ...more,
    ].join("\n"),
    { mode: 0o600 },
  );
}

export const state = (s) =>
  s.run(`const t = window.__corvellaTest; if (!t) return null;
    const walk = (l) => l.type === 'pane' ? [l.pane] : [...walk(l.a), ...walk(l.b)];
    const st = t.state();
    return st.tabs.map((tab) => ({ id: tab.id, active: tab.id === st.activeTabId,
      panes: walk(tab.layout).map((p) => ({ id: p.id, status: p.status, sessionId: p.sessionId ?? null,
        agentState: p.agentState ?? null, agentLive: p.agentLive ?? null, coordActive: p.coordActive ?? null,
        agentSession: p.agentSession ?? null })) }));`);
export const panes = async (s) => ((await state(s)) ?? []).flatMap((t) => t.panes);

// Types into a pane through the program's own input command, which keeps
// every byte in order (keys sent through WebDriver can arrive out of order
// on a busy machine).
export async function typeInto(s, sessionId, text) {
  const r = await s.invoke("ssh_send", {
    sessionId,
    b64: Buffer.from(text).toString("base64"),
  });
  assert(r.ok, `ssh_send: ${JSON.stringify(r)}`);
}

/** A key pair whose public half signs `account` in (the card's own connections need a saved sign-in). */
export function signInKey(box, account) {
  const key = join(box.root, "id_ed25519");
  execFileSync("ssh-keygen", ["-q", "-t", "ed25519", "-N", "", "-f", key]);
  const ssh = join(account.home, ".ssh");
  mkdirSync(ssh, { recursive: true });
  writeFileSync(join(ssh, "authorized_keys"), readFileSync(`${key}.pub`));
  execFileSync("chown", ["-R", `${account.name}:`, ssh]);
  execFileSync("chmod", ["-R", "go-rwx", ssh]);
  return key;
}

/** A saved server on the loopback sshd, as store lines; `auth` its sign-in lines. */
export const savedServer = ({ id, name, sshd, account, auth, coordAllowed }) => [
  "[[servers]]",
  `id = "${id}"`,
  'kind = "ssh"',
  `name = "${name}"`,
  'host = "127.0.0.1"',
  `port = ${sshd.port}`,
  `user = "${account.name}"`,
  ...auth,
  'term = "xterm-256color"',
  `coordAllowed = ${coordAllowed}`,
  "",
];

/** The sshd's key trusted already: its first-connection card has a suite of its own. */
export function trustSshd(box, sshd) {
  const [algorithm] = readFileSync(
    join(sshd.dir, `host_ed25519_${sshd.keys}.pub`),
    "utf8",
  ).split(" ");
  const config = join(box.env.XDG_CONFIG_HOME, "corvella");
  mkdirSync(config, { recursive: true, mode: 0o700 });
  writeFileSync(
    join(config, "known_hosts"),
    `127.0.0.1:${sshd.port}:${algorithm} ${sshd.fingerprint}\n`,
  );
}

/** Opens an SSH tab on a saved server and gives its pane once connected. */
export async function openServerTab(s, serverId) {
  const before = (await panes(s)).map((p) => p.id);
  await s.run(
    `const st = window.__corvellaTest.state(); st.openSshTab(st.servers.find((x) => x.id === arguments[0])); return true;`,
    serverId,
  );
  return waitFor(
    `an SSH pane of ${serverId} connected`,
    async () =>
      (await panes(s)).find(
        (p) => !before.includes(p.id) && p.status === "connected",
      ) ?? null,
    90000,
  );
}

