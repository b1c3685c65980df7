import { lazy, Suspense } from 'react';
import { App } from './app';
import type { WindowKind } from './window_kind';

const SftpRoot = lazy(() => import('./roots/sftp_root'));
const AssistantRoot = lazy(() => import('./roots/assistant_root'));
const ReviewRoot = lazy(() => import('./roots/review_root'));

/** The root of this page's kind of window; secondary roots load on demand. */
export function Root({ kind }: { kind: WindowKind }) {
  if (kind.kind === 'main') return <App />;
  return (
    <Suspense fallback={null}>
      {kind.kind === 'sftp' && <SftpRoot serverId={kind.serverId} />}
      {kind.kind === 'assistant' && <AssistantRoot />}
      {kind.kind === 'review' && <ReviewRoot />}
    </Suspense>
  );
}
