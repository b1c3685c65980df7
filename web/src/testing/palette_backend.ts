// The fake backend the palette's tests start from: no conversations on this
// PC, feature counts taken, and no conversation list kept from a test before.

import { forgetConversationsForTests } from '../features/palette/find_sources';
import { installFakeBackend, type FakeBackend } from './fake_backend';

export function installPaletteBackend(): FakeBackend {
  const fake = installFakeBackend();
  fake.on('claude_sessions_local', () => []);
  fake.on('telemetry_count', () => null);
  forgetConversationsForTests();
  return fake;
}
