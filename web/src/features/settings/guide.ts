// The help cards of the guide section, their search and the key names in
// their texts.

export const GUIDE_GROUPS: ReadonlyArray<{ title: string; cards: readonly string[] }> = [
  {
    title: 'guide.groupStart',
    cards: [
      'manual.servers',
      'manual.local',
      'manual.quick',
      'manual.folders',
      'manual.forward',
      'manual.sftp',
      'guide.keys',
    ],
  },
  {
    title: 'guide.groupTerm',
    cards: [
      'manual.tabs',
      'manual.termKeys',
      'manual.palette',
      'manual.edit',
      'manual.transcript',
      'guide.quickbar',
      'guide.drop',
      'guide.paneToolbar',
    ],
  },
  {
    title: 'guide.groupAgent',
    cards: [
      'manual.agent',
      'guide.panel',
      'guide.resume',
      'guide.ccDiff',
      'guide.dash',
      'guide.usage',
      'manual.jumpAgent',
      'manual.webhook',
      'manual.snippet',
      'manual.paste',
      'guide.tmux',
    ],
  },
];

export interface GuideCard {
  title: string;
  body: string;
}

export interface GuideGroupView {
  title: string;
  cards: GuideCard[];
}

/** The groups with the cards a search shows; groups without a shown card are left out. */
export function filterGuide(query: string, t: (key: string) => string): GuideGroupView[] {
  const q = query.trim().toLowerCase();
  return GUIDE_GROUPS.map((group) => ({
    title: t(group.title),
    cards: group.cards
      .map((card) => ({ title: t(`${card}T`), body: t(`${card}B`) }))
      .filter((card) => !q || card.title.toLowerCase().includes(q) || card.body.toLowerCase().includes(q)),
  })).filter((group) => group.cards.length > 0);
}

const KEY_PATTERN = /(?:Ctrl|Shift|Alt|Cmd)(?:\+[A-Za-z0-9,\\[\]←→↑↓-]+)+|(?<![A-Za-z0-9])F\d{1,2}(?!\d)/g;

/** A text cut into plain runs and key names, in order. */
export function splitKeys(text: string): Array<{ text: string; key: boolean }> {
  const parts: Array<{ text: string; key: boolean }> = [];
  let at = 0;
  for (const match of text.matchAll(KEY_PATTERN)) {
    const start = match.index ?? 0;
    if (start > at) parts.push({ text: text.slice(at, start), key: false });
    parts.push({ text: match[0], key: true });
    at = start + match[0].length;
  }
  if (at < text.length) parts.push({ text: text.slice(at), key: false });
  return parts;
}

/** A text cut around the first place the query occurs (any case): before, the match, after. */
export function splitFirstMatch(text: string, query: string): [string, string, string] | null {
  const q = query.trim().toLowerCase();
  const at = q ? text.toLowerCase().indexOf(q) : -1;
  if (at < 0) return null;
  return [text.slice(0, at), text.slice(at, at + q.length), text.slice(at + q.length)];
}
