import { answerFind, type FindHeld, type FindMessage } from './find_match';

const held: FindHeld = { lines: [], counted: null };
self.onmessage = (e: MessageEvent<FindMessage>) => {
  const answer = answerFind(held, e.data);
  if (answer) self.postMessage(answer);
};
