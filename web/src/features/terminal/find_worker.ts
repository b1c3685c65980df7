import { answerFind, findMatches, type FindMessage } from './find_match';

const held = { lines: [] as string[] };
self.onmessage = (e: MessageEvent<FindMessage>) => {
  const answer = answerFind(held, e.data, findMatches);
  if (answer) self.postMessage(answer);
};
