import { act, cleanup, render } from '@testing-library/react';
import type { ReactElement, ReactNode } from 'react';
import { afterEach, beforeAll, beforeEach, describe, expect, test } from 'vitest';
import { useStore } from '../../app/main_store';
import { loadMessages } from '../../i18n/translate';
import { installFakeBackend, type FakeBackend } from '../../testing/fake_backend';
import { fixtureLink } from '../../testing/peer_fixtures';
import { fixturePane, fixtureTab } from '../../testing/tab_fixtures';
import { controlName } from '../../ui/visible_controls';
import { LOOK_ALIKE_MARK } from '../../ui/look_alikes';
import { NamesOnScreenProvider } from '../../ui/shown_text';
import { LinkedPcsSection } from './linked_pcs_section';
import { PeerHelperStrip } from './peer_helper_strip';
import { resetPeerStore, usePeerStore } from './peer_store';
import { PeerViewer } from './peer_viewer';
import { peerHelperGroups } from '../tabs/tab_roles';
import { TabButton, useTabView } from '../tabs/tab_button';
import { TabList } from '../tabs/tab_list';
import { StatusBar } from '../status/status_bar';
import { LinkMenu } from './peer_link_menu';
import { GuestBanner } from './peer_banner';
import { HelperBand } from './peer_band';
import { JoinAskCard } from './peer_ask';

// Every view of a tab, a linked PC or a helper draws the names it was sent
// through the visible rule: a name of each class of character that does not
// read as itself shows that character by name, never as itself.
const CLASSES: readonly (readonly [string, string, string])[] = [
  ['hidden', 'Hel\u200bper', '\u200b'],
  ['bidi', 'evil\u202etxt', '\u202e'],
  ['mixed script', '\u0410lpha', '\u0410'],
  ['whole-script look-alike', '\u0430\u04CF\u0440\u04BB\u0430', '\u04CF'],
  ['compatibility form', '\u{1D5BA}lpha', '\u{1D5BA}'],
  ['fullwidth', '\uFF41lpha', '\uFF41'],
  ['blank-drawn', 'alpha\u2800', '\u2800'],
  ['no-break blank', 'al\u00a0pha', '\u00a0'],
];

let fake: FakeBackend;
const initial = useStore.getState();
beforeAll(() => loadMessages('en'));
beforeEach(() => {
  resetPeerStore();
  fake = installFakeBackend({ commands: { peer_screen: () => 'screen' } });
  useStore.setState({ locale: 'en', tabs: [fixtureTab('lead', [fixturePane('p')])], activeTabId: 'lead' });
});
afterEach(() => {
  onScreen = [];
  cleanup();
  fake.uninstall();
  useStore.setState(initial, true);
});

// The names on screen around each view (the window's set of tabs, PCs and helpers).
let onScreen: string[] = [];
const Around = ({ children }: { children: ReactNode }) => (
  <NamesOnScreenProvider names={onScreen}>{children}</NamesOnScreenProvider>
);
const show = (ui: ReactElement) => render(ui, { wrapper: Around });

/** A tab named `name` that a linked PC's lead of that name sends work to, from a PC of that name. */
const helperTab = (name: string) =>
  fixtureTab('lead', [fixturePane('p', { title: name })], {
    title: name,
    titleManual: true,
    peerHelper: { linkId: 'L', hostName: name, leadName: name },
  });

function Strip() {
  const view = useTabView();
  return view.tabs.map((tab) => (
    <TabButton
      key={tab.id}
      tab={tab}
      title={view.titleOf(tab)}
      active
      view={view}
      dragging={false}
      onPress={() => {}}
    />
  ));
}

/** Every text of `root` a person reads: its text and its tooltips. */
const readable = (root: ParentNode) =>
  [
    (root as HTMLElement).textContent ?? '',
    ...[...root.querySelectorAll('[title], [aria-label]')].flatMap((e) => [
      e.getAttribute('title') ?? '',
      e.getAttribute('aria-label') ?? '',
    ]),
  ].join('\n');

