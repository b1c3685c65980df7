// End-to-end test of the change review with the real program, real git and
// a stand-in agent in the pane: a line comment typed in the review reaches
// the agent; stage, commit and revert change the repository (read back
// with git); the pop-out makes the review window, which closing the review
// destroys.

import { readFileSync, symlinkSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { waitFor } from "./webdriver.mjs";
import { screen, tabsOf } from "./tab_tests.mjs";
import {
  answerCard,
  clickText,
  fill,
  gitIn,
  makeRepo,
  openTabIn,
  startEnglish,
  textOf,
  toastShown,
} from "./git_tests.mjs";

const here = dirname(fileURLToPath(import.meta.url));

const assert = (cond, what) => {
  if (!cond) throw new Error(what);
};

async function windowsOf(s) {
  const r = await s.test("windows");
  assert(r.ok, `windows: ${JSON.stringify(r)}`);
  return r.v;
}

// What the review holds and shows, named in a failure.
async function reviewNow(s) {
  return s.call(`async () => {
    const r = (await window.__corvellaTest.review()).useReview.getState();
    return { busy: r.busy, loading: r.loading, problem: r.problem, error: r.error,
      files: r.files.map((f) => [f.path, f.staged]),
      commitOpen: !!document.querySelector('.rv-commit'),
      message: document.querySelector('.rv-commit textarea')?.value ?? null,
      toasts: window.__corvellaTest.toasts().map((t) => t.text) };
  }`);
}

export function reviewTests({ test, startProgram }) {
  test("review: a line comment reaches the agent; stage, commit and revert change the repository; pop-out and close", async (box) => {
    const repo = makeRepo(box, "shop", {
      "a.txt": "one\ntwo\n",
      "b.txt": "keep\n",
    });
    const s = await startEnglish(box, startProgram);
    const tabId = await openTabIn(s, repo);
    const pane = ((await tabsOf(s)) ?? []).find((t) => t.id === tabId).panes[0];

    // The stand-in agent, under an agent's script name so the process watch sees it.
    const agentScript = join(box.root, "claude.mjs");
    symlinkSync(join(here, "..", "coord", "fake_agent.mjs"), agentScript);
    await s.invoke("ssh_send", {
      sessionId: pane.sessionId,
      b64: Buffer.from(
        `node ${agentScript} conv-review-${process.pid}\n`,
      ).toString("base64"),
    });
    // Its conversation is known once its first mark is read, which names
    // the tab after the agent's folder; on a loaded machine the process can
    // be seen for the review's 5 s before the agent has printed anything.
    await waitFor("the agent seen in its pane, its conversation known and the tab named after its folder", async () =>
      s.run(
        `const st = window.__corvellaTest.state();
         const tab = st.tabs.find((t) => t.id === arguments[0]);
         const p = tab.layout.pane;
         const now = Date.now();
         // Live as the review judges it: the process known for 5 s, or a recent sign of life.
         const live = (p.agentProc && now - (p.agentProcAt ?? now) >= 5000) || now - (p.agentLiveAt ?? 0) < 20000;
         return live && ['idle', 'done'].includes(p.agentState ?? 'idle') &&
           p.agentSession?.sessionId === arguments[1] && tab.title === 'shop';`,
        tabId,
        `conv-review-${process.pid}`,
      ),
    );

    writeFileSync(join(repo, "a.txt"), "one\nTWO\n");
    writeFileSync(join(repo, "new.txt"), "fresh\n");
    // The tab's own menu opens the review.
    await s.run(
      `document.querySelector('[data-tab-id="' + arguments[0] + '"]').dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, clientX: 20, clientY: 20 }));`,
      tabId,
    );
    await clickText(s, ".menu", "Review changes…");
    await waitFor("the changed files", async () =>
      s.run(
        `return [...document.querySelectorAll('.rv-filerow')].map((e) => e.title).join('|') === 'a.txt|new.txt';`,
      ),
    );
    assert(
      (await textOf(s, ".rv-totals")) === "2 files · +2 −1",
      `totals: ${await textOf(s, ".rv-totals")}`,
    );

    // A comment on the added line "TWO".
    await waitFor("the diff of a.txt", async () =>
      s.run(
        `const cell = [...document.querySelectorAll('.rv-cell.add')].find((c) => c.querySelector('.rv-code')?.textContent === 'TWO');
         if (!cell) return false;
         cell.querySelector('.rv-add').click();
         return true;`,
      ),
    );
    await fill(s, ".rv-editor textarea", "Use lower case here");
    await clickText(s, ".rv-editor", "Add comment");
    await clickText(s, ".rv-bar", "Send to agent (1)");
    await toastShown(s, /comment/);
    const sent = (await s.run(`return window.__corvellaTest.toasts();`)).map((t) => t.text);
    assert(sent.includes("Sent 1 comment to the agent in 'shop'"), `toasts: ${JSON.stringify(sent)}`);
    await waitFor("the comment on the agent screen", async () =>
      ((await screen(s, pane.id)) ?? [])
        .join("\n")
        .includes("answer to: 1. a.txt:2 — Use lower case here"),
    );

    // Stage all, then commit what is staged.
    await clickText(s, ".rv-bar", "Stage all");
    await toastShown(s, /^Staged everything$/);
    assert(
      gitIn(box, repo, "diff", "--cached", "--name-only") === "a.txt\nnew.txt",
      "both files staged",
    );
    await clickText(s, ".rv-bar", "Commit…");
    // Written until the field holds it: under load the value set by script
    // was seen lost once (the panel open, the field empty); a refill is
    // named in the log so that a repeat shows.
    const message = "Shout two\n\nfrom the review";
    let fills = 0;
    await waitFor("the commit message in its field", async () => {
      const held = await s.run(`return document.querySelector('.rv-commit textarea')?.value ?? null;`);
      if (held === message) return true;
      if (fills++) console.log(`  the commit message was written again (the field held ${JSON.stringify(held)})`);
      await fill(s, ".rv-commit textarea", message);
      return false;
    });
    await clickText(s, ".rv-commit", "Commit").catch(async (err) => {
      throw new Error(`${err.message}; the review: ${JSON.stringify(await reviewNow(s))}`);
    });
    await answerCard(s, "OK");
    await toastShown(s, /^Committed$/);
    assert(
      gitIn(box, repo, "log", "-1", "--format=%B") ===
        "Shout two\n\nfrom the review",
      "the commit message",
    );
    assert(
      gitIn(box, repo, "status", "--porcelain") === "",
      "nothing left to commit",
    );

    // Revert one file back to the last commit.
    writeFileSync(join(repo, "b.txt"), "spoilt\n");
    await clickText(s, ".rv-head", "⟳");
    // Clicked once the list is read and no reload runs (the button is disabled meanwhile).
    await waitFor("b.txt listed with its revert button", async () =>
      s.run(
        `const b = document.querySelector('.rv-filerow[title="b.txt"] .rv-revert:not([disabled])');
         if (!b) return false;
         b.click();
         return true;`,
      ),
    );
    await answerCard(s, "OK");
    await toastShown(s, /^Reverted 'b.txt'$/);
    assert(
      readFileSync(join(repo, "b.txt"), "utf8") === "keep\n",
      "b.txt is back",
    );

    // Pop-out makes the review window; closing the review destroys it.
    await s.run(`document.querySelector('.rv-popout').click(); return true;`);
    await waitFor("the review window", async () =>
      (await windowsOf(s)).some((w) => w.label === "review"),
    );
    await waitFor("no panel in the main window", async () =>
      s.run(`return !document.querySelector('.review-panel');`),
    );
    await s.call(
      `async () => { const m = await window.__corvellaTest.review(); m.closeReview(); }`,
    );
    await waitFor(
      "the review window gone",
      async () => !(await windowsOf(s)).some((w) => w.label === "review"),
    );
  });
}
