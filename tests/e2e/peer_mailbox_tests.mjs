// Two programs linked through the mailbox on an SSH server, with no LAN
// between them: their network namespace has only its loopback, where the
// server listens, so neither finds a LAN address and every letter goes
// through the server. The host's lead is an SSH tab on that server, signed
// in to an account made for the test. A code is good for one join; a
// denied join leaves nothing on the guest; a disconnect takes the link's
// keys and box off the server, and what a disconnect could not do while
// the server was down, or while it refused every key, is done by the next
// retry once it is back: a leave counts only once the server answered it.

import { spawnSync } from 'node:child_process';
import { chmodSync, existsSync, readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { Sandbox, collectEvents, completeLines, eventsNamed, skip, waitFor } from './webdriver.mjs';
import { explained, inviteInDialog, joinInDialog, withTwoPrograms } from './peer_tests.mjs';
import { Sshd, makeAccount, sshdUnavailable } from './sshd_fixture.mjs';
import { openServerTab, saveServer } from './sftp_tests.mjs';
import { tabsOf } from './tab_tests.mjs';

const assert = (cond, what) => {
  if (!cond) throw new Error(what);
};

const SERVER_ID = 'mailbox-server';
const SERVER_NAME = 'mailbox sshd';
// Owed server work is tried again this often (seconds) instead of every ten
// minutes.
const OWED_PASS = { host: 2, guest: 2 };

/**
 * Runs `body` with host and guest in a namespace without a LAN, an sshd on
 * its loopback for a throw-away account, and the host's saved server for
 * that account with its password in the host's keyring.
 */
function withMailbox(startProgram, binary, body) {
  const why = sshdUnavailable();
  if (why) skip(why);
  return withTwoPrograms(startProgram, binary, body, {
    lan: false,
    prepare: async ({ host, guest, net, own }) => {
      // Made before the server's sandbox copies the password files.
      const account = makeAccount('mbox');
      const server = own(new Sandbox('peer-sshd', { ownMounts: true, net }));
      server.afterDispose.push(account.remove);
      const sshd = new Sshd(server);
      await sshd.start();
      saveServer(host, { id: SERVER_ID, name: SERVER_NAME, port: sshd.port, account });
      host.env.CORVELLA_TEST_OWED_PASS_SECONDS = String(OWED_PASS.host);
      guest.env.CORVELLA_TEST_OWED_PASS_SECONDS = String(OWED_PASS.guest);
      return { account, sshd };
    },
  });
}

/** The host's lead: an SSH tab on the saved server, its host key accepted. */
async function openServerLead(hs, sshd) {
  await waitFor('the saved server in the page store', async () =>
    hs.run(`return window.__corvellaTest.state().servers?.some((x) => x.id === arguments[0]);`, SERVER_ID),
  );
  await openServerTab(hs, SERVER_ID, sshd);
  await waitFor('the SSH lead connected', async () => {
    const panes = ((await tabsOf(hs)) ?? []).flatMap((t) => t.panes);
    return panes.length === 1 && panes[0].status === 'connected' && panes[0].sessionId;
  });
}

/** An invite made in the host's dialog for its lead on the server: its code and link. */
async function inviteOnServer(hs) {
  const code = await inviteInDialog(hs);
  const links = await hs.invoke('peer_list');
  assert(links.ok && links.v.length >= 1, `the host's links: ${JSON.stringify(links)}`);
  const pending = links.v.filter((l) => l.status === 'pending');
  assert(pending.length === 1, `the host's open invites: ${JSON.stringify(links.v)}`);
  assert(pending[0].serverName === SERVER_NAME, `the invite's server: ${JSON.stringify(pending[0])}`);
  await hs.run(`document.querySelector('.peer-dialog .btn.icon')?.click();`);
  return { code, linkId: pending[0].linkId };
}

/** The guest's join results for `linkId` so far. */
const joinResults = async (gs, linkId) =>
  (await eventsNamed(gs, 'peer-join-result')).map((e) => e.payload).filter((p) => p.linkId === linkId);

/** A link made through the mailbox: invite, join, Allow, online on both. */
async function linkThroughMailbox(hs, gs) {
  const { code, linkId } = await inviteOnServer(hs);
  await joinInDialog(hs, gs, code);
  await hs.click('.peer-allow');
  await bothSee(
    hs,
    gs,
    'the link online on both PCs',
    (h, g) => h.length === 1 && g.length === 1 && h[0].status === 'online' && g[0].status === 'online',
  );
  await closeGuestDialog(gs);
  return { code, linkId };
}

const closeGuestDialog = (gs) => gs.run(`document.querySelector('.peer-dialog .btn.icon')?.click();`);

/** Waits until both PCs' link lists pass `wanted`. */
const bothSee = (hs, gs, what, wanted) =>
  explained([hs, gs], what, async () => {
    const [h, g] = await Promise.all([hs.invoke('peer_list'), gs.invoke('peer_list')]);
    return h.ok && g.ok && wanted(h.v, g.v);
  });

const keysFile = (account) => join(account.home, '.ssh', 'authorized_keys');
const keyLines = (account) => completeLines(keysFile(account)).filter((l) => l.includes('corvella-peer-'));
const boxOf = (account, linkId) => join(account.home, '.corvella', 'mailbox', linkId);

/** What the server holds of `linkId`, for a failure's message: its key lines and the files left in its box. */
const serverHolds = (account, linkId) => {
  const box = boxOf(account, linkId);
  const files = existsSync(box) ? readdirSync(box, { recursive: true }) : null;
  return `the server holds ${JSON.stringify({ keys: keyLines(account), box: files })}`;
};

/** The server holds no link key and no box of `linkId`. */
const serverClean = (hs, gs, account, linkId, what) =>
  explained(
    [hs, gs],
    what,
    async () => keyLines(account).length === 0 && !existsSync(boxOf(account, linkId)),
    async () => serverHolds(account, linkId),
  );

const dataFile = (box, name) => join(box.env.XDG_CONFIG_HOME, 'corvella', name);
const readJson = (path) => (existsSync(path) ? JSON.parse(readFileSync(path, 'utf8')) : null);

/** Whether the guest's keyring has an entry for the link's key. */
const keyringHolds = (guest, linkId) =>
  spawnSync('secret-tool', ['lookup', 'service', 'Corvella', 'account', `peer-${linkId}`], { env: guest.env })
    .status === 0;

/** Whether the owed list at `path` no longer holds `linkId`. */
const settled = (path, linkId) => !(readJson(path) ?? []).some((e) => e.link === linkId);

/**
 * Disconnect on one PC while the server is down: the link goes from the PC
 * at once, and `file` holds an entry that `owed` matches.
 */
async function disconnectOwing(session, linkId, file, what, owed) {
  const answer = await session.invoke('peer_remove', { linkId });
  const links = await session.invoke('peer_list');
  assert(
    links.ok && links.v.length === 0,
    `the links after the disconnect: ${JSON.stringify({ answer, links })}`,
  );
  const entries = readJson(file);
  assert(
    Array.isArray(entries) && entries.some(owed),
    `${what}: ${JSON.stringify(entries)} (peer_remove: ${JSON.stringify(answer)})`,
  );
}

export function peerMailboxTests({ test, startProgram, binary }) {
  test('peers through a mailbox on sshd: a denied join stores nothing on the guest, a code joins once, and a disconnect takes the link key and box off the server', async () => {
    await withMailbox(startProgram, binary, async ({ guest, hs, gs, account, sshd }) => {
      await openServerLead(hs, sshd);
      await collectEvents(gs, 'peer-join-result');

      // Denied: the guest keeps nothing of the link.
      const denied = await inviteOnServer(hs);
      await joinInDialog(hs, gs, denied.code);
      await hs.click('.peer-deny');
      const [result] = await explained([hs, gs], 'the denial on the guest', async () => {
        const got = await joinResults(gs, denied.linkId);
        return got.length ? got : null;
      });
      assert(!result.ok, `the denied join: ${JSON.stringify(result)}`);
      const guestLinks = await gs.invoke('peer_list');
      assert(
        guestLinks.ok && guestLinks.v.length === 0,
        `the guest's links after the denial: ${JSON.stringify(guestLinks)}`,
      );
      const peers = readJson(dataFile(guest, 'peers.json'));
      assert(
        !JSON.stringify(peers ?? {}).includes(denied.linkId),
        `peers.json after the denial: ${JSON.stringify(peers)}`,
      );
      assert(
        !existsSync(join(dataFile(guest, 'peer-keys'), `${denied.linkId}.key`)),
        'a key file after the denial',
      );
      assert(!keyringHolds(guest, denied.linkId), 'a keyring entry after the denial');
      await closeGuestDialog(gs);
      // The host takes the denied link's key and box off the server.
      await serverClean(hs, gs, account, denied.linkId, 'the denied link off the server');

      // A code joins once: a second join while the first waits is refused.
      const { code, linkId } = await inviteOnServer(hs);
      await joinInDialog(hs, gs, code);
      const again = await gs.invoke('peer_join', { code, pcName: 'laptop' });
      assert(again.ok, `the second peer_join: ${JSON.stringify(again)}`);
      const refused = await explained(
        [hs, gs],
        'the second join refused',
        async () => (await joinResults(gs, linkId)).find((r) => !r.ok) ?? null,
      );
      assert(refused.error === 'peer.err.inviteUsed', `the second join: ${JSON.stringify(refused)}`);

      // The first join still stands: Allow links the two through the server.
      await hs.click('.peer-allow');
      const [h] = await bothSee(hs, gs, 'the link online on both PCs', (h, g) =>
        h.length === 1 && g.length === 1 && h[0].status === 'online' && g[0].status === 'online' ? h : null,
      );
      assert(h.route === 'ssh', `the link's road: ${JSON.stringify(h)}`);
      assert(
        keyLines(account).some((l) => l.endsWith(`corvella-peer-${linkId}`)),
        serverHolds(account, linkId),
      );
      assert(existsSync(boxOf(account, linkId)), serverHolds(account, linkId));
      await closeGuestDialog(gs);

      const removed = await hs.invoke('peer_remove', { linkId });
      assert(removed.ok, `peer_remove: ${JSON.stringify(removed)}`);
      await serverClean(hs, gs, account, linkId, 'the link key and box off the server');
      await bothSee(hs, gs, 'the link gone on both PCs', (h, g) => h.length === 0 && g.length === 0);
    });
  });

  test("peers through a mailbox on sshd that refuses every key (an authorized_keys others may write, under StrictModes): the guest's disconnect keeps its owed leave and key, and the leave is done once the server takes keys again", async () => {
    await withMailbox(startProgram, binary, async ({ guest, hs, gs, account, sshd }) => {
      await openServerLead(hs, sshd);
      const { linkId } = await linkThroughMailbox(hs, gs);

      // Writable by others: sshd turns down every key of the account, while
      // the host's password still signs in.
      chmodSync(keysFile(account), 0o666);
      const leaves = dataFile(guest, 'peers-leave.json');
      await disconnectOwing(gs, linkId, leaves, "the guest's owed leave", (e) => e.link === linkId);
      const keyKept = () =>
        keyringHolds(guest, linkId) || existsSync(join(dataFile(guest, 'peer-keys'), `${linkId}.key`));
      assert(keyKept(), "the guest's link key went while its leave is owed");
      assert(keyLines(account).length > 0, serverHolds(account, linkId));

      chmodSync(keysFile(account), 0o600);
      await explained(
        [hs, gs],
        "the guest's owed leave done",
        async () => settled(leaves, linkId),
        async () => `owed: ${readFileSync(leaves, 'utf8')}; ${serverHolds(account, linkId)}`,
      );
      await serverClean(hs, gs, account, linkId, 'the link key and box off the server');
      assert(!keyKept(), "the guest's link key outlived its leave");
    });
  });

  test('peers through a mailbox on a stopped sshd: the host disconnecting owes the removal and the guest its leave, each done by the next retry once sshd is back', async () => {
    await withMailbox(startProgram, binary, async ({ host, guest, hs, gs, account, sshd }) => {
      await openServerLead(hs, sshd);
      const { linkId } = await linkThroughMailbox(hs, gs);

      await sshd.stop();
      const leaves = dataFile(guest, 'peers-leave.json');
      const cleanups = dataFile(host, 'peers-cleanup.json');
      await disconnectOwing(gs, linkId, leaves, "the guest's owed leaves", (e) => e.link === linkId);
      await disconnectOwing(
        hs,
        linkId,
        cleanups,
        "the host's owed removals",
        (e) => e.link === linkId && e.serverId === SERVER_ID,
      );
      assert(keyLines(account).length > 0, 'the link keys left the server while it was down');

      // Only the server's answer settles a leave, and a server the host has
      // already cleaned refuses the guest's key: the guest's leave must come
      // first. So the server comes back taking keys alone, which keeps the
      // host's password out until the guest has left.
      const owed = async () =>
        `owed: ${readFileSync(leaves, 'utf8')} ${readFileSync(cleanups, 'utf8')}; ${serverHolds(account, linkId)}`;
      await sshd.start({ sameKey: true, passwords: false });
      await explained([hs, gs], "the guest's owed leave done", async () => settled(leaves, linkId), owed);
      await serverClean(hs, gs, account, linkId, 'the link key and box off the server');
      await sshd.stop();
      await sshd.start({ sameKey: true });
      await explained([hs, gs], "the host's owed removal done", async () => settled(cleanups, linkId), owed);
      assert(!keyringHolds(guest, linkId), "the guest's link key outlived its leave");
      assert(
        !existsSync(join(dataFile(guest, 'peer-keys'), `${linkId}.key`)),
        "the guest's key file outlived its leave",
      );
    });
  });
}
