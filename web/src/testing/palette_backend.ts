// The fake backend the palette's tests start from: no conversations on this
// PC, feature counts taken, and no conversation list kept from a test before.

import { afterEach, beforeAll, beforeEach } from 'vitest';
import { useStore } from '../app/main_store';
import { forgetConversationsForTests } from '../features/palette/find_sources';
import { loadMessages } from '../i18n/translate';
import type { MainState } from '../store/types';
import { installFakeBackend, type FakeBackend } from './fake_backend';

export function installPaletteBackend(): FakeBackend {
  const fake = installFakeBackend();
  fake.on('claude_sessions_local', () => []);
  fake.on('telemetry_count', () => null);
  forgetConversationsForTests();
  return fake;
}

/**
 * Each test of the calling file starts with that backend, the English
 * texts, no tabs and the palette closed, with `state` over them, and ends
 * with them put back; answers the running test's fake backend.
 */
export function usePaletteBackend(state: () => Partial<MainState> = () => ({})): () => FakeBackend {
  let fake: FakeBackend;
  beforeAll(() => loadMessages('en'));
  beforeEach(() => {
    fake = installPaletteBackend();
    useStore.setState({
      locale: 'en',
      settings: {},
      tabs: [],
      activeTabId: null,
      paletteOpen: false,
      ...state(),
    });
  });
  afterEach(() => {
    fake.uninstall();
    useStore.setState({
      tabs: [],
      activeTabId: null,
      paletteOpen: false,
      settings: null,
      workspaces: [],
      recipes: [],
    });
    document.body.innerHTML = '';
  });
  return () => fake;
}
