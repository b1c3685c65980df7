import { lazy, Suspense } from 'react';
import { WindowBoundary } from '../ui/panel_boundary';
import { App } from './app';
import type { WindowKind } from './window_kind';

const SftpRoot = lazy(() => import('./roots/sftp_root'));
const AssistantRoot = lazy(() => import('./roots/assistant_root'));
const ReviewRoot = lazy(() => import('./roots/review_root'));

/**
 * The root of this page's kind of window; secondary roots load on demand.
 * A failure no panel caught leaves the window's reload offer, not a blank.
 */
export function Root({ kind }: { kind: WindowKind }) {
  return (
    <WindowBoundary>
      {kind.kind === 'main' ? (
        <App />
      ) : (
        <Suspense fallback={null}>
          {kind.kind === 'sftp' && <SftpRoot serverId={kind.serverId} />}
          {kind.kind === 'assistant' && <AssistantRoot />}
          {kind.kind === 'review' && <ReviewRoot />}
        </Suspense>
      )}
    </WindowBoundary>
  );
}
