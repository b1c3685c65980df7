import { useEffect } from 'react';
import { AssistantWindowPanel } from '../../features/assistant/assistant_panel';
import { startAssistantWindow } from '../../features/assistant/assistant_window';
import { ToastHost } from '../../ui/toast_host';
import { SecondaryWindow } from '../secondary_window';
import { WindowEdges } from '../window_edges';

/** The assistant window's root; the assistant fills it. */
export default function AssistantRoot() {
  useEffect(() => startAssistantWindow(), []);
  return (
    <SecondaryWindow followLook suppressMenus>
      <AssistantWindowPanel />
      <WindowEdges />
      <ToastHost suppressed={false} />
    </SecondaryWindow>
  );
}
