// The coordination subscribers of the window: each runs on every change of
// the main store, given the new and the previous state, and answers a
// number that depends on all it computed (the benchmark checks it, so that
// no subscriber can get faster by doing less). One line each.

import type { MainStore as MainState } from "../../web/src/store/types";
import { buildTabTree } from "../../web/src/features/tabs/tab_look";
import { useTabTalks } from "../../web/src/features/tabs/tab_talks";
import {
  agentStatesOf,
  chiefPaneOf,
  prunedMarks,
} from "../../web/src/features/chief/chief_logic";
import type { ChiefMark } from "../../web/src/features/chief/chief_store";
import {
  lookAtPanes,
  pickItems,
  progressSent,
} from "../../web/src/features/coord/work_queue_pass";
import type { QueueItem } from "../../web/src/features/coord/work_queue";

// A clock that stands still, so that no mark ages and no item goes stale
// between rounds: every round does the same work on a new state.
const NOW = 1_000_000;

// The chief has handed out work to ten tabs.
const MARKS: Record<string, ChiefMark> = Object.fromEntries(
  Array.from({ length: 10 }, (_, i) => [
    `s${i}-a`,
    { at: NOW, text: `task ${i}` },
  ]),
);

// The queue has a task out with one pane, and a shared and an own line waiting.
const ITEMS: QueueItem[] = [
  {
    id: "q1",
    text: "out",
    paneId: "t1-a",
    label: "",
    state: "sent",
    at: NOW,
    sentAt: NOW,
    sentTo: "t1-a",
  },
  { id: "q2", text: "shared", paneId: "", label: "", state: "wait", at: NOW },
  { id: "q3", text: "own", paneId: "t2-b", label: "", state: "wait", at: NOW },
];

export type Subscriber = (state: MainState, prev: MainState) => number;

export const SUBSCRIBERS: Array<[string, Subscriber]> = [
  [
    "tree",
    (s) =>
      buildTabTree(
        s.tabs,
        s.settings?.collectLinkedHelpers !== false,
        useTabTalks.getState().pairs,
      ).visual.length,
  ],
  [
    "chief upkeep",
    (s) => {
      const states = agentStatesOf(s.tabs);
      const marks = prunedMarks(MARKS, states, NOW) ?? MARKS;
      return (
        (chiefPaneOf(s.tabs) ? 1 : 0) + states.size + Object.keys(marks).length
      );
    },
  ],
  [
    "queue pass",
    (s) => {
      const panes = lookAtPanes(
        s.tabs,
        NOW,
        () => true,
        () => false,
      );
      const progress = progressSent(ITEMS, panes, NOW);
      const picks = pickItems(progress.items, panes, []);
      return panes.length + progress.items.length + (picks.length >= 0 ? 1 : 0);
    },
  ],
];
