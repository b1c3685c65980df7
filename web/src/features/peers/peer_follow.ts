// A guest PC follows its host's program version, so the two ends of a link
// speak the same letters. The update never starts while a helper is busy,
// and a version whose attempt installed nothing is tried again only after a
// while.

import type { PeerLink } from './peer_store';

export const FOLLOW_RETRY_MS = 10 * 60_000;

/** Compares dotted versions number by number; a missing or non-numeric part counts as 0. */
export function compareVersions(a: string, b: string): number {
  const pa = a.split('.');
  const pb = b.split('.');
  for (let i = 0; i < Math.max(pa.length, pb.length); i++) {
    const x = /^\d+$/.test(pa[i] ?? '') ? Number(pa[i]) : 0;
    const y = /^\d+$/.test(pb[i] ?? '') ? Number(pb[i]) : 0;
    if (x !== y) return x < y ? -1 : 1;
  }
  return 0;
}

/** The first online link where this PC is the guest and the host runs a newer version. */
export function followTarget(peers: readonly PeerLink[], version: string): PeerLink | null {
  return (
    peers.find(
      (p) => p.role === 'guest' && p.status === 'online' && compareVersions(p.version, version) > 0,
    ) ?? null
  );
}

export interface FollowDeps {
  enabled: () => boolean;
  version: () => Promise<string>;
  /** Whether a pane of a helper tab is working or waiting. */
  helperBusy: () => boolean;
  /** Checks, installs and restarts; answers whether it installed. */
  install: (link: PeerLink) => Promise<boolean>;
  later: (run: () => void, ms: number) => void;
}

/** The follow-up run after each new list and on each hidden poll. */
export function makeFollower(deps: FollowDeps): (peers: readonly PeerLink[]) => Promise<void> {
  let version: Promise<string> | null = null;
  let following = '';
  return async (peers) => {
    if (!deps.enabled()) return;
    version ??= deps.version().catch(() => '');
    const own = await version;
    if (!own) return;
    const link = followTarget(peers, own);
    if (!link || link.version === following || deps.helperBusy()) return;
    following = link.version;
    const installed = await deps.install(link).catch(() => false);
    if (!installed)
      deps.later(() => {
        if (following === link.version) following = '';
      }, FOLLOW_RETRY_MS);
  };
}
