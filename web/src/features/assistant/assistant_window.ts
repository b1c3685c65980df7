// The assistant window's own start: the link to the main window, and its
// place remembered after each move or resize.

import { emitToWindow, subscribe } from '../../ipc/events';
import { currentWindow } from '../../ipc/window';
import { installDragRegion } from '../../ui/drag_region';
import { watchGeometry } from '../windows/popout';
import { startAssistantGuest } from './assistant_link';

export function startAssistantWindow(): () => void {
  const stopLink = startAssistantGuest({
    emitTo: (label, event, payload) => emitToWindow(label, event, payload),
    listen: (event, handler) => subscribe(event, handler),
    storage: localStorage,
    closeWindow: () => void currentWindow.close(),
  });
  const stopGeometry = watchGeometry('assistant', currentWindow);
  const stopDrag = installDragRegion();
  return () => {
    stopDrag();
    stopGeometry();
    stopLink();
  };
}
