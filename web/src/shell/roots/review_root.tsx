import { useEffect } from 'react';
import ReviewPanel from '../../features/review/review_panel';
import { startReviewWindow } from '../../features/review/review_window';
import { ToastHost } from '../../ui/toast_host';
import { loadLocale, translate } from '../../i18n/translate';
import { PanelBoundary } from '../../ui/panel_boundary';
import { SecondaryWindow } from '../secondary_window';
import { WindowEdges } from '../window_edges';

/** The review window's root; the change review fills it. */
export default function ReviewRoot() {
  useEffect(() => startReviewWindow(), []);
  return (
    <SecondaryWindow followLook suppressMenus>
      <PanelBoundary show name={translate(loadLocale(), 'panel.window')}>
        <ReviewPanel inWindow />
      </PanelBoundary>
      <WindowEdges />
      <ToastHost suppressed={false} />
    </SecondaryWindow>
  );
}
