import { expect, test } from 'vitest';
import type { SshConfigListing, SshConfigNote } from '../../api/records';
import { readSshConfigListing } from './ssh_import';

const block = (i: number): SshConfigNote => ({
  kind: i % 2 ? 'match' : 'wildcard',
  detail: `block ${i}`,
  file: `/c/${i}`,
  line: i + 1,
});

// Hosts naming every subset shape of a few blocks, in any order, with and
// without a count of blocks left unnamed.
const shapes: { blocks: number[]; moreBlocks: number }[] = [
  { blocks: [], moreBlocks: 0 },
  { blocks: [0], moreBlocks: 0 },
  { blocks: [2, 0], moreBlocks: 0 },
  { blocks: [0, 1, 2, 3], moreBlocks: 996 },
  { blocks: [], moreBlocks: 5 },
];

test.each(shapes)(
  'a host naming blocks $blocks and $moreBlocks more reads its own notes, then those',
  (shape) => {
    const own: SshConfigNote = { kind: 'keyword', detail: 'ProxyCommand', file: '/c/main', line: 3 };
    const listing: SshConfigListing = {
      hosts: [
        {
          alias: 'a',
          host: 'a',
          user: '',
          port: 22,
          key: null,
          jump: null,
          saved: false,
          notes: [own],
          ...shape,
        },
      ],
      blocks: [0, 1, 2, 3].map(block),
    };
    const [host] = readSshConfigListing(listing);
    const more =
      shape.moreBlocks > 0 ? [{ kind: 'more', detail: String(shape.moreBlocks), file: '', line: 0 }] : [];
    expect(host.notes).toEqual([own, ...shape.blocks.map(block), ...more]);
    expect(host).not.toHaveProperty('blocks');
    // The blocks are the listing's own notes, not a copy per host.
    shape.blocks.forEach((at, i) => expect(host.notes[1 + i]).toBe(listing.blocks[at]));
  },
);
