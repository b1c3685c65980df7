#!/usr/bin/env node
// A stand-in for the claude and codex command lines, installed under both
// names: started with a task, as a helper tab starts its agent, it takes
// the task as its first prompt. It notes its name, folder and arguments in
// $FAKE_AGENT_LOG (one JSON line per start), reports its state with the
// status marks an agent's hook prints, keeps its conversation in the
// Claude layout under ~/.claude/projects, shows an input box, and answers
// every prompt with "answer to: <prompt>" a moment later. A prompt saying
// "needs approval" first asks a numbered yes/no question that takes one
// key without Enter, as the real agent's menu does: "1" goes on, any of
// "2", Escape declines.

import { appendFileSync, mkdirSync } from "node:fs";
import { userInfo } from "node:os";
import { basename, join } from "node:path";

const agent = basename(process.argv[1]) === "codex" ? "codex" : "claude";
const args = process.argv.slice(2);
const cwd = process.cwd();
const sid = `helper-${agent}-${process.pid}-${Date.now()}`;
if (process.env.FAKE_AGENT_LOG)
  appendFileSync(
    process.env.FAKE_AGENT_LOG,
    JSON.stringify({ agent, cwd, args }) + "\n",
  );

// Conversations live under the home of the password database, whatever HOME says.
const folder = join(
  userInfo().homedir,
  ".claude",
  "projects",
  cwd.replace(/[^A-Za-z0-9]/g, "-"),
);
mkdirSync(folder, { recursive: true });
const file = join(folder, `${sid}.jsonl`);
const record = (r) =>
  appendFileSync(file, JSON.stringify({ sessionId: sid, cwd, ...r }) + "\n");

const osc = (text) => process.stdout.write(`\x1b]9999;${text}\x07`);
// Started with a task, it reports no state until its first typed prompt, as
// an agent whose hooks are not set up yet: the window then decides by what
// it draws (a spinner frame while it works, then its input box).
let marking = args.length === 0;
const mark = (state) => {
  if (marking) osc(`corvella;${state};${sid};${cwd}`);
};
const rule = "─".repeat(40);
const inputBox = () => process.stdout.write(`${rule}\n> \n${rule}\n`);

const answer = (prompt) => {
  const text = `answer to: ${prompt}`;
  record({
    type: "assistant",
    message: { role: "assistant", content: [{ type: "text", text }] },
  });
  process.stdout.write(`${text}\n`);
  mark("done");
  inputBox();
};

let asking = null;
const onLine = (text) => {
  const prompt = text.trim();
  if (!prompt) return;
  mark("working");
  record({ type: "user", message: { role: "user", content: prompt } });
  process.stdout.write(`thinking about: ${prompt}\n`);
  if (!prompt.includes("needs approval")) {
    setTimeout(() => answer(prompt), 1500);
    return;
  }
  setTimeout(() => {
    asking = prompt;
    mark("waiting");
    process.stdout.write("Do you want to proceed?\n\u276f 1. Yes\n  2. No\n");
  }, 1500);
};

// The menu's answer: one key, never echoed.
const choose = (key) => {
  const prompt = asking;
  asking = null;
  if (key !== "1") {
    process.stdout.write("declined\n");
    mark("done");
    inputBox();
    return;
  }
  process.stdout.write("approved (1), carrying on\n");
  setTimeout(() => answer(prompt), 1500);
};

osc(`corvella-meta;7;default;${agent}`);
process.stdout.write(`fake ${agent} ready\n`);
if (args.length) {
  process.stdout.write("\u2733 working on the task\n");
  onLine(args.join(" "));
}
else {
  mark("done");
  inputBox();
}

// Keys as a terminal in raw mode gives them: echo, backspace, Enter, Ctrl+C.
const tty = process.stdin.isTTY;
if (tty) process.stdin.setRawMode(true);
let typed = "";
process.stdin.setEncoding("utf8");
process.stdin.on("data", (chunk) => {
  for (const ch of chunk) {
    if (asking) {
      if (ch === "1" || ch === "2" || ch === "\x1b") choose(ch);
      continue;
    }
    if (ch === "\r" || ch === "\n") {
      if (tty) process.stdout.write("\n");
      const line = typed;
      typed = "";
      marking = true;
      onLine(line);
    } else if (ch === "\x7f" || ch === "\b") {
      if (typed) {
        typed = [...typed].slice(0, -1).join("");
        if (tty) process.stdout.write("\b \b");
      }
    } else if (ch === "\x03") {
      process.exit(130);
    } else if (ch >= " ") {
      typed += ch;
      if (tty) process.stdout.write(ch);
    }
  }
});
process.stdin.on("end", () => process.exit(0));
