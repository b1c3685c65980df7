// @vitest-environment node
import { beforeEach, describe, expect, it, vi } from 'vitest';

const posted: Array<{ cmd: string; args: unknown }> = [];
let answer = 0;
vi.mock('./bridge', () => ({
  postToNative: (cmd: string, args: unknown) => {
    posted.push({ cmd, args });
    return Promise.resolve(`${cmd} #${++answer}`);
  },
}));

const { askEarly, dropEarlyAnswers, invokeCommand } = await import('./invoke');

describe('early answers', () => {
  beforeEach(() => {
    dropEarlyAnswers();
    posted.length = 0;
    answer = 0;
  });

  it('the first call without arguments takes the answer asked early; later calls ask again', async () => {
    askEarly('load_config');
    askEarly('load_config');
    expect(posted).toHaveLength(1);
    expect(await invokeCommand('load_config')).toBe('load_config #1');
    expect(await invokeCommand('load_config')).toBe('load_config #2');
    expect(posted).toHaveLength(2);
  });

  it('a call with arguments never takes it, and a dropped answer is asked afresh', async () => {
    askEarly('daemon_sessions');
    expect(await invokeCommand('daemon_sessions', { all: true })).toBe('daemon_sessions #2');
    dropEarlyAnswers();
    expect(await invokeCommand('daemon_sessions')).toBe('daemon_sessions #3');
    expect(posted.map((p) => p.args)).toEqual([{}, { all: true }, {}]);
  });
});