const VIEWS: readonly (readonly [string, (name: string) => ParentNode])[] = [
  [
    'the Linked PCs rows',
    (name) => {
      usePeerStore.setState({
        peers: [fixtureLink('l1', name, { panes: [{ sid: 's1', name, state: 'idle', agent: true }] })],
      });
      return show(<LinkedPcsSection search="" />).container;
    },
  ],
  [
    'the invite row',
    (name) => {
      usePeerStore.setState({ peers: [fixtureLink('i1', '', { status: 'pending', leadName: name })] });
      return show(<LinkedPcsSection search="" />).container;
    },
  ],
  [
    'the helper strip',
    (name) =>
      show(
        <PeerHelperStrip
          group={{
            tabId: 'lead',
            leadName: name,
            hostName: name,
            linkId: 'L',
            status: 'online',
            panes: [{ sid: 's1', name, state: '' }],
          }}
        />,
      ).container,
  ],
  [
    "the other PC's view",
    (name) => {
      usePeerStore.setState({ peers: [fixtureLink('L', name)] });
      act(() => usePeerStore.setState({ viewer: { linkId: 'L', sid: 's1', title: `${name}:${name}` } }));
      return show(<PeerViewer />).container;
    },
  ],
  [
    "a linked PC's menu",
    (name) =>
      show(
        <LinkMenu
          menu={{ at: { x: 0, y: 0 }, linkId: 'L' }}
          link={fixtureLink('L', name, { role: 'guest' })}
          close={() => {}}
          rename={() => {}}
        />,
      ).baseElement,
  ],
  [
    "the banner of a helper's PC",
    (name) => {
      usePeerStore.setState({ peers: [fixtureLink('L', name, { role: 'guest', leadName: name })] });
      return show(<GuestBanner />).container;
    },
  ],
  [
    "the band above a helper's tab",
    (name) => {
      useStore.setState({ tabs: [helperTab(name)], activeTabId: 'lead' });
      return show(<HelperBand tabId="lead" />).container;
    },
  ],
  [
    'the card asking to let a PC join',
    (name) => {
      usePeerStore.setState({ asks: [{ linkId: 'L', guestName: name, emoji: ['🐶'], os: 'linux' }] });
      return show(<JoinAskCard />).baseElement;
    },
  ],
  [
    'the tab strip',
    (name) => {
      useStore.setState({ tabs: [helperTab(name)], activeTabId: 'lead' });
      return show(<Strip />).container;
    },
  ],
  [
    'the list of tabs',
    (name) => {
      useStore.setState({ tabs: [helperTab(name)], activeTabId: 'lead' });
      return show(<TabList close={() => {}} />).container;
    },
  ],
  [
    'the status bar',
    (name) => {
      useStore.setState({ tabs: [helperTab(name)], activeTabId: 'lead' });
      return show(<StatusBar />).container;
    },
  ],
];

describe('outside names in the views of linked PCs', () => {
  for (const [view, draw] of VIEWS)
    test.each(CLASSES)(`${view}: a %s name shows its odd character by name`, (_, name, odd) => {
      const text = readable(draw(name));
      expect(text).toContain(controlName(odd));
      expect(text).not.toContain(odd);
    });
});

describe('a name beside its look-alike on screen', () => {
  // "alpha" in a view while a Cyrillic "аlpha" is elsewhere on screen: the
  // view marks it as the strip and the rows do, whichever kind each name is.
  test.each(VIEWS.map(([view, draw]) => [view, draw] as const))('%s marks it', (_, draw) => {
    onScreen = ['alpha', '\u0430lpha'];
    expect(readable(draw('alpha'))).toContain(`alpha ${LOOK_ALIKE_MARK}`);
  });
});

describe('linked PCs whose names read the same', () => {
  // Two PCs, each with a helper of one name: every row and every strip entry
  // tells them apart; further links to one PC are that PC.
  test.each([
    ['laptop', 'laptop'],
    ['laptop', 'Laptop'],
    ['laptop', 'l\u0430ptop'],
    ['\u0410lpha', '\u0410lpha'],
  ])('%j and %j are shown apart in the rows and the helper strip', (a, b) => {
    const peers = [
      fixtureLink('aaaa11112222', a, {
        leadName: 'api',
        panes: [{ sid: 's1', name: 'Helper', state: 'idle', agent: true }],
      }),
      fixtureLink('bbbb33334444', b, {
        leadName: 'api',
        panes: [{ sid: 's2', name: 'Helper', state: 'idle', agent: true }],
      }),
      fixtureLink('cccc55556666', a, { leadName: 'web', parent: 'aaaa11112222' }),
    ];
    usePeerStore.setState({ peers });
    const { container } = render(<LinkedPcsSection search="" />);
    const rows = [...container.querySelectorAll('[data-peer-row] .project-name')].map((e) => e.textContent);
    expect(rows).toHaveLength(3);
    expect(new Set(rows.slice(0, 2)).size).toBe(2);
    // The further link reaches the first PC: it reads as that PC.
    expect(rows[2]).toBe(rows[0]);
    cleanup();
    const strips = peerHelperGroups(peers, [], { top: [] } as never).map((g) => {
      const { container: strip } = render(<PeerHelperStrip group={g} />);
      const text = strip.querySelector('.peer-pane')?.textContent ?? '';
      cleanup();
      return text;
    });
    expect(new Set(strips.slice(0, 2)).size).toBe(2);
    expect(strips[0]).toContain('#aaaa');
    expect(strips[1]).toContain('#bbbb');
  });

  test('a PC alone keeps its plain name', () => {
    usePeerStore.setState({
      peers: [fixtureLink('aaaa11112222', 'laptop'), fixtureLink('bbbb33334444', 'desk')],
    });
    const { container } = render(<LinkedPcsSection search="" />);
    const rows = [...container.querySelectorAll('[data-peer-row] .project-name')].map((e) => e.textContent);
    expect(rows).toEqual(['laptop', 'desk']);
  });
});
