// @vitest-environment node
// The screens the prompt op's C++ rule is tested on too (both written from
// one table by tools/gen_question_shapes.mjs, with the answers both sides
// must give): every shape of question x every script's question mark x
// markup and closing marks x menus, with older blocks above and the agent's
// hint lines below.
import { readFileSync } from 'node:fs';
import { describe, expect, test } from 'vitest';
import { lastQuestionLine } from '../agents/transcript';
import { showsQuestion } from './approvals';

interface Case {
  screen: string;
  question: boolean;
  line: string;
}

const corpus: Case[] = JSON.parse(
  readFileSync(new URL('../../generated/questionCorpus.json', import.meta.url), 'utf8'),
);

describe('the shared corpus of question screens', () => {
  test('holds screens that ask and screens that do not, with and without a question line', () => {
    expect(corpus.some((c) => c.question)).toBe(true);
    expect(corpus.some((c) => !c.question)).toBe(true);
    expect(corpus.some((c) => c.line)).toBe(true);
    expect(corpus.some((c) => !c.line)).toBe(true);
  });

  test('every screen shows a question exactly when the prompt op reads one', () => {
    const wrong = corpus.filter((c) => showsQuestion(c.screen) !== c.question);
    expect(wrong.slice(0, 20)).toEqual([]);
  });

  test("every screen's question line is the one it was built with, never an older block's or the menu's", () => {
    const wrong = corpus.filter((c) => lastQuestionLine(c.screen) !== c.line);
    expect(wrong.slice(0, 20).map((c) => ({ ...c, got: lastQuestionLine(c.screen) }))).toEqual([]);
  });
});
