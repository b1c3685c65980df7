import { describe, expect, test } from 'vitest';
import { GithubError } from '../github/github_store';
import { ghProblemText } from './tool_handlers_github';

describe('the pull request tools', () => {
  test('a missing or signed-out gh comes with the fix the person can make', () => {
    const cases: [GithubError, boolean, string][] = [
      [
        new GithubError('gh is not installed', 'missing'),
        true,
        'gh is not installed (missing) — install with: sudo apt install gh   # or: https://cli.github.com/, then the person runs gh auth login',
      ],
      [
        new GithubError('not signed in', 'auth'),
        false,
        'not signed in (auth) — the person runs `gh auth login` in a terminal tab (never ask for a token)',
      ],
      [new GithubError('no pull request', 'noPr'), false, 'no pull request (noPr)'],
    ];
    for (const [err, onServer, text] of cases) expect(ghProblemText(err, onServer)).toBe(text);
  });
});
