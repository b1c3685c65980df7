import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, test } from 'vitest';
import { pcLabel } from './peer_views_rules';

// The tool names a linked PC by the same rule as the page: both are held to
// one table of cases, which the C++ tests read too.
type Case = { links: [string, string, string][]; labels: string[] };
const table = JSON.parse(readFileSync(join(__dirname, '../../../../tests/peer/pc_labels.json'), 'utf8')) as {
  cases: Case[];
};

describe('a linked PC is named as the tool names it', () => {
  test.each(table.cases.map((c) => [c.links.map((l) => l[1]).join(' / '), c] as const))('%j', (_, c) => {
    const peers = c.links.map(([linkId, name, parent]) => ({ linkId, name, parent }));
    expect(peers.map((p) => pcLabel(p, peers))).toEqual(c.labels);
  });
});
