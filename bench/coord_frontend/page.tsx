// The page of the coordination front-end benchmark, built by run.mjs: the
// landed tab bar mounted on the main store over a fake desktop program, 100
// tabs holding 200 panes (leads with helpers, ties, a fan-out, two talks).
// Each store change is applied once: the bar's render of it is timed, then
// the coordination subscribers are timed on the same new state.

import { flushSync } from "react-dom";
import { createRoot } from "react-dom/client";
import "../../web/src/styles/base.css";
import "../../web/src/styles/chrome.css";
import "../../web/src/features/tabs/tabs.css";
import { TabBar } from "../../web/src/features/tabs/tab_bar";
import { publishTalkPairs } from "../../web/src/features/tabs/tab_talks";
import { useStore } from "../../web/src/app/main_store";
import type { Layout, Pane, Tab } from "../../web/src/store/tab_types";
import { installFakeBackend } from "../../web/src/testing/fake_backend";
import { SUBSCRIBERS } from "./subscribers";

const TABS = 100;
const STATES = ["idle", "working", "waiting", "done", "stalled"] as const;

function seededRandom(seed: number) {
  let s = seed >>> 0;
  return () => {
    s = (Math.imul(s, 1664525) + 1013904223) >>> 0;
    return s / 2 ** 32;
  };
}

/** Tab i has panes t{i}-a and t{i}-b; every tenth tab leads the next three (spawned, tied, spawned). */
function makeTabs(): Tab[] {
  const tabs: Tab[] = [];
  for (let i = 0; i < TABS; i++) {
    const pane = (side: string): Layout => ({
      type: "pane",
      pane: {
        id: `t${i}-${side}`,
        kind: i % 7 === 0 ? "ssh" : "local",
        title: `agent ${i}${side}`,
        status: "connected",
        sessionId: `s${i}-${side}`,
        cwd: `/work/project-${i % 13}`,
        agentState: STATES[i % STATES.length],
        agentProc: "claude",
      } as Pane,
    });
    const tab: Tab = {
      id: `t${i}`,
      title: `tab ${i}`,
      activePaneId: `t${i}-a`,
      layout: {
        type: "split",
        id: `t${i}-s`,
        dir: "row",
        ratio: 0.5,
        a: pane("a"),
        b: pane("b"),
      },
    };
    const lead = i - (i % 10);
    if (i % 10 === 1 || i % 10 === 3) tab.coord = { leadPaneId: `t${lead}-a` };
    if (i % 10 === 2) tab.link = { leadPaneId: `t${lead}-b` };
    if (i >= 90 && i % 10 >= 5)
      tab.fanout = {
        id: "fan-bench",
        letter: String.fromCharCode(65 + (i % 10)),
      };
    tabs.push(tab);
  }
  return tabs;
}

interface Sample {
  bar: number;
  coord: number;
  each: number[];
}

/** Runs `rounds` store changes; answers the samples and the checks of both sides. */
function run(rounds: number, warmup: number) {
  const random = seededRandom(7);
  const samples: Sample[] = [];
  const checks: number[] = [];
  for (let r = 0; r < warmup + rounds; r++) {
    const s0 = useStore.getState();
    const tab = s0.tabs[Math.floor(random() * TABS)];
    const side = random() < 0.5 ? "a" : "b";
    const kind = random();
    const t0 = performance.now();
    flushSync(() => {
      if (kind < 0.8)
        s0.setPane(tab.id, `${tab.id}-${side}`, {
          agentState: STATES[r % STATES.length],
        });
      else if (kind < 0.9) s0.renameTab(tab.id, `tab ${tab.id} #${r}`);
      else s0.setActive(tab.id);
    });
    const t1 = performance.now();
    const state = useStore.getState();
    const each: number[] = [];
    let check = 0;
    for (const [, subscriber] of SUBSCRIBERS) {
      const a = performance.now();
      check += subscriber(state, s0);
      each.push(performance.now() - a);
    }
    const t2 = performance.now();
    if (r < warmup) continue;
    samples.push({ bar: t1 - t0, coord: t2 - t1, each });
    checks.push(check);
  }
  const drawn = document.querySelectorAll(
    ".tab-bar [data-tab-id], .helper-row [data-tab-id]",
  ).length;
  return { samples, checks, drawn, names: SUBSCRIBERS.map(([name]) => name) };
}

declare global {
  interface Window {
    __bench?: { run: typeof run; ready: boolean };
  }
}

installFakeBackend({
  commands: {
    load_config: () => ({
      version: 1,
      settings: {},
      folders: [],
      servers: [],
      snippets: [],
      projects: [],
      workspaces: [],
      recipes: [],
    }),
    save_settings: () => null,
  },
});
const tabs = makeTabs();
useStore.setState({
  tabs,
  activeTabId: "t0",
  settings: { collectLinkedHelpers: true, helperRowAllTabs: false } as never,
  locale: "en",
});
publishTalkPairs([
  ["t4-a", "t5-a"],
  ["t14-b", "t16-a"],
]);
createRoot(document.getElementById("root")!).render(
  <TabBar customTitlebar={false} />,
);
window.__bench = { run, ready: true };
