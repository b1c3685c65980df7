import { findMatches, type FindJob } from './find_match';

self.onmessage = (e: MessageEvent<FindJob>) => {
  self.postMessage(findMatches(e.data));
};
